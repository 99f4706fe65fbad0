// What the note editor has not yet got into the database. The open note's
// edits stay with its screen; a note left with an edit that is still being
// written, or whose save failed, keeps that edit here until a later save gets
// it through. So no failure of a save loses typing: every flush, note switch,
// close and unload sends it again, and opening the note again shows it.
import type { Node as PMNode } from "@tiptap/pm/model";
import { saveStateOf, type SaveState } from "../bridge/errors";
import { docBlocks } from "../editor/storedBlocks";
import { persistNote } from "../data/noteChanges";
import type { NoteSaveQueue } from "../data/saveQueue";
import type { Block, DataAdapter, NoteMetadata } from "../model/types";
import { useAppStore } from "../store/appStore";
import { limitTitle } from "./noteTitle";
import { PAGE_RUN, forgetUnsavedEdit, keepUnsavedEdit, unsavedEdits } from "./unsavedEdits";

type Revision = number | null | undefined;

/** What the note list shows for a note while its edit is not saved: the stored title and snippet. */
export interface StoredLook {
  title: string;
  snippet: string | null | undefined;
}

/** One version of a note's title and blocks, handed to the save queue. */
export interface Draft {
  seq: number;
  workspaceId: string;
  noteId: string;
  title: string;
  blocks: Block[];
  /** Sent when the note is no longer open (the queue raises it to the newest it knows). */
  revision: Revision;
  stored: StoredLook;
  failure: SaveState | null;
  sending: boolean;
}

/** The open note as the editor screen holds it. */
export interface Screen {
  key: string;
  workspaceId: string;
  noteId: string;
  title: string;
  /** The blocks last converted or loaded, and the editor's document when it changed since. */
  blocks: Block[];
  doc: PMNode | null;
  dirty: boolean;
  failed: boolean;
  /** The newest draft this screen handed over (or a discard); older answers no longer decide the state. */
  seq: number;
  revision: Revision;
  trashed: boolean;
  stored: StoredLook;
  timer: ReturnType<typeof setTimeout> | null;
}

let lastSeq = 0;
const drafts = new Map<string, Draft>();
let openScreen: Screen | null = null;

export const nextSeq = () => ++lastSeq;

export function draftOf(noteId: string): Draft | undefined {
  return drafts.get(noteId);
}

export function setOpenScreen(screen: Screen | null): void {
  openScreen = screen;
}

export function isOpenScreen(screen: Screen): boolean {
  return openScreen === screen;
}

/** The screen's blocks now: the editor's document is converted here, once per save, never per keystroke. */
export function screenBlocks(screen: Screen): Block[] {
  if (screen.doc) {
    screen.blocks = docBlocks(screen.doc);
    screen.doc = null;
  }
  return screen.blocks;
}

/** The open note's title and blocks as the editor shows them, for exports and copies. */
export function openNoteContent(): { noteId: string; title: string; blocks: Block[] } | null {
  if (!openScreen) return null;
  return { noteId: openScreen.noteId, title: openScreen.title, blocks: screenBlocks(openScreen) };
}

/** True while the open note has an edit that a failed save left unsaved. */
export function openNoteSaveFailed(noteId: string): boolean {
  return !!openScreen && openScreen.noteId === noteId && openScreen.failed;
}

export function forgetDrafts(noteId: string): void {
  drafts.delete(noteId);
}

export function clearDraftsForTests(): void {
  drafts.clear();
  openScreen = null;
}

const showStored = (noteId: string, stored: StoredLook) =>
  useAppStore.getState().patchListedNote(noteId, { title: stored.title, snippet: stored.snippet ?? undefined });

function settled(draft: Draft, summary: NoteMetadata | null, error: unknown): void {
  draft.sending = false;
  const store = useAppStore.getState();
  const open = openScreen && openScreen.noteId === draft.noteId && openScreen.workspaceId === draft.workspaceId ? openScreen : null;
  const active = store.activeNoteId === draft.noteId;
  if (summary) {
    forgetUnsavedEdit(draft.noteId, draft.seq);
    const waiting = drafts.get(draft.noteId);
    if (waiting && waiting.seq <= draft.seq) drafts.delete(draft.noteId);
    if (open) {
      open.revision = summary.contentRevision ?? open.revision;
      open.stored = { title: summary.title, snippet: summary.snippet };
      if (draft.seq < open.seq) return;
      open.failed = false;
      const newer = open.dirty;
      store.updateActiveNoteMetadata({ ...summary, title: store.activeNote?.id === draft.noteId ? store.activeNote.title : summary.title });
      if (!newer) store.updateActiveNoteBlocks(draft.blocks);
      store.setSaveError(null);
      store.setSaveStatus(newer ? "saving" : "saved");
      return;
    }
    store.updateActiveNoteMetadata(summary);
    if (active && !drafts.has(draft.noteId)) {
      // The note is still chosen (a version preview stands in its place): it opens again with what was saved.
      store.updateActiveNoteBlocks(draft.blocks);
      store.setSaveError(null);
      store.setSaveStatus("saved");
    }
    return;
  }
  console.error("Erro ao persistir nota:", error);
  const state = saveStateOf(error, "Erro inesperado ao salvar nota.");
  draft.failure = state;
  // A note no longer there takes no edit: kept, it would be tried at every start.
  if (state.error?.code === "RESOURCE_NOT_FOUND") forgetUnsavedEdit(draft.noteId, draft.seq);
  if (open) {
    if (draft.seq < open.seq) return;
    open.dirty = true;
    open.failed = true;
    showStored(draft.noteId, open.stored);
  } else {
    const waiting = drafts.get(draft.noteId);
    if (!waiting || waiting.seq <= draft.seq) drafts.set(draft.noteId, draft);
    showStored(draft.noteId, draft.stored);
  }
  if (active) {
    store.setSaveStatus(state.status);
    store.setSaveError(state.error);
  }
}

