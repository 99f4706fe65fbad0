// What the page reloads after the sync engine applied changes from elsewhere.
import { AppEvents, sendAppEvent } from "../bridge/events";
import type { DataAdapter } from "../model/types";
import { useAppStore } from "../store/appStore";

export interface SyncAppliedPayload {
  workspaceId?: string;
  notes?: string[];
  kinds?: string[];
}

export async function applySyncApplied(adapter: DataAdapter, payload: SyncAppliedPayload, hasPending: () => boolean): Promise<void> {
  const kinds = new Set(Array.isArray(payload?.kinds) ? payload.kinds : []);
  const notes = Array.isArray(payload?.notes) ? payload.notes : [];
  const store = () => useAppStore.getState();

  if (kinds.has("WORKSPACE")) {
    const spaces = await adapter.getWorkspaces();
    store().setWorkspaces(spaces);
    const open = store().activeWorkspaceId;
    if (spaces.length && !spaces.some((w) => w.id === open)) {
      store().setActiveWorkspaceId(spaces[0].id);
      return;
    }
  }
  if (kinds.has("POLL") || kinds.has("POLL_VOTE")) sendAppEvent(AppEvents.pollsChanged);
  const spaceId = payload?.workspaceId;
  if (!spaceId || spaceId !== store().activeWorkspaceId) return;

  if (kinds.has("NOTE") || kinds.has("NOTEBOOK") || kinds.has("TAG")) {
    const trash = store().activeSection === "trash";
    const [notebooks, list] = await Promise.all([adapter.getNotebooks(spaceId), adapter.getNotes(spaceId, { isTrashed: trash })]);
    if (store().activeWorkspaceId === spaceId) {
      store().setNotebooks(notebooks);
      store().setNotes(list);
    }
  }

  // The open note is replaced only while the user has nothing unsaved or queued.
  const openId = store().activeNoteId;
  if (openId && notes.includes(openId) && store().saveStatus === "saved" && !hasPending()) {
    try {
      const note = await adapter.getNote(spaceId, openId);
      if (store().activeNoteId === openId && store().saveStatus === "saved" && !hasPending()) {
        store().replaceActiveNoteContent(note);
      }
    } catch {
      // the next change or reopening reads it again
    }
  }

  if (["CALENDAR", "EVENT", "EVENT_OVERRIDE", "SESSION_RECORD"].some((k) => kinds.has(k))) {
    sendAppEvent(AppEvents.calendarEventsChanged);
  }
  if (kinds.has("ASSET")) sendAppEvent(AppEvents.imagesArrived);
}
