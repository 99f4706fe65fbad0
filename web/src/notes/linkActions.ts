import type { Editor } from "@tiptap/core";
import { findNoteByTitle, type NoteRef } from "../blocks/resolver";
import { AppEvents, sendAppEvent } from "../bridge/events";
import type { DataAdapter } from "../model/types";
import { findLinkItems, type PendingLinkItem } from "../editor/behaviours";
import { useAppStore } from "../store/appStore";

/** One link action at a time: opening a link or creating a note from the link menu. */
export const linkGuard = { busy: false };

/** Opens the note a wiki link names, creating it first when it does not exist yet. */
export async function openWikiLink(adapter: DataAdapter, editor: Editor, item: PendingLinkItem): Promise<string | null> {
  const state = useAppStore.getState();
  const spaceId = state.activeWorkspaceId;
  const open = state.activeNote;
  if (linkGuard.busy || !spaceId || !open || open.isTrashed) return null;
  linkGuard.busy = true;
  try {
    let target: NoteRef | undefined = findNoteByTitle(item.title);
    if (!target) {
      const created = await adapter.createNote(spaceId, { title: item.title, notebookId: open.notebookId });
      target = { id: created.id, title: created.title };
      const [notes, notebooks] = await Promise.all([
        adapter.getNotes(spaceId, { isTrashed: useAppStore.getState().activeSection === "trash" }),
        adapter.getNotebooks(spaceId),
      ]);
      if (useAppStore.getState().activeWorkspaceId === spaceId) {
        useAppStore.getState().setNotes(notes);
        useAppStore.getState().setNotebooks(notebooks);
      }
    }
    if (useAppStore.getState().activeNoteId === open.id && !editor.isDestroyed) {
      const items = findLinkItems(editor.state.doc).filter((i) => i.kind === item.kind && i.title === item.title);
      const again = items.find((i) => i.from === item.from) ?? items[0];
      if (again) {
        const link = editor.schema.nodes.internalLink.create({ noteId: target.id, title: target.title, displayText: item.alias ?? target.title });
        editor.view.dispatch(editor.state.tr.replaceWith(again.from, again.to, link));
      }
    }
    sendAppEvent(AppEvents.flushSave);
    useAppStore.getState().setActiveNoteId(target.id);
    return target.id;
  } catch (error) {
    console.error("Erro ao abrir o link:", error);
    return null;
  } finally {
    linkGuard.busy = false;
  }
}

export const CLOSED_NOTE_TEXT = "Esta nota é privada de quem a criou (ou foi apagada): você não pode abrir.";

/**
 * Opens the note a link chip points to. One the reader does not see in the
 * space's list is asked for first: a note private to its owner is refused
 * there, and the chip then says so instead of leaving the screen loading.
 */
export async function openLinkedNote(adapter: DataAdapter, noteId: string, onRefused: (text: string) => void): Promise<void> {
  const state = useAppStore.getState();
  const spaceId = state.activeWorkspaceId;
  if (!spaceId) return;
  if (!state.notes.some((n) => n.id === noteId)) {
    try {
      await adapter.getNote(spaceId, noteId);
    } catch {
      onRefused(CLOSED_NOTE_TEXT);
      return;
    }
    if (useAppStore.getState().activeWorkspaceId !== spaceId) return;
  }
  sendAppEvent(AppEvents.flushSave);
  useAppStore.getState().setActiveNoteId(noteId);
}
