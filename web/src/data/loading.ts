import { useEffect } from "react";
import { useAppStore, type AppState, type Section } from "../store/appStore";
import { StorageKeys, readStored, writeStored } from "../lib/storage";
import type { DataAdapter, Note, NoteFilter, VersionSummary, Workspace } from "../model/types";
import { errorMessageOr } from "../bridge/errors";

/** How many rows the top of a list brings: the list's first page. */
export const HEAD_ROWS = 200;

/**
 * The list the notes column shows, as the native listing gives its top: the
 * trash without the notes trashed with their notebook (shown under it), and
 * elsewhere the section's notebook, favourites and tag, as the column
 * narrows the whole list. None for the notebooks' overview.
 */
export function listHeadView(s: AppState): { view: string; filter: NoteFilter } | null {
  const space = s.activeWorkspaceId;
  if (!space) return null;
  if (s.activeSection === "trash") {
    return {
      view: `${space}|trash`,
      filter: { notebookId: null, isFavorite: null, isTrashed: true, hideTrashedWithNotebook: true },
    };
  }
  const notebookId = s.activeNotebookId;
  // The notebooks' overview shows no notes.
  if (s.activeSection === "notebooks" && !notebookId) return null;
  const isFavorite = s.activeSection === "favorites" ? true : null;
  const tag = s.selectedTagFilter;
  return {
    view: `${space}|${s.activeSection}|${notebookId ?? ""}|${tag === null ? "" : `#${tag}`}`,
    filter: { notebookId, isFavorite, isTrashed: false, tag },
  };
}

const headsInFlight = new WeakMap<DataAdapter, Map<string, Promise<void>>>();

/**
 * While a section's whole list is on its way, reads the top of what the
 * column shows so it paints first; dropped if the whole list (or another
 * view) got there first. None when the whole list is already in hand: it
 * comes at once, and with 100,000 notes the top read, drawn and replaced at
 * every switch of sections only added to the page's memory.
 */
export function loadListHead(adapter: DataAdapter): Promise<void> | null {
  const before = useAppStore.getState();
  const target = listHeadView(before);
  if (!adapter.getNotesHead || !target || before.pendingList === null || before.notesHead?.view === target.view) {
    return null;
  }
  const space = before.activeWorkspaceId as string;
  if (adapter.notesInHand?.(space, { isTrashed: before.activeSection === "trash" })) return null;
  let inFlight = headsInFlight.get(adapter);
  if (!inFlight) headsInFlight.set(adapter, (inFlight = new Map()));
  const running = inFlight.get(target.view);
  if (running) return running;
  const epoch = before.notesEpoch;
  const job = adapter
    .getNotesHead(space, target.filter, HEAD_ROWS)
    .then((head) => {
      const now = useAppStore.getState();
      if (now.notesEpoch !== epoch || now.pendingList === null || listHeadView(now)?.view !== target.view) return;
      now.setNotesHead({ view: target.view, notes: head.notes, total: head.total });
    })
    .finally(() => inFlight.delete(target.view));
  inFlight.set(target.view, job);
  return job;
}

export function chooseInitialSpace(workspaces: Workspace[], remembered: string | null): string | null {
  if (remembered && workspaces.some((w) => w.id === remembered)) return remembered;
  return workspaces[0]?.id ?? null;
}

/** Start-up: bootstrap, housekeeping, the spaces, and the space to open. Throws when the start failed. */
export async function loadAtStart(adapter: DataAdapter): Promise<void> {
  if (adapter.bootstrap) await adapter.bootstrap();
  if (adapter.purgeExpiredTrash) {
    await adapter.purgeExpiredTrash().catch((e) => console.warn("Limpeza da lixeira não feita agora:", e));
  }
  if (adapter.ensureNotebooks) {
    await adapter.ensureNotebooks().catch((e) => console.warn("Cadernos não conferidos agora:", e));
  }
  const workspaces = await adapter.getWorkspaces();
  const store = useAppStore.getState();
  store.setWorkspaces(workspaces);
  const chosen = chooseInitialSpace(workspaces, readStored(StorageKeys.lastWorkspaceId));
  if (chosen && !useAppStore.getState().activeWorkspaceId) store.setActiveWorkspaceId(chosen);
}

