// The notes area's columns: list, open note (or a version of it) and inspector.
import { useEffect, useState, useSyncExternalStore } from "react";
import { errorMessageOr } from "../bridge/errors";
import { AppEvents, useAppEvent } from "../bridge/events";
import { isViewer } from "../model/spaceRights";
import { useAppStore } from "../store/appStore";
import { addNoteImage, insertNoteImage, openNoteEditor } from "../editor/images";
import { NoteList } from "./NoteList";
import "./notes.css";

// The open note's screen comes in its own chunk, fetched once a note is
// chosen. It is rendered straight from the module once that is in (no
// suspending boundary), so the editor mounts once, with the note's content
// as it is at that moment. The chunk's arrival is a store change, as the
// note's own are, so the editor's mount effects run with that commit: ones
// run later let the editor hook give up its first instance for a new one.
type OpenNoteModule = typeof import("./openNoteScreen");
let openNoteModule: OpenNoteModule | null = null;
let openNoteLoad: Promise<OpenNoteModule> | null = null;
const openNoteListeners = new Set<() => void>();

/** Starts fetching the open note's screen (once); answers its module. */
export function loadOpenNoteScreen(): Promise<OpenNoteModule> {
  openNoteLoad ??= import("./openNoteScreen").then(
    (m) => {
      openNoteModule = m;
      openNoteListeners.forEach((listener) => listener());
      return m;
    },
    (e) => {
      // The next note chosen tries again.
      openNoteLoad = null;
      throw e;
    },
  );
  return openNoteLoad;
}

const subscribeOpenNote = (listener: () => void) => {
  openNoteListeners.add(listener);
  return () => openNoteListeners.delete(listener);
};

/** The open note's screen once its chunk is in; each note chosen before that asks for it (again, after a failure). */
function useOpenNoteScreen(noteId: string | null): OpenNoteModule | null {
  const screen = useSyncExternalStore(subscribeOpenNote, () => openNoteModule);
  useEffect(() => {
    if (noteId !== null && !screen) loadOpenNoteScreen().catch((e) => console.error("Erro ao carregar a tela da nota:", e));
  }, [noteId, screen]);
  return screen;
}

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
  const failure = useAppStore((s) => (s.activeNoteFailure && s.activeNoteFailure.noteId === s.activeNoteId ? s.activeNoteFailure : null));
  const [imageError] = useImageInsertion();
  const [linkError, setLinkError] = useState<string | null>(null);
  const screen = useOpenNoteScreen(activeNoteId);
  if (!activeNoteId) {
    return (
      <div className="note-editor-empty">
        <p>Nenhuma nota selecionada</p>
        <p>Selecione uma nota na lista ao lado ou crie uma nova.</p>
      </div>
    );
  }
  if (!note && failure) {
    return (
      <div className="note-editor-empty" role="alert">
        <p>Não foi possível abrir esta nota</p>
        <p>{failure.message}</p>
      </div>
    );
  }
  if (!note || !screen) {
    return (
      <div className="note-editor-loading">
        <span className="spinner" aria-hidden /> Carregando nota...
      </div>
    );
  }
  return <screen.OpenNoteScreen note={note} preview={preview} imageError={imageError} linkError={linkError} setLinkError={setLinkError} />;
}

export function NoteInspectorPanel() {
  const activeNoteId = useAppStore((s) => s.activeNoteId);
  const screen = useOpenNoteScreen(activeNoteId);
  return screen ? <screen.ContextInspector /> : null;
}
