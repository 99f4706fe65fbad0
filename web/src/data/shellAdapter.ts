import { NativeCommandError, invokeCommand, invokeRowsCommand } from "../bridge/errors";
import { storeChanges } from "../bridge/shell";
import { toNote, toNoteMetadata, toNotebook, toVersion, toVersionSummary, toWorkspace } from "../model/mappers";
import type { DataAdapter, NoteFilter, NoteMetadata, SearchResponse } from "../model/types";

type Invoke = <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>;
type InvokeRows = <T>(name: string, args: Record<string, unknown>, row: (value: unknown) => T) => Promise<T[]>;

const list = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
const orNull = <T>(value: T | undefined): T | null => (value === undefined ? null : value);

export function collapseSpaceName(name: string): string {
  return name.trim().replace(/\s+/gu, " ");
}

export function filterByTag<T extends { tags: string[] }>(notes: T[], tag: string | null | undefined): T[] {
  const wanted = (tag ?? "").trim().toLowerCase();
  if (wanted === "") return notes;
  return notes.filter((n) => n.tags.some((t) => t.trim().toLowerCase() === wanted));
}

function requireRevision(value: unknown, message: string): number {
  if (typeof value !== "number" || !Number.isFinite(value) || value < 1) {
    throw new NativeCommandError("VALIDATION_ERROR", message);
  }
  return value;
}

const listArgs = (workspaceId: string, filter: NoteFilter) => ({
  workspaceId,
  notebookId: orNull(filter.notebookId),
  isFavorite: orNull(filter.isFavorite),
  isTrashed: orNull(filter.isTrashed),
});