/** Reads the notebooks and notes of the open space and section; drops answers that arrive too late. */
export async function loadWorkspaceData(adapter: DataAdapter, workspaceId: string, section: Section): Promise<void> {
  const key = `${workspaceId}|${section}`;
  useAppStore.getState().setPendingList(key);
  try {
    // The top of the list goes first, ahead of every other read, and the
    // whole list only once it is in: asked together, the long read would
    // hold the database ahead of it. The top is read beside a whole list
    // still on its way from another section, as long as no read of ours
    // queues in front of it.
    const head = loadListHead(adapter);
    const notebooksRead = adapter.getNotebooks(workspaceId);
    if (head) await head.catch((e) => console.warn("Primeiras notas não lidas agora:", e));
    const [notebooks, notes] = await Promise.all([
      notebooksRead,
      adapter.getNotes(workspaceId, { isTrashed: section === "trash" }),
    ]);
    const state = useAppStore.getState();
    if (state.activeWorkspaceId !== workspaceId || state.activeSection !== section) return;
    state.setNotebooks(notebooks);
    state.setNotes(notes);
    const chosen = useAppStore.getState().activeNoteId;
    if (!chosen || !notes.some((n) => n.id === chosen)) {
      state.setActiveNoteId(section === "trash" || notes.length === 0 ? null : notes[0].id);
    }
  } finally {
    if (useAppStore.getState().pendingList === key) useAppStore.getState().setPendingList(null);
  }
}

export async function loadActiveNote(adapter: DataAdapter, workspaceId: string | null, noteId: string | null) {
  if (!workspaceId || !noteId) {
    useAppStore.getState().setActiveNote(null);
    return;
  }
  let note: Note, versions: VersionSummary[];
  try {
    [note, versions] = await Promise.all([adapter.getNote(workspaceId, noteId), adapter.getNoteHistory(workspaceId, noteId)]);
  } catch (error) {
    const state = useAppStore.getState();
    if (state.activeNoteId === noteId && state.activeWorkspaceId === workspaceId) {
      state.setActiveNoteFailure({ noteId, message: errorMessageOr(error, "Não foi possível abrir esta nota.") });
    }
    throw error;
  }
  const state = useAppStore.getState();
  if (state.activeNoteId !== noteId || state.activeWorkspaceId !== workspaceId) return;
  if (state.activeNoteFailure?.noteId === noteId) state.setActiveNoteFailure(null);
  state.setActiveNote(note);
  state.setVersions(versions);
}

/** The frame's loaders: space or section change, and note change. */
export function useStoreLoading(adapter: DataAdapter, started: boolean): void {
  const workspaceId = useAppStore((s) => s.activeWorkspaceId);
  const section = useAppStore((s) => s.activeSection);
  const noteId = useAppStore((s) => s.activeNoteId);
  const headView = useAppStore((s) => (s.pendingList ? (listHeadView(s)?.view ?? null) : null));

  useEffect(() => {
    if (!started) return;
    writeStored(StorageKeys.lastWorkspaceId, workspaceId);
    if (!workspaceId) return;
    loadWorkspaceData(adapter, workspaceId, section).catch((e) =>
      console.error("Erro ao carregar dados do workspace:", e),
    );
  }, [adapter, started, workspaceId, section]);

  // A notebook chosen while its section's list is still coming gets its top too.
  useEffect(() => {
    if (!started || !headView) return;
    loadListHead(adapter)?.catch((e) => console.warn("Primeiras notas não lidas agora:", e));
  }, [adapter, started, headView]);

  useEffect(() => {
    if (!started) return;
    loadActiveNote(adapter, workspaceId, noteId).catch((e) => console.error("Erro ao carregar nota:", e));
  }, [adapter, started, workspaceId, noteId]);
}
