// The notes area's columns: list, open note (or a version of it) and inspector.
import { useEffect, useState } from "react";
import { errorMessageOr } from "../bridge/errors";
import { AppEvents, useAppEvent } from "../bridge/events";
import { isViewer } from "../rail/spaceRules";
import { useAppStore } from "../store/appStore";
import { addNoteImage, insertNoteImage, openNoteEditor } from "../editor/images";
import { NoteList } from "./NoteList";
import "./notes.css";

// The open note's screen (its header, the editor and the inspector) comes
// in its own chunk with the first note shown: the list paints without it.
// Rendered straight from the module once it is there, with no suspending
// boundary: the editor is mounted once, as it would be without the split.
type OpenNoteModule = typeof import("./openNoteScreen");
let openNoteModule: OpenNoteModule | null = null;
let openNoteLoad: Promise<OpenNoteModule> | null = null;
function useOpenNoteModule(wanted: boolean): OpenNoteModule | null {
  const [loaded, setLoaded] = useState(openNoteModule);
  useEffect(() => {
    if (loaded || !wanted) return;
    let live = true;
    openNoteLoad ??= import("./openNoteScreen").then((m) => (openNoteModule = m));
    openNoteLoad.then(
      (m) => live && setLoaded(m),
      () => (openNoteLoad = null),
    );
    return () => {
      live = false;
    };
  }, [loaded, wanted]);
  return loaded;
}

const NoteLoading = () => (
  <div className="note-editor-loading">
    <span className="spinner" aria-hidden /> Carregando nota...
  </div>
);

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
  const screen = useOpenNoteModule(activeNoteId !== null);
  if (!activeNoteId) {
    return (
      <div className="note-editor-empty">
        <p>Nenhuma nota selecionada</p>
        <p>Selecione uma nota na lista ao lado ou crie uma nova.</p>
      </div>
    );
  }
  if (!note) return <NoteLoading />;
  if (!screen) return <NoteLoading />;
  return <screen.OpenNoteScreen note={note} preview={preview} imageError={imageError} />;
}

export function NoteInspectorPanel() {
  const screen = useOpenNoteModule(true);
  return screen ? <screen.ContextInspector /> : null;
}
