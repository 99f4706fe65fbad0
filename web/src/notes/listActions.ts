// Moves, trash and import used by the note column, the notebooks and the editor.
import { errorMessageOr } from "../bridge/errors";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { moveNoteToNotebook as queuedMove } from "../data/noteChanges";
import type { NoteSaveQueue } from "../data/saveQueue";
import type { DataAdapter } from "../model/types";
import { mayCreate } from "../model/spaceRights";
import { useAppStore } from "../store/appStore";
import { askToConfirm } from "../lib/confirm";

export const VIEWER_NOTICE =
  "Só quem criou este espaço cria cadernos e notas nele. Você lê o que foi liberado e edita o que ficou editável.";

async function refreshNotebooks(adapter: DataAdapter, spaceId: string): Promise<void> {
  const notebooks = await adapter.getNotebooks(spaceId);
  if (useAppStore.getState().activeWorkspaceId === spaceId) useAppStore.getState().setNotebooks(notebooks);
}

export async function reloadNotesAndNotebooks(adapter: DataAdapter, spaceId: string): Promise<void> {
  const trashed = useAppStore.getState().activeSection === "trash";
  const [notebooks, notes] = await Promise.all([adapter.getNotebooks(spaceId), adapter.getNotes(spaceId, { isTrashed: trashed })]);
  const store = useAppStore.getState();
  if (store.activeWorkspaceId !== spaceId) return;
  store.setNotebooks(notebooks);
  store.setNotes(notes);
}

export async function moveNoteToNotebook(
  adapter: DataAdapter,
  queue: NoteSaveQueue,
  noteId: string,
  notebookId: string | null,
): Promise<void> {
  const store = useAppStore.getState();
  const note = store.notes.find((n) => n.id === noteId) ?? (store.activeNote?.id === noteId ? store.activeNote : null);
  if (!note) return;
  const spaceId = note.workspaceId || store.activeWorkspaceId;
  if (!spaceId || (note.notebookId ?? null) === (notebookId ?? null)) return;
  const summary = await queuedMove(adapter, queue, spaceId, note, notebookId);
  useAppStore.getState().updateActiveNoteMetadata(summary);
  await refreshNotebooks(adapter, spaceId);
}

export async function moveNotesToNotebook(
  adapter: DataAdapter,
  queue: NoteSaveQueue,
  noteIds: string[],
  notebookId: string | null,
): Promise<void> {
  for (const id of noteIds) await moveNoteToNotebook(adapter, queue, id, notebookId);
}

export async function trashNotes(adapter: DataAdapter, noteIds: string[]): Promise<void> {
  const spaceId = useAppStore.getState().activeWorkspaceId;
  if (!spaceId || noteIds.length === 0) return;
  sendAppEvent(AppEvents.flushSave);
  for (const id of noteIds) {
    const summary = await adapter.trashNote(spaceId, id);
    const store = useAppStore.getState();
    if (store.activeSection === "trash") store.updateActiveNoteMetadata(summary);
    else store.setNotes(store.notes.filter((n) => n.id !== id));
    if (store.activeNoteId === id) store.setActiveNoteId(null);
  }
  await refreshNotebooks(adapter, spaceId);
}

export async function restoreNoteAction(adapter: DataAdapter, noteId: string): Promise<void> {
  const store = useAppStore.getState();
  const note = store.notes.find((n) => n.id === noteId);
  const spaceId = note?.workspaceId || store.activeWorkspaceId;
  if (!spaceId) return;
  try {
    await adapter.restoreNote(spaceId, noteId);
    const after = useAppStore.getState();
    after.setNotes(after.notes.filter((n) => n.id !== noteId));
    if (after.activeNoteId === noteId) after.setActiveNoteId(null);
    await refreshNotebooks(adapter, spaceId);
  } catch (error) {
    console.error("Erro ao restaurar nota:", error);
  }
}

