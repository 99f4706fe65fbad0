// Edits of notes that no save has got into the database yet, kept in the
// page's local storage (which outlives the window and the program) from the
// moment a save of them starts until one succeeds. A save that failed, or
// one the close of the window cut short, is so taken up at the next start.
import type { Block } from "../model/types";
import { readStored, writeStored, StorageKeys } from "../lib/storage";

export interface UnsavedEdit {
  workspaceId: string;
  noteId: string;
  title: string;
  blocks: Block[];
  /** The content revision the edit was made on. */
  revision: number | null;
  /** The title and snippet the list showed for the note as stored. */
  storedTitle: string;
  storedSnippet: string | null;
  /** The page run and the draft number within it: only a save of this edit or a later one ends it. */
  run: string;
  seq: number;
}

/** This page run: edits kept by an earlier run are older than every draft of this one. */
export const PAGE_RUN = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;

function isEdit(value: unknown): value is UnsavedEdit {
  const e = value as UnsavedEdit;
  return (
    !!e &&
    typeof e === "object" &&
    typeof e.workspaceId === "string" &&
    typeof e.noteId === "string" &&
    typeof e.title === "string" &&
    Array.isArray(e.blocks) &&
    typeof e.run === "string" &&
    typeof e.seq === "number"
  );
}

function readAll(): Record<string, UnsavedEdit> {
  const text = readStored(StorageKeys.unsavedEdits);
  if (!text) return {};
  try {
    const parsed = JSON.parse(text) as Record<string, unknown>;
    const out: Record<string, UnsavedEdit> = {};
    for (const [id, edit] of Object.entries(parsed ?? {})) if (isEdit(edit) && edit.noteId === id) out[id] = edit;
    return out;
  } catch {
    return {};
  }
}

function writeAll(edits: Record<string, UnsavedEdit>): void {
  writeStored(StorageKeys.unsavedEdits, Object.keys(edits).length === 0 ? null : JSON.stringify(edits));
}

/** Every kept edit, oldest first within this run. */
export function unsavedEdits(): UnsavedEdit[] {
  return Object.values(readAll());
}

/** Keeps an edit whose save is starting; an older kept edit of the note gives way. */
export function keepUnsavedEdit(edit: UnsavedEdit): void {
  const all = readAll();
  const held = all[edit.noteId];
  if (held && held.run === edit.run && held.seq > edit.seq) return;
  all[edit.noteId] = edit;
  writeAll(all);
}

/** A save of draft `seq` of this run succeeded (or the edit was given up): what it covers goes. */
export function forgetUnsavedEdit(noteId: string, seq: number = Number.POSITIVE_INFINITY): void {
  const all = readAll();
  const held = all[noteId];
  if (!held || (held.run === PAGE_RUN && held.seq > seq)) return;
  delete all[noteId];
  writeAll(all);
}

/** True while some edit is kept: a save of it has not succeeded yet. */
export function hasUnsavedEdits(): boolean {
  return Object.keys(readAll()).length > 0;
}
