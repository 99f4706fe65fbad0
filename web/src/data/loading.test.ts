import { beforeEach, describe, expect, it } from "vitest";
import { resetAppStore, useAppStore } from "../store/appStore";
import { chooseInitialSpace, loadAtStart, loadWorkspaceData } from "./loading";
import { toNoteMetadata, toWorkspace } from "../model/mappers";
import type { DataAdapter } from "../model/types";

const ws = (id: string) => toWorkspace({ id, name: id });

function fakeAdapter(overrides: Partial<DataAdapter>): DataAdapter {
  return {
    getWorkspaces: async () => [ws("a"), ws("b")],
    getNotebooks: async () => [],
    getNotes: async () => [],
    ...overrides,
  } as DataAdapter;
}

beforeEach(() => {
  resetAppStore();
  localStorage.clear();
});

describe("loading", () => {
  it("opens the remembered space, or the first when it is gone", async () => {
    expect(chooseInitialSpace([ws("a"), ws("b")], "b")).toBe("b");
    expect(chooseInitialSpace([ws("a")], "deleted")).toBe("a");
    expect(chooseInitialSpace([], null)).toBeNull();
    localStorage.setItem("norvo.lastWorkspaceId", "b");
    await loadAtStart(fakeAdapter({}));
    expect(useAppStore.getState().activeWorkspaceId).toBe("b");
  });

  it("a failing bootstrap stops the start; failing housekeeping does not", async () => {
    const warn = console.warn;
    console.warn = () => {};
    try {
      await loadAtStart(fakeAdapter({ bootstrap: async () => null, purgeExpiredTrash: () => Promise.reject(new Error("x")) }));
      expect(useAppStore.getState().workspaces).toHaveLength(2);
    } finally {
      console.warn = warn;
    }
    await expect(loadAtStart(fakeAdapter({ bootstrap: () => Promise.reject(new Error("sem banco")) }))).rejects.toThrow("sem banco");
  });

  it("the trash section loads trashed notes and chooses no note; other sections choose the first", async () => {
    const asked: unknown[] = [];
    const adapter = fakeAdapter({
      getNotes: async (_w, filter) => {
        asked.push(filter);
        return [toNoteMetadata({ id: "n1" }), toNoteMetadata({ id: "n2" })];
      },
    });
    useAppStore.setState({ activeWorkspaceId: "a", activeSection: "trash" });
    await loadWorkspaceData(adapter, "a", "trash");
    expect(useAppStore.getState().activeNoteId).toBeNull();
    useAppStore.setState({ activeSection: "notebooks" });
    await loadWorkspaceData(adapter, "a", "notebooks");
    expect(useAppStore.getState().activeNoteId).toBe("n1");
    expect(asked).toEqual([{ isTrashed: true }, { isTrashed: false }]);
  });

  it("drops answers for a space that is no longer open", async () => {
    let release!: () => void;
    const adapter = fakeAdapter({
      getNotes: () => new Promise((r) => (release = () => r([toNoteMetadata({ id: "old" })]))),
    });
    useAppStore.setState({ activeWorkspaceId: "a" });
    const loading = loadWorkspaceData(adapter, "a", "notebooks");
    useAppStore.getState().setActiveWorkspaceId("b");
    await Promise.resolve();
    release();
    await loading;
    expect(useAppStore.getState().notes).toEqual([]);
  });
});
