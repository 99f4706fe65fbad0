import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { DataProvider } from "../data/DataProvider";
import { toNoteMetadata } from "../model/mappers";
import type { DataAdapter, NoteChanges } from "../model/types";
import { resetAppStore, useAppStore } from "../store/appStore";
import { NOTE_DRAG_TYPE } from "./listLogic";
import { NoteList } from "./NoteList";

const space = { id: "w", name: "Mesa", slug: "m", ownerId: "u", role: "ADMIN", createdAt: "", updatedAt: "" };
const notebooks = [
  { id: "b1", name: "Campanha", sortOrder: 0 },
  { id: "b2", name: "Mapas", sortOrder: 1 },
];

function setup(overrides: Partial<Record<keyof DataAdapter, unknown>> = {}) {
  const calls: string[] = [];
  const adapter = {
    setNoteNotebook: vi.fn(async (_w: string, id: string, notebookId: string) => {
      calls.push(`move ${id}`);
      return toNoteMetadata({ id, title: id, notebookId, contentRevision: 2 });
    }),
    getNotebooks: async () => notebooks,
    getNotes: async () => useAppStore.getState().notes,
    ...overrides,
  } as unknown as DataAdapter;
  const notes = ["n1", "n2", "n3", "n4"].map((id) => toNoteMetadata({ id, title: `Nota ${id}`, notebookId: "b1", contentRevision: 1 }));
  useAppStore.setState({ workspaces: [space], activeWorkspaceId: "w", notebooks, notes, activeSection: "favorites" });
  useAppStore.setState({ notes: notes.map((n) => ({ ...n, isFavorite: true })) });
  render(
    <DataProvider adapter={adapter}>
      <NoteList />
    </DataProvider>,
  );
  return { adapter, calls };
}

function dataTransfer() {
  const data = new Map<string, string>();
  return {
    data,
    setData: (t: string, v: string) => data.set(t, v),
    getData: (t: string) => data.get(t) ?? "",
    get types() {
      return [...data.keys()];
    },
    effectAllowed: "",
    dropEffect: "",
  };
}

beforeEach(() => {
  resetAppStore();
  localStorage.clear();
});
afterEach(cleanup);

