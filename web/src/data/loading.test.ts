import { beforeEach, describe, expect, it } from "vitest";
import { resetAppStore, useAppStore } from "../store/appStore";
import { HEAD_ROWS, chooseInitialSpace, listHeadView, loadAtStart, loadListHead, loadWorkspaceData } from "./loading";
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

  it("a section shows the top of its list until the whole list is in, asked for only after the top", async () => {
    const calls: string[] = [];
    let releaseHead!: () => void;
    let releaseAll!: () => void;
    const all = [toNoteMetadata({ id: "n1" }), toNoteMetadata({ id: "n2" }), toNoteMetadata({ id: "n3" })];
    const adapter = fakeAdapter({
      getNotesHead: (_w, filter, limit) => {
        calls.push(`head ${JSON.stringify(filter)} ${limit}`);
        return new Promise((r) => (releaseHead = () => r({ notes: all.slice(0, 1), total: 3 })));
      },
      getNotes: (_w, filter) => {
        calls.push(`all ${JSON.stringify(filter)}`);
        return new Promise((r) => (releaseAll = () => r(all)));
      },
      getNotebooks: async () => {
        calls.push("notebooks");
        return [];
      },
    });
    useAppStore.setState({ activeWorkspaceId: "a", activeSection: "favorites", activeNotebookId: "nb" });
    const loading = loadWorkspaceData(adapter, "a", "favorites");
    await Promise.resolve();
    // The top before any other read, so none queues ahead of it.
    expect(calls).toEqual([`head {"notebookId":"nb","isFavorite":true,"isTrashed":false,"tag":null} ${HEAD_ROWS}`, "notebooks"]);
    releaseHead();
    await new Promise((r) => setTimeout(r));
    expect(useAppStore.getState().notesHead).toEqual({ view: "a|favorites|nb|", notes: all.slice(0, 1), total: 3 });
    expect(calls[2]).toBe(`all {"isTrashed":false}`);
    releaseAll();
    await loading;
    const state = useAppStore.getState();
    expect([state.notesHead, state.pendingList, state.notes]).toEqual([null, null, all]);
  });

  it("a section whose whole list is in hand reads no top of it", async () => {
    const calls: string[] = [];
    const adapter = fakeAdapter({
      notesInHand: (_w, filter) => filter.isTrashed === false,
      getNotesHead: async () => {
        calls.push("head");
        return { notes: [], total: 0 };
      },
      getNotes: async (_w, filter) => {
        calls.push(`all ${JSON.stringify(filter)}`);
        return [toNoteMetadata({ id: "n1" })];
      },
    });
    useAppStore.setState({ activeWorkspaceId: "a", activeSection: "favorites", activeNotebookId: "nb" });
    await loadWorkspaceData(adapter, "a", "favorites");
    useAppStore.setState({ activeSection: "trash" });
    await loadWorkspaceData(adapter, "a", "trash");
    expect(calls).toEqual([`all {"isTrashed":false}`, "head", `all {"isTrashed":true}`]);
  });

  it("a top that comes after the whole list, or for a view no longer shown, is dropped", async () => {
    const heads: Array<() => void> = [];
    const adapter = fakeAdapter({
      getNotesHead: () => new Promise((r) => heads.push(() => r({ notes: [toNoteMetadata({ id: "top" })], total: 9 }))),
    });
    useAppStore.setState({ activeWorkspaceId: "a", activeSection: "notebooks", activeNotebookId: "nb", pendingList: "a|notebooks" });
    const late = loadListHead(adapter)!;
    useAppStore.getState().setNotes([toNoteMetadata({ id: "whole" })]);
    heads[0]();
    await late;
    expect(useAppStore.getState().notesHead).toBeNull();

    const moved = loadListHead(adapter)!;
    useAppStore.setState({ activeNotebookId: "other" });
    heads[1]();
    await moved;
    expect(useAppStore.getState().notesHead).toBeNull();
  });

  it("the trash and a tag get their top narrowed as the column narrows the whole list; none with no list on its way", async () => {
    const asked: unknown[] = [];
    const adapter = fakeAdapter({
      getNotesHead: async (_w, filter) => {
        asked.push(filter);
        return { notes: [toNoteMetadata({ id: "top" })], total: 1 };
      },
    });
    for (const state of [
      { activeSection: "trash" as const, activeNotebookId: "nb", pendingList: "a|trash" },
      { activeSection: "all_notes" as const, selectedTagFilter: "Mapa", pendingList: "a|all_notes" },
    ]) {
      resetAppStore();
      useAppStore.setState({ activeWorkspaceId: "a", ...state });
      await loadListHead(adapter);
      expect(useAppStore.getState().notesHead?.view).toBe(listHeadView(useAppStore.getState())?.view);
    }
    expect(asked).toEqual([
      // The trash shows all of it, whatever notebook was chosen elsewhere.
      { notebookId: null, isFavorite: null, isTrashed: true, hideTrashedWithNotebook: true },
      { notebookId: null, isFavorite: null, isTrashed: false, tag: "Mapa" },
    ]);
    // Another tag is another view: the top of the first one is not shown for it.
    const tagged = useAppStore.getState();
    useAppStore.setState({ selectedTagFilter: "Zebra" });
    expect(listHeadView(useAppStore.getState())?.view).not.toBe(tagged.notesHead?.view);

    // Nothing to read with no list on its way, nor for the notebooks' overview, which shows no notes.
    for (const state of [
      { activeSection: "all_notes" as const, pendingList: null },
      { activeSection: "notebooks" as const, activeNotebookId: null, pendingList: "a|notebooks" },
    ]) {
      resetAppStore();
      useAppStore.setState({ activeWorkspaceId: "a", ...state });
      expect(loadListHead(adapter)).toBeNull();
    }
  });
});