/** The data adapter inside the desktop shell: every operation is a native command. */
export function createShellDataAdapter(call: Invoke = invokeCommand, rows: InvokeRows = invokeRowsCommand): DataAdapter {
  // Sections of the notes area ask for the same list; switching between two
  // of them while the first answer is on its way waits for that answer
  // instead of queueing a second read of the same rows behind it. The last
  // whole list read is kept while nothing may have changed the stored data:
  // going back to it reads and parses none of its rows again (with 100,000
  // notes that was tens of megabytes a switch, and the page's memory grew
  // by as much with every switch). A few are kept, the sections one goes
  // back and forth between.
  const listsInFlight = new Map<string, { changes: number; answer: Promise<NoteMetadata[]> }>();
  const kept = new Map<string, { changes: number; answer: Promise<NoteMetadata[]> }>();
  const KEPT_LISTS = 3;
  const listNotes = (args: Record<string, unknown>): Promise<NoteMetadata[]> => {
    const key = JSON.stringify(args);
    const known = kept.get(key);
    if (known && known.changes === storeChanges()) {
      kept.delete(key);
      kept.set(key, known);
      return known.answer;
    }
    // A list that may be out of date is let go before its next read comes in.
    if (known) kept.delete(key);
    const pending = listsInFlight.get(key);
    if (pending && pending.changes === storeChanges()) return pending.answer;
    const entry = { changes: storeChanges(), answer: rows("db_list_notes", args, toNoteMetadata) };
    listsInFlight.set(key, entry);
    const forget = () => {
      if (listsInFlight.get(key) === entry) listsInFlight.delete(key);
    };
    entry.answer.then(
      () => {
        forget();
        if (entry.changes !== storeChanges()) return;
        for (const [k, v] of kept) if (v.changes !== entry.changes) kept.delete(k);
        kept.delete(key);
        kept.set(key, entry);
        while (kept.size > KEPT_LISTS) kept.delete(kept.keys().next().value as string);
      },
      forget,
    );
    return entry.answer;
  };
  return {
    bootstrap: () => call("db_bootstrap_local"),
    purgeExpiredTrash: () => call("db_purge_expired_trash"),
    ensureNotebooks: () => call("db_ensure_notebooks"),

    async getWorkspaces() {
      return list(await call("db_list_workspaces")).map(toWorkspace);
    },
    async createWorkspace(name) {
      const collapsed = collapseSpaceName(name);
      const length = Array.from(collapsed).length;
      if (length < 1 || length > 100) {
        throw new NativeCommandError("VALIDATION_ERROR", "O nome do espaço deve ter entre 1 e 100 caracteres.");
      }
      return toWorkspace(await call("db_create_workspace", { payload: { name: collapsed } }));
    },

    async getNotebooks(workspaceId) {
      return list(await call("db_list_notebooks", { workspaceId })).map(toNotebook);
    },
    async createNotebook(workspaceId, { name }) {
      return toNotebook(await call("db_create_notebook", { workspaceId, payload: { name } }));
    },
    async renameNotebook(workspaceId, notebookId, name) {
      return toNotebook(await call("db_rename_notebook", { workspaceId, notebookId, payload: { name } }));
    },
    claimNotebook: (workspaceId, notebookId) => call("db_claim_notebook", { workspaceId, notebookId }),
    async reorderNotebooks(workspaceId, orderedNotebookIds) {
      return list(await call("db_reorder_notebooks", { workspaceId, payload: { orderedNotebookIds } })).map(
        toNotebook,
      );
    },
    deleteNotebook: (workspaceId, notebookId) => call("db_delete_notebook", { workspaceId, notebookId }),

    async getNotes(workspaceId, filter: NoteFilter = {}) {
      const answer = await listNotes(listArgs(workspaceId, filter));
      // The kept list itself, not a copy: with 100,000 notes a copy a switch
      // was a 100,000-row array each time, and the store keeping the very
      // same array lets the column skip recounting and refiltering it.
      // Callers narrow it with filter, never in place.
      return filterByTag(answer, filter.tag);
    },
    notesInHand(workspaceId, filter) {
      return kept.get(JSON.stringify(listArgs(workspaceId, filter)))?.changes === storeChanges();
    },
    async getNotesHead(workspaceId, filter, limit) {
      const answer = await call<{ notes?: unknown; total?: unknown } | null>("db_list_notes_head", {
        workspaceId,
        notebookId: orNull(filter.notebookId),
        isFavorite: orNull(filter.isFavorite),
        isTrashed: orNull(filter.isTrashed),
        limit,
        tag: orNull(filter.tag),
        hideTrashedWithNotebook: orNull(filter.hideTrashedWithNotebook),
      });
      const notes = list(answer?.notes).map(toNoteMetadata);
      const total = typeof answer?.total === "number" ? answer.total : notes.length;
      return { notes, total };
    },
    async getNote(workspaceId, noteId) {
      return toNote(await call("db_get_note", { workspaceId, noteId }));
    },
    async createNote(workspaceId, input) {
      const payload = {
        title: orNull(input.title),
        notebookId: orNull(input.notebookId),
        blocks: orNull(input.blocks),
      };
      return toNoteMetadata(await call("db_create_note", { workspaceId, payload }));
    },
    async saveNote(workspaceId, noteId, changes) {
      const expectedContentRevision = requireRevision(
        changes.expectedContentRevision,
        "expectedContentRevision numérica positiva obrigatória para salvar nota no ambiente desktop local.",
      );
      const payload = {
        expectedContentRevision,
        title: orNull(changes.title),
        blocks: orNull(changes.blocks),
        properties: orNull(changes.properties),
        tags: orNull(changes.tags),
        checkpointIntent: orNull(changes.checkpointIntent),
      };
      return toNoteMetadata(await call("db_save_note", { workspaceId, noteId, payload }));
    },
    async setNoteNotebook(workspaceId, noteId, notebookId) {
      return toNoteMetadata(await call("db_set_note_notebook", { workspaceId, noteId, notebookId }));
    },
    async setNoteVisibility(workspaceId, noteId, visibility) {
      return toNoteMetadata(await call("db_set_note_visibility", { workspaceId, noteId, visibility }));
    },
    async setNoteFavorite(workspaceId, noteId, isFavorite) {
      return toNoteMetadata(await call("db_set_note_favorite", { workspaceId, noteId, isFavorite }));
    },
    async trashNote(workspaceId, noteId) {
      return toNoteMetadata(await call("db_trash_note", { workspaceId, noteId }));
    },
    async restoreNote(workspaceId, noteId) {
      return toNoteMetadata(await call("db_restore_note", { workspaceId, noteId }));
    },
    async deleteNotePermanent(workspaceId, noteId) {
      const answer = (await call<{ success?: unknown }>("db_delete_note_permanent", { workspaceId, noteId })) ?? {};
      return { success: answer.success === true };
    },
    async getNoteHistory(workspaceId, noteId) {
      return list(await call("db_list_note_versions", { workspaceId, noteId })).map(toVersionSummary);
    },
    async getNoteVersion(workspaceId, noteId, versionId) {
      return toVersion(await call("db_get_note_version", { workspaceId, noteId, versionId }));
    },
    async restoreNoteVersion(workspaceId, noteId, { versionId, expectedContentRevision }) {
      const revision = requireRevision(
        expectedContentRevision,
        "expectedContentRevision numérica positiva obrigatória para restaurar versão histórica no desktop.",
      );
      const payload = { versionId, expectedContentRevision: revision };
      return toNote(await call("db_restore_note_version", { workspaceId, noteId, payload }));
    },
    search(workspaceId, query, limit = 20) {
      return call<SearchResponse>("db_search_notes_basic", { workspaceId, query, limit });
    },
  };
}
