// The open note: its title and its blocks, saved shortly after each change.
import type { Node as PMNode } from "@tiptap/pm/model";
import { Selection } from "@tiptap/pm/state";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { AppEvents, useAppEvent } from "../bridge/events";
import { useDataAdapter, useNoteSaveQueue } from "../data/DataProvider";
import { checkpointOnLeave } from "../data/noteChanges";
import type { Note } from "../model/types";
import { BlockEditor } from "../editor/BlockEditor";
import { openNoteEditor } from "../editor/images";
import { useAppStore } from "../store/appStore";
import { DISCARD_EDITS_EVENT } from "./NoteHeader";
import { openLinkedNote, openWikiLink } from "./linkActions";
import { takeTitleFocus } from "./noteActions";
import {
  draftOf,
  forgetDrafts,
  isOpenScreen,
  nextSeq,
  resendFailedDrafts,
  saveScreen,
  setOpenScreen,
  type Screen,
} from "./noteDrafts";
import { TITLE_LIMIT_TEXT, limitTitle } from "./noteTitle";
import { forgetUnsavedEdit } from "./unsavedEdits";

const SAVE_DELAY_MS = 750;

/** The screen for a note just put into the editor: its unsaved draft when one waits, else the stored note. */
function screenFor(note: Note, workspaceId: string, key: string, takeDraft: boolean): Screen {
  const draft = takeDraft ? draftOf(note.id) : undefined;
  const fromDraft = draft && draft.workspaceId === workspaceId ? draft : null;
  const listed = useAppStore.getState().notes.find((n) => n.id === note.id);
  return {
    key,
    workspaceId,
    noteId: note.id,
    title: fromDraft ? fromDraft.title : note.title,
    blocks: fromDraft ? fromDraft.blocks : note.blocks,
    doc: null,
    dirty: !!fromDraft,
    failed: !!fromDraft?.failure,
    seq: fromDraft ? fromDraft.seq : 0,
    revision: note.contentRevision,
    trashed: note.isTrashed,
    stored: fromDraft ? fromDraft.stored : { title: listed?.title ?? note.title, snippet: listed?.snippet ?? note.snippet },
    timer: null,
  };
}