function send(adapter: DataAdapter, queue: NoteSaveQueue, draft: Draft, leaving: boolean): Promise<void> {
  draft.sending = true;
  draft.failure = null;
  keepUnsavedEdit({
    workspaceId: draft.workspaceId,
    noteId: draft.noteId,
    title: draft.title,
    blocks: draft.blocks,
    revision: typeof draft.revision === "number" ? draft.revision : null,
    storedTitle: draft.stored.title,
    storedSnippet: draft.stored.snippet ?? null,
    run: PAGE_RUN,
    seq: draft.seq,
  });
  return persistNote(adapter, queue, draft.workspaceId, draft.noteId, draft.revision, {
    title: draft.title,
    blocks: draft.blocks,
    leaving,
  }).then(
    (summary) => settled(draft, summary, null),
    (error) => settled(draft, null, error),
  );
}

/**
 * Hands the screen's edit to the save queue. `leaving`: the screen is going
 * away, so the edit is also kept here until it is saved; `checkpoint` marks the
 * save as the one made when leaving the note.
 */
export function saveScreen(
  adapter: DataAdapter,
  queue: NoteSaveQueue,
  screen: Screen,
  options: { leaving?: boolean; checkpoint?: boolean } = {},
): Promise<void> {
  if (screen.timer) {
    clearTimeout(screen.timer);
    screen.timer = null;
  }
  if (!screen.dirty) return Promise.resolve();
  const store = useAppStore.getState();
  const revision = store.activeNote?.id === screen.noteId ? store.activeNote.contentRevision : screen.revision;
  const draft: Draft = {
    seq: nextSeq(),
    workspaceId: screen.workspaceId,
    noteId: screen.noteId,
    title: screen.title,
    blocks: screenBlocks(screen),
    revision,
    stored: screen.stored,
    failure: null,
    sending: false,
  };
  screen.seq = draft.seq;
  screen.dirty = false;
  // A screen going away leaves its edit here until it is saved.
  if (options.leaving) drafts.set(draft.noteId, draft);
  return send(adapter, queue, draft, options.checkpoint === true);
}

/** Sends again every left note whose save failed. */
export function resendFailedDrafts(adapter: DataAdapter, queue: NoteSaveQueue): Promise<void> {
  const waiting = [...drafts.values()].filter((d) => !d.sending && d.failure);
  return Promise.all(waiting.map((d) => send(adapter, queue, d, true))).then(() => undefined);
}

/** What a failed save left unsaved, in the words of its failure; null when every edit is stored. */
export function unsavedReason(): string | null {
  const failed = [...drafts.values()].find((d) => d.failure);
  const store = useAppStore.getState();
  const screenFailed = openScreen && (openScreen.failed || openScreen.dirty);
  if (!failed && !screenFailed && unsavedEdits().length === 0) return null;
  return failed?.failure?.error?.message ?? store.saveError?.message ?? "Há alterações que ainda não foram gravadas.";
}

export interface RestoredEdits {
  /** Titles of the notes whose kept edit is now stored, and of those still waiting. */
  saved: string[];
  waiting: string[];
}

/**
 * Sends the edits an earlier run kept but never got stored. Each stands as the
 * note's draft meanwhile, so opening the note shows it; one refused again
 * (its note changed elsewhere, the database still busy) stays so, with its
 * failure, and is sent again by the next flush.
 */
export async function restoreUnsavedEdits(adapter: DataAdapter, queue: NoteSaveQueue): Promise<RestoredEdits> {
  const earlier = unsavedEdits().filter((e) => e.run !== PAGE_RUN && !drafts.has(e.noteId));
  const sent = earlier.map((edit) => {
    const draft: Draft = {
      seq: nextSeq(),
      workspaceId: edit.workspaceId,
      noteId: edit.noteId,
      title: limitTitle(edit.title).title,
      blocks: edit.blocks,
      revision: edit.revision,
      stored: { title: edit.storedTitle, snippet: edit.storedSnippet },
      failure: null,
      sending: false,
    };
    drafts.set(draft.noteId, draft);
    return send(adapter, queue, draft, true).then(() => draft);
  });
  const outcome: RestoredEdits = { saved: [], waiting: [] };
  for (const draft of await Promise.all(sent)) {
    const title = draft.title.trim() || "(Sem título)";
    if (draft.failure && draft.failure.error?.code !== "RESOURCE_NOT_FOUND") outcome.waiting.push(title);
    else if (!draft.failure) outcome.saved.push(title);
  }
  return outcome;
}
