// The notes area's columns: list, open note (or a version of it) and inspector.
import { useState } from "react";
import { errorMessageOr } from "../bridge/errors";
import { AppEvents, useAppEvent } from "../bridge/events";
import { isViewer } from "../rail/spaceRules";
import { useAppStore } from "../store/appStore";
import { addNoteImage, insertNoteImage, openNoteEditor } from "../editor/images";
import { ContextInspector, VersionPreview } from "./Inspector";
import { LinkMenu } from "./LinkMenu";
import { NoteEditor } from "./NoteEditor";
import { NoteHeader } from "./NoteHeader";
import { NoteList } from "./NoteList";
import "./notes.css";

export function NoteListPanel() {
  return <NoteList />;
}

/** Pictures sent to the open note, one after another; a failing one does not stop the next. */
function useImageInsertion(): [string | null, () => void] {
  const [error, setError] = useState<string | null>(null);
  useAppEvent<{ files?: File[] }>(AppEvents.insertImages, (detail) => {
    const files = detail?.files ?? [];
    const store = useAppStore.getState();
    const note = store.activeNote;
    const spaceId = store.activeWorkspaceId;
    const space = store.workspaces.find((w) => w.id === spaceId);
    const editor = openNoteEditor();
    if (!spaceId || !note || note.id !== store.activeNoteId || note.isTrashed || isViewer(space) || note.canEdit === false || !editor) return;
    setError(null);
    void (async () => {
      for (const file of files) {
        try {
          const stored = await addNoteImage(spaceId, file, note.id);
          const target = openNoteEditor();
          if (target && useAppStore.getState().activeNoteId === note.id) insertNoteImage(target, { file: stored.file, width: 100, alt: "" });
        } catch (e) {
          setError(errorMessageOr(e, "Não foi possível colocar a imagem."));
        }
      }
    })();
  });
  return [error, () => setError(null)];
}

export function NoteEditorPanel() {
  const activeNoteId = useAppStore((s) => s.activeNoteId);
  const note = useAppStore((s) => (s.activeNote && s.activeNote.id === s.activeNoteId ? s.activeNote : null));
  const preview = useAppStore((s) => s.previewVersion);
  const [imageError] = useImageInsertion();
  const [linkError, setLinkError] = useState<string | null>(null);
  if (!activeNoteId) {
    return (
      <div className="note-editor-empty">
        <p>Nenhuma nota selecionada</p>
        <p>Selecione uma nota na lista ao lado ou crie uma nova.</p>
      </div>
    );
  }
  if (!note) {
    return (
      <div className="note-editor-loading">
        <span className="spinner" aria-hidden /> Carregando nota...
      </div>
    );
  }
  const previewing = preview && preview.noteId === note.id;
  return (
    <div className="note-editor-screen">
      <NoteHeader note={note} />
      {imageError ? (
        <p role="alert" className="note-image-error">
          {imageError}
        </p>
      ) : null}
      {linkError ? (
        <div role="alert" className="note-banner note-banner-error">
          {linkError}
          <button type="button" aria-label="Fechar aviso de exportação" onClick={() => setLinkError(null)}>
            ✕
          </button>
        </div>
      ) : null}
      {previewing ? <VersionPreview version={preview} /> : <NoteEditor />}
      {previewing ? null : <LinkMenu onError={setLinkError} />}
    </div>
  );
}

export function NoteInspectorPanel() {
  return <ContextInspector />;
}
