import { useEffect } from "react";
import { useAppStore, type Section } from "../store/appStore";
import { StorageKeys, readStored, writeStored } from "../lib/storage";
import type { DataAdapter, Workspace } from "../model/types";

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
  const [notebooks, notes] = await Promise.all([
    adapter.getNotebooks(workspaceId),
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
}

export async function loadActiveNote(adapter: DataAdapter, workspaceId: string | null, noteId: string | null) {
  if (!workspaceId || !noteId) {
    useAppStore.getState().setActiveNote(null);
    return;
  }
  const [note, versions] = await Promise.all([
    adapter.getNote(workspaceId, noteId),
    adapter.getNoteHistory(workspaceId, noteId),
  ]);
  const state = useAppStore.getState();
  if (state.activeNoteId !== noteId || state.activeWorkspaceId !== workspaceId) return;
  state.setActiveNote(note);
  state.setVersions(versions);
}

/** The frame's loaders: space or section change, and note change. */
export function useStoreLoading(adapter: DataAdapter, started: boolean): void {
  const workspaceId = useAppStore((s) => s.activeWorkspaceId);
  const section = useAppStore((s) => s.activeSection);
  const noteId = useAppStore((s) => s.activeNoteId);

  useEffect(() => {
    if (!started) return;
    writeStored(StorageKeys.lastWorkspaceId, workspaceId);
    if (!workspaceId) return;
    loadWorkspaceData(adapter, workspaceId, section).catch((e) =>
      console.error("Erro ao carregar dados do workspace:", e),
    );
  }, [adapter, started, workspaceId, section]);

  useEffect(() => {
    if (!started) return;
    loadActiveNote(adapter, workspaceId, noteId).catch((e) => console.error("Erro ao carregar nota:", e));
  }, [adapter, started, workspaceId, noteId]);
}