export function NoteEditor({ onLinkRefused = () => {} }: { onLinkRefused?: (text: string) => void }) {
  const adapter = useDataAdapter();
  const queue = useNoteSaveQueue();
  const note = useAppStore((s) => s.activeNote);
  const epoch = useAppStore((s) => s.activeNoteContentEpoch);
  const workspaceId = useAppStore((s) => s.activeWorkspaceId);
  const screenRef = useRef<Screen | null>(null);
  const titleRef = useRef<HTMLInputElement | null>(null);
  const [titleCut, setTitleCut] = useState(false);

  const key = note && workspaceId ? `${workspaceId}:${note.id}:${epoch}` : null;
  if (note && workspaceId && key && screenRef.current?.key !== key) {
    const previous = screenRef.current;
    // The same note with another epoch is a replacement from outside: what it held is given up.
    if (previous?.timer) clearTimeout(previous.timer);
    screenRef.current = screenFor(note, workspaceId, key, previous?.noteId !== note.id);
  }
  const screen = screenRef.current;
  useEffect(() => setTitleCut(false), [key]);
  useEffect(() => {
    const input = titleRef.current;
    if (!input || !note || !takeTitleFocus(note.id)) return;
    input.focus();
    input.select();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [note?.id]);

  const schedule = (s: Screen) => {
    s.dirty = true;
    const store = useAppStore.getState();
    if (!s.failed && store.saveStatus !== "saving") store.setSaveStatus("saving");
    if (s.timer) clearTimeout(s.timer);
    s.timer = setTimeout(() => {
      s.timer = null;
      void saveScreen(adapter, queue, s);
    }, SAVE_DELAY_MS);
  };

  // Taking the screen: an unsaved draft becomes the screen's edit, shown with the state its last save left.
  useLayoutEffect(() => {
    const s = screenRef.current;
    if (!s || s.key !== key) return;
    setOpenScreen(s);
    const draft = draftOf(s.noteId);
    if (draft && draft.seq === s.seq && s.dirty) {
      forgetDrafts(s.noteId);
      const store = useAppStore.getState();
      store.updateActiveNoteTitle(s.title);
      if (s.failed && draft.failure) {
        store.patchListedNote(s.noteId, { title: s.stored.title, snippet: s.stored.snippet ?? undefined });
        store.setSaveStatus(draft.failure.status);
        store.setSaveError(draft.failure.error);
      } else {
        store.setSaveStatus("saving");
      }
      schedule(s);
    } else if (!draft || draft.seq !== s.seq) {
      // A replacement from outside: edits older than it no longer count.
      forgetDrafts(s.noteId);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  // Leaving: what is unsaved goes to the save queue as the note-switch save; otherwise a checkpoint.
  const noteId = note?.id;
  useEffect(() => {
    const s = screenRef.current;
    if (!s || s.noteId !== noteId) return;
    return () => {
      if (isOpenScreen(s)) setOpenScreen(null);
      const store = useAppStore.getState();
      const stillOpen = store.activeNoteId === s.noteId && store.activeWorkspaceId === s.workspaceId;
      if (s.trashed) {
        if (s.timer) clearTimeout(s.timer);
        return;
      }
      if (s.dirty) void saveScreen(adapter, queue, s, { leaving: true, checkpoint: !stillOpen });
      else if (!stillOpen) void checkpointOnLeave(adapter, queue, s.workspaceId, s.noteId, s.revision);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [noteId, workspaceId]);

  useEffect(() => {
    if (screen && note && note.id === screen.noteId) {
      screen.revision = note.contentRevision;
      screen.trashed = note.isTrashed;
    }
  }, [screen, note]);

  const flush = (leaving: boolean) => {
    const s = screenRef.current;
    if (s && isOpenScreen(s)) void saveScreen(adapter, queue, s, { checkpoint: leaving });
    void resendFailedDrafts(adapter, queue);
  };
  useAppEvent(AppEvents.flushSave, () => flush(false));
  useEffect(() => {
    const onUnload = () => flush(true);
    window.addEventListener("beforeunload", onUnload);
    return () => window.removeEventListener("beforeunload", onUnload);
  });
  useEffect(() => {
    const discard = () => {
      const s = screenRef.current;
      if (!s) return;
      if (s.timer) clearTimeout(s.timer);
      s.timer = null;
      s.dirty = false;
      s.failed = false;
      s.seq = nextSeq();
      forgetDrafts(s.noteId);
      forgetUnsavedEdit(s.noteId);
    };
    window.addEventListener(DISCARD_EDITS_EVENT, discard);
    return () => window.removeEventListener(DISCARD_EDITS_EVENT, discard);
  }, []);

  if (!note || !workspaceId || !screen) return <div className="note-editor-empty" />;
  const editable = !note.isTrashed && note.canEdit;
  return (
    <article className="note-editor">
      <input
        ref={titleRef}
        className="note-title-input"
        aria-label="Título da nota"
        placeholder="Título da Nota..."
        value={note.title}
        readOnly={!editable}
        aria-describedby={titleCut ? "note-title-limit" : undefined}
        onKeyDown={(e) => {
          // The title is one line: Enter, and ↓ at its end, go on into the text.
          const input = e.currentTarget;
          const atEnd = input.selectionStart === input.value.length && input.selectionEnd === input.value.length;
          if (e.nativeEvent.isComposing || e.shiftKey || e.ctrlKey || e.altKey || e.metaKey) return;
          if (e.key !== "Enter" && !(e.key === "ArrowDown" && atEnd)) return;
          const editor = openNoteEditor();
          if (!editor || editor.isDestroyed) return;
          e.preventDefault();
          // At once, not on the next frame: the keys typed right after Enter
          // belong to the text.
          editor.view.dispatch(editor.state.tr.setSelection(Selection.atStart(editor.state.doc)));
          editor.view.focus();
        }}
        onChange={(e) => {
          const { title, cut } = limitTitle(e.target.value);
          setTitleCut(cut);
          screen.title = title;
          const store = useAppStore.getState();
          store.updateActiveNoteTitle(title);
          if (screen.failed) store.patchListedNote(screen.noteId, { title: screen.stored.title });
          schedule(screen);
        }}
      />
      {titleCut ? (
        <p id="note-title-limit" className="note-title-limit" role="status">
          {TITLE_LIMIT_TEXT}
        </p>
      ) : null}
      <BlockEditor
        key={screen.noteId}
        blocks={screen.blocks}
        contentKey={screen.key}
        editable={editable}
        showToolbar={editable}
        onChange={(doc: PMNode) => {
          if (!editable) return;
          screen.doc = doc;
          schedule(screen);
        }}
        onOpenLink={(item, editor) => void openWikiLink(adapter, editor, item)}
        onOpenNote={(id) => void openLinkedNote(adapter, id, onLinkRefused)}
      />
    </article>
  );
}
