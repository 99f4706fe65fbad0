// The notes area's columns. The full list, editor and inspector screens plug in here.
import { useAppStore } from "../store/appStore";
import { UNTITLED } from "./noteActions";
import { NoteEditor } from "./NoteEditor";

export function NoteListPanel() {
  const notes = useAppStore((s) => s.notes);
  const activeNoteId = useAppStore((s) => s.activeNoteId);
  const setActiveNoteId = useAppStore((s) => s.setActiveNoteId);
  return (
    <ul className="note-list" aria-label="Notas">
      {notes.map((n) => (
        <li key={n.id}>
          <button
            type="button"
            className={`note-row ${n.id === activeNoteId ? "is-active" : ""}`}
            aria-current={n.id === activeNoteId ? "true" : undefined}
            onClick={() => setActiveNoteId(n.id)}
          >
            <span className="note-row-title">{n.title || UNTITLED}</span>
            {n.snippet ? <span className="note-row-snippet">{n.snippet}</span> : null}
          </button>
        </li>
      ))}
    </ul>
  );
}

export function NoteEditorPanel() {
  return <NoteEditor />;
}

export function NoteInspectorPanel() {
  return null;
}
