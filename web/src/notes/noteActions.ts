// Note actions that several views ask for through window events.
import { AppEvents, sendAppEvent } from "../bridge/events";
import type { DataAdapter } from "../model/types";
import { mayCreate } from "../model/spaceRights";
import { useAppStore } from "../store/appStore";

export const UNTITLED = "Sem Título";

// A note just made from the rail or the shortcut: its title takes the keyboard
// once the editor shows it, so the first keys typed name the note.
let titleFocusFor: string | null = null;

/** Takes the pending title focus for this note: true once, for the note just created. */
export function takeTitleFocus(noteId: string): boolean {
  if (titleFocusFor !== noteId) return false;
  titleFocusFor = null;
  return true;
}

export async function createNoteAction(adapter: DataAdapter): Promise<void> {
  const state = useAppStore.getState();
  const spaceId = state.activeWorkspaceId;
  const space = state.workspaces.find((w) => w.id === spaceId);
  if (!spaceId || !mayCreate(space)) return;
  try {
    state.setActiveArea("notes");
    const active = state.notebooks.find((n) => n.id === state.activeNotebookId);
    const notebookId = active && active.canCreateNotes !== false ? active.id : null;
    const created = await adapter.createNote(spaceId, { title: UNTITLED, notebookId });
    const now = useAppStore.getState();
    if (now.activeWorkspaceId !== spaceId) return;
    const section = now.activeSection;
    if (section === "trash" || section === "notebooks" || section === "all_notes" || now.activeNotebookId !== created.notebookId) {
      now.setActiveSection("notebooks");
      if (created.notebookId) now.setActiveNotebookId(created.notebookId);
    }
    const trashed = useAppStore.getState().activeSection === "trash";
    const [notes, notebooks] = await Promise.all([
      adapter.getNotes(spaceId, { isTrashed: trashed }),
      adapter.getNotebooks(spaceId),
    ]);
    const after = useAppStore.getState();
    if (after.activeWorkspaceId !== spaceId) return;
    after.setNotes(notes);
    after.setNotebooks(notebooks);
    titleFocusFor = created.id;
    after.setActiveNoteId(created.id);
  } catch (error) {
    console.error("Erro ao criar nota:", error);
  }
}

export async function toggleFavoriteAction(adapter: DataAdapter): Promise<void> {
  const { activeWorkspaceId, activeNote } = useAppStore.getState();
  if (!activeWorkspaceId || !activeNote) return;
  try {
    const summary = await adapter.setNoteFavorite(activeWorkspaceId, activeNote.id, !activeNote.isFavorite);
    useAppStore.getState().updateActiveNoteMetadata(summary);
  } catch (error) {
    console.error("Erro ao favoritar nota:", error);
  }
}

/** Answers false when the note could not be trashed (the failure is logged). */
export async function trashNoteAction(adapter: DataAdapter, noteId?: string | null): Promise<boolean> {
  sendAppEvent(AppEvents.flushSave);
  const { activeWorkspaceId, activeNoteId } = useAppStore.getState();
  const id = typeof noteId === "string" && noteId ? noteId : activeNoteId;
  if (!activeWorkspaceId || !id) return true;
  try {
    await adapter.trashNote(activeWorkspaceId, id);
    const state = useAppStore.getState();
    if (state.activeWorkspaceId !== activeWorkspaceId) return true;
    if (state.activeSection !== "trash") state.setNotes(state.notes.filter((n) => n.id !== id));
    if (state.activeNoteId === id) state.setActiveNoteId(null);
    return true;
  } catch (error) {
    console.error("Erro ao mover para a lixeira:", error);
    return false;
  }
}