export async function deleteForeverAction(adapter: DataAdapter, noteId: string): Promise<void> {
  const store = useAppStore.getState();
  const note = store.notes.find((n) => n.id === noteId);
  const spaceId = note?.workspaceId || store.activeWorkspaceId;
  if (!spaceId || !note) return;
  const yes = await askToConfirm({ title: "Excluir permanentemente", text: `Deseja realmente excluir permanentemente "${note.title}"? Esta ação não pode ser desfeita.`, confirmLabel: "Excluir permanentemente" });
  if (!yes) return;
  try {
    await adapter.deleteNotePermanent(spaceId, noteId);
  } catch (error) {
    console.error("Erro ao excluir permanentemente:", error);
    window.alert(`Erro ao excluir permanentemente: ${errorMessageOr(error, "Falha na persistência local")}`);
    return;
  }
  const after = useAppStore.getState();
  after.setNotes(after.notes.filter((n) => n.id !== noteId));
  if (after.activeNoteId === noteId) after.setActiveNoteId(null);
  try {
    const trashed = await adapter.getNotes(spaceId, { isTrashed: true });
    if (useAppStore.getState().activeWorkspaceId === spaceId && useAppStore.getState().activeSection === "trash") {
      useAppStore.getState().setNotes(trashed);
    }
  } catch {
    // the list already left out the deleted note
  }
}

export interface ImportFile {
  filename: string;
  extension: "md" | "txt";
  text: string;
}

function baseName(filename: string): string {
  const dot = filename.lastIndexOf(".");
  return dot > 0 ? filename.slice(0, dot) : filename;
}

/**
 * Creates a note from a Markdown or text file. Tags and properties go through
 * the save queue, so they cannot race with typing in the new note.
 */
export async function importNoteFile(adapter: DataAdapter, queue: NoteSaveQueue, file: ImportFile | null): Promise<void> {
  const store = useAppStore.getState();
  const spaceId = store.activeWorkspaceId;
  const space = store.workspaces.find((w) => w.id === spaceId);
  if (!spaceId || !mayCreate(space)) {
    window.alert(VIEWER_NOTICE);
    return;
  }
  if (!file) return;
  try {
    const base = baseName(file.filename);
    // The Markdown reader (and its YAML) comes with the first import, not with the list.
    const { markdownToNote, plainTextToNote, resolveWikiLinks } = await import("../blocks/markdown");
    const read = file.extension === "md" ? markdownToNote(file.text, base) : plainTextToNote(file.text, base);
    const blocks = resolveWikiLinks(read.blocks, (target) => {
      const wanted = target.toLowerCase();
      const hit = useAppStore.getState().notes.find((n) => !n.isTrashed && n.title.toLowerCase() === wanted);
      return hit ? { id: hit.id, title: hit.title } : undefined;
    });
    const active = store.notebooks.find((b) => b.id === store.activeNotebookId);
    const notebookId = active && active.canCreateNotes !== false ? active.id : null;
    const created = await adapter.createNote(spaceId, { title: read.title || base, notebookId, blocks });
    const tags = read.tags ?? [];
    const properties = read.properties ?? [];
    if (tags.length > 0 || properties.length > 0) {
      await queue.enqueue(created.id, created.contentRevision, (expectedContentRevision) =>
        adapter.saveNote(spaceId, created.id, { expectedContentRevision, tags, properties }),
      );
    }
    const notes = await adapter.getNotes(spaceId, { isTrashed: false });
    const full = await adapter.getNote(spaceId, created.id);
    const after = useAppStore.getState();
    if (after.activeWorkspaceId !== spaceId) return;
    if (after.activeSection === "trash") after.setActiveSection("notebooks");
    after.setNotes(notes);
    after.setActiveNoteId(created.id);
    after.setActiveNote(full);
  } catch (error) {
    console.error("Erro ao importar nota externa:", error);
    window.alert(`Falha ao importar o arquivo: ${errorMessageOr(error, "Erro na persistência local")}`);
  }
}
