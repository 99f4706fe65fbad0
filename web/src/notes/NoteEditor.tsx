// The open note: its title and its blocks, saved shortly after each change.
import { useCallback, useEffect, useRef } from "react";
import { saveStateOf } from "../bridge/errors";
import { AppEvents, useAppEvent } from "../bridge/events";
import { useDataAdapter, useNoteSaveQueue } from "../data/DataProvider";
import { checkpointOnLeave, persistNote } from "../data/noteChanges";
import type { Block } from "../data/types";
import { BlockEditor } from "../editor/BlockEditor";
import { useAppStore } from "../store/appStore";
import { DISCARD_EDITS_EVENT } from "./NoteHeader";
import { openLinkedNote, openWikiLink } from "./linkActions";

const SAVE_DELAY_MS = 750;

interface Pending {
  workspaceId: string;
  noteId: string;
  revision: number | null;
  title: string;
  blocks: Block[];
  timer: ReturnType<typeof setTimeout>;
}

export function NoteEditor() {
  const adapter = useDataAdapter();
  const queue = useNoteSaveQueue();
  const note = useAppStore((s) => s.activeNote);
  const epoch = useAppStore((s) => s.activeNoteContentEpoch);
  const workspaceId = useAppStore((s) => s.activeWorkspaceId);
  const pending = useRef<Pending | null>(null);

  const saveNow = useCallback(
    (leaving = false) => {
      const edit = pending.current;
      if (!edit) return;
      clearTimeout(edit.timer);
      pending.current = null;
      persistNote(adapter, queue, edit.workspaceId, edit.noteId, edit.revision, { title: edit.title, blocks: edit.blocks, leaving }).then(
        (summary) => {
          const store = useAppStore.getState();
          if (store.activeNoteId !== edit.noteId) return;
          store.updateActiveNoteMetadata({ ...summary, title: store.activeNote?.title ?? summary.title });
          if (!pending.current) store.setSaveStatus("saved");
        },
        (error) => {
          const store = useAppStore.getState();
          if (store.activeNoteId !== edit.noteId) return;
          const state = saveStateOf(error, "Erro inesperado ao salvar nota.");
          store.setSaveStatus(state.status);
          store.setSaveError(state.error);
        },
      );
    },
    [adapter, queue],
  );

  const schedule = useCallback(
    (changes: { title?: string; blocks?: Block[] }) => {
      const store = useAppStore.getState();
      const current = store.activeNote;
      if (!current || !store.activeWorkspaceId) return;
      if (pending.current) clearTimeout(pending.current.timer);
      const title = changes.title ?? pending.current?.title ?? current.title;
      const blocks = changes.blocks ?? pending.current?.blocks ?? current.blocks;
      store.setSaveStatus("saving");
      pending.current = {
        workspaceId: store.activeWorkspaceId,
        noteId: current.id,
        revision: current.contentRevision,
        title,
        blocks,
        timer: setTimeout(() => saveNow(), SAVE_DELAY_MS),
      };
    },
    [saveNow],
  );

  useAppEvent(AppEvents.flushSave, () => saveNow());
  useEffect(() => {
    const discard = () => {
      if (pending.current) clearTimeout(pending.current.timer);
      pending.current = null;
    };
    window.addEventListener(DISCARD_EDITS_EVENT, discard);
    return () => window.removeEventListener(DISCARD_EDITS_EVENT, discard);
  }, []);
  const noteId = note?.id;
  useEffect(() => {
    const opened = useAppStore.getState();
    const space = opened.activeWorkspaceId;
    const leaving = opened.activeNote;
    return () => {
      if (pending.current) saveNow(true);
      else if (space && leaving && !leaving.isTrashed) {
        const revision = useAppStore.getState().activeNote?.id === leaving.id ? useAppStore.getState().activeNote?.contentRevision : leaving.contentRevision;
        void checkpointOnLeave(adapter, queue, space, leaving.id, revision);
      }
    };
  }, [noteId, saveNow, adapter, queue]);
  useEffect(() => {
    const onUnload = () => saveNow(true);
    window.addEventListener("beforeunload", onUnload);
    return () => window.removeEventListener("beforeunload", onUnload);
  }, [saveNow]);

  if (!note || !workspaceId) return <div className="note-editor-empty" />;
  const editable = !note.isTrashed && note.canEdit;
  return (
    <article className="note-editor">
      <input
        className="note-title-input"
        aria-label="Título da nota"
        placeholder="Título da Nota..."
        value={note.title}
        readOnly={!editable}
        onChange={(e) => {
          useAppStore.getState().updateActiveNoteTitle(e.target.value);
          schedule({ title: e.target.value });
        }}
      />
      <BlockEditor
        key={note.id}
        blocks={note.blocks}
        contentKey={`${note.id}:${epoch}`}
        editable={editable}
        showToolbar={editable}
        onChange={(blocks) => {
          useAppStore.getState().updateActiveNoteBlocks(blocks);
          schedule({ blocks });
        }}
        onOpenLink={(item, editor) => void openWikiLink(adapter, editor, item)}
        onOpenNote={openLinkedNote}
      />
    </article>
  );
}
