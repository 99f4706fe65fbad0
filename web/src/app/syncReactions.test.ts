import { beforeEach, describe, expect, it, vi } from "vitest";
import { AppEvents, onAppEvent } from "../bridge/events";
import { toNote, toNoteMetadata, toWorkspace } from "../model/mappers";
import type { DataAdapter } from "../model/types";
import { resetAppStore, useAppStore } from "../store/appStore";
import { applySyncApplied } from "./syncReactions";

function adapter(overrides: Partial<DataAdapter> = {}): DataAdapter {
  return {
    getWorkspaces: async () => [toWorkspace({ id: "w2" }), toWorkspace({ id: "w3" })],
    getNotebooks: async () => [],
    getNotes: async () => [toNoteMetadata({ id: "n1", title: "Novo" })],
    getNote: async () => toNote({ id: "n1", title: "Do outro PC" }),
    ...overrides,
  } as DataAdapter;
}

beforeEach(() => {
  resetAppStore();
  useAppStore.setState({ activeWorkspaceId: "w1", activeNoteId: "n1", activeNote: toNote({ id: "n1", title: "Local" }) });
});

describe("synced changes", () => {
  it("replaces the open note only when nothing is waiting to be saved", async () => {
    await applySyncApplied(adapter(), { workspaceId: "w1", notes: ["n1"], kinds: ["NOTE"] }, () => true);
    expect(useAppStore.getState().activeNote?.title).toBe("Local");
    useAppStore.setState({ saveStatus: "saving" });
    await applySyncApplied(adapter(), { workspaceId: "w1", notes: ["n1"], kinds: ["NOTE"] }, () => false);
    expect(useAppStore.getState().activeNote?.title).toBe("Local");
    useAppStore.setState({ saveStatus: "saved" });
    await applySyncApplied(adapter(), { workspaceId: "w1", notes: ["n1"], kinds: ["NOTE"] }, () => false);
    expect(useAppStore.getState()).toMatchObject({ activeNoteContentEpoch: 1, activeNote: { title: "Do outro PC" } });
  });

  it("opens the first space when the open one was removed, and announces calendar and image changes", async () => {
    await applySyncApplied(adapter(), { workspaceId: "w1", kinds: ["WORKSPACE", "EVENT"] }, () => false);
    expect(useAppStore.getState().activeWorkspaceId).toBe("w2");
    const seen = vi.fn();
    const offs = [onAppEvent(AppEvents.calendarEventsChanged, () => seen("calendar")), onAppEvent(AppEvents.imagesArrived, () => seen("images"))];
    await applySyncApplied(adapter(), { workspaceId: "w2", kinds: ["EVENT_OVERRIDE", "ASSET"] }, () => false);
    offs.forEach((off) => off());
    expect(seen.mock.calls).toEqual([["calendar"], ["images"]]);
  });
});