describe("note list selection and drags", () => {
  it("ctrl+click selects several; dragging one of them onto a notebook moves them all in order", async () => {
    const { calls } = setup();
    for (const id of ["n1", "n3", "n4"]) fireEvent.click(screen.getByText(`Nota ${id}`), { ctrlKey: true });
    expect(screen.getByText("3 selecionadas")).toBeTruthy();
    const dt = dataTransfer();
    fireEvent.dragStart(screen.getByText("Nota n3").closest("li")!, { dataTransfer: dt });
    expect(dt.data.get(NOTE_DRAG_TYPE)).toBe("n1\nn3\nn4");
    expect(dt.data.get("text/plain")).toBe("3 notas");
    await act(async () => void fireEvent.drop(screen.getByText("Mapas").closest(".notebook-row")!, { dataTransfer: dt }));
    expect(calls).toEqual(["move n1", "move n3", "move n4"]);
    expect(useAppStore.getState().notes.find((n) => n.id === "n2")?.notebookId).toBe("b1");
  });

  it("dragging an unselected row carries only it; shift+click selects the range; a plain click opens", () => {
    setup();
    fireEvent.click(screen.getByText("Nota n1"), { ctrlKey: true });
    const dt = dataTransfer();
    fireEvent.dragStart(screen.getByText("Nota n2").closest("li")!, { dataTransfer: dt });
    expect(dt.data.get(NOTE_DRAG_TYPE)).toBe("n2");
    expect(dt.data.get("text/plain")).toBe("Nota n2");
    fireEvent.click(screen.getByText("Nota n3"), { shiftKey: true });
    expect(screen.getByText("3 selecionadas")).toBeTruthy();
    fireEvent.click(screen.getByText("Nota n4"));
    expect(screen.queryByText(/selecionada/)).toBeNull();
    expect(useAppStore.getState().activeNoteId).toBe("n4");
  });

  it("imports a Markdown file with its tags saved through the queue after creating the note", async () => {
    const saved: NoteChanges[] = [];
    const created = toNoteMetadata({ id: "new", title: "Título da frente", contentRevision: 1 });
    const { adapter } = setup({
      createNote: vi.fn(async () => created),
      saveNote: vi.fn(async (_w: string, _n: string, c: NoteChanges) => {
        saved.push(c);
        return { ...created, contentRevision: 2, tags: c.tags };
      }),
      getNote: async () => ({ ...created, blocks: [], properties: [], backlinks: [] }),
    });
    const text = "---\ntitle: Título da frente\ntags: [goblin, taverna]\n---\nOlá";
    await act(async () => {
      sendAppEvent(AppEvents.importFile, { file: { filename: "Aventura.md", extension: "md", text } });
      // The Markdown reader arrives with the first import.
      await vi.waitFor(() => expect(adapter.createNote).toHaveBeenCalled(), { timeout: 10000 });
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(adapter.createNote).toHaveBeenCalledWith("w", expect.objectContaining({ title: "Título da frente", notebookId: null }));
    expect(saved).toEqual([expect.objectContaining({ expectedContentRevision: 1, tags: ["goblin", "taverna"] })]);
    expect(useAppStore.getState().activeNoteId).toBe("new");
  });

  it("a viewer importing a file sees the notice and nothing is created", () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const createNote = vi.fn();
    setup({ createNote });
    useAppStore.setState({ workspaces: [{ ...space, role: "VIEWER" }] });
    sendAppEvent(AppEvents.importFile, { file: { filename: "a.txt", extension: "txt", text: "x" } });
    expect(alert).toHaveBeenCalledWith(expect.stringContaining("Só quem criou este espaço"));
    expect(createNote).not.toHaveBeenCalled();
    alert.mockRestore();
  });
});

describe("note list rows of a long section", () => {
  it("a section opens with a screenful of rows, the rest of its first page follows, and the next section starts again", async () => {
    setup();
    const many = Array.from({ length: 300 }, (_, i) =>
      toNoteMetadata({ id: `m${i}`, title: `Nota m${i}`, notebookId: i % 2 ? "b2" : "b1", isFavorite: true, contentRevision: 1 }),
    );
    const rows = () => document.querySelectorAll(".note-list > li").length;
    act(() => useAppStore.setState({ notes: many }));
    await waitFor(() => expect(rows()).toBe(200));
    act(() => useAppStore.setState({ activeSection: "notebooks", activeNotebookId: "b1" }));
    expect(rows()).toBe(40);
    await waitFor(() => expect(rows()).toBe(150));
    // Back to a section seen before: again from its first rows.
    act(() => useAppStore.setState({ activeSection: "favorites", activeNotebookId: null }));
    act(() => useAppStore.setState({ activeSection: "notebooks", activeNotebookId: "b1" }));
    expect(rows()).toBe(40);
  });

  it("while the section's list is coming, the top of it shows with the whole count; under a filter the list itself", async () => {
    setup();
    const top = Array.from({ length: 50 }, (_, i) => toNoteMetadata({ id: `t${i}`, title: `Topo ${i}`, notebookId: "b2" }));
    const rows = () => [...document.querySelectorAll(".note-list > li .note-row-title")].map((e) => e.textContent);
    const count = () => document.querySelector(".note-list-count")?.textContent;
    act(() =>
      useAppStore.setState({
        activeSection: "notebooks",
        activeNotebookId: "b2",
        pendingList: "w|notebooks",
        notesHead: { view: "w|notebooks|b2|", notes: top, total: 9000 },
      }),
    );
    // The rows come in steps between frames: wait for the whole top, not a moment.
    await waitFor(() => expect([rows()[0], rows().length, count()]).toEqual(["Topo 0", 50, "9000"]));
    // A head of another view is not this list's.
    act(() => useAppStore.setState({ activeNotebookId: "b1" }));
    expect([rows()[0], count()]).toEqual(["Nota n1", "4"]);
    act(() => useAppStore.setState({ activeNotebookId: "b2" }));
    fireEvent.change(screen.getByPlaceholderText("Filtrar notas atuais..."), { target: { value: "topo" } });
    expect(count()).toBe("0");
    // The trash shows its own top the same way.
    act(() =>
      useAppStore.setState({ activeSection: "trash", pendingList: "w|trash", notesHead: { view: "w|trash", notes: top, total: 70 } }),
    );
    await waitFor(() => expect([rows()[0], count()]).toEqual(["Topo 0", "70"]));
  });

  it("the whole list is gone through once per view, not again on renders for other reasons nor for the notebooks' overview", () => {
    setup();
    const many = Array.from({ length: 300 }, (_, i) => toNoteMetadata({ id: `m${i}`, title: `Nota m${i}`, notebookId: "b1" }));
    const walks = vi.spyOn(many, "filter");
    act(() => useAppStore.setState({ notes: many, activeSection: "notebooks", activeNotebookId: "b1" }));
    expect(walks).toHaveBeenCalledTimes(1);
    act(() => useAppStore.setState({ activeNoteId: "m1" }));
    act(() => useAppStore.setState({ activeNoteId: "m2" }));
    act(() => useAppStore.setState({ activeNotebookId: null }));
    expect(walks).toHaveBeenCalledTimes(1);
  });
});

