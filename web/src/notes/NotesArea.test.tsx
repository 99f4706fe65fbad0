import { act, cleanup, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DataAdapter, Note } from "../model/types";

// The open note's screen comes in its own chunk: each case holds that chunk
// back and lets it in at a chosen moment against the note's own loading.
type Step = "chunk" | "n1" | "n2" | "switch" | "replace";

const cases: { name: string; steps: Step[]; shows: string }[] = [
  { name: "the note's content arrives while the chunk is on the way", steps: ["n1", "chunk"], shows: "primeira" },
  { name: "the chunk arrives before the note's content", steps: ["chunk", "n1"], shows: "primeira" },
  { name: "the note is replaced from outside while the chunk is on the way", steps: ["n1", "replace", "chunk"], shows: "trocada" },
  { name: "another note is chosen while the chunk is on the way", steps: ["n1", "switch", "n2", "chunk"], shows: "segunda" },
];

const note = (id: string, text: string, revision = 1): Note =>
  ({
    id,
    workspaceId: "w",
    title: `Nota ${id}`,
    snippet: text,
    notebookId: null,
    isFavorite: false,
    isTrashed: false,
    canEdit: true,
    tags: [],
    properties: [],
    backlinks: [],
    contentRevision: revision,
    blocks: [{ id: `blk_${id}_${revision}`, type: "paragraph", content: [{ type: "text", text }] }],
  }) as unknown as Note;

let letChunkIn: () => void = () => {};

beforeEach(() => {
  vi.resetModules();
  const held = new Promise<void>((resolve) => (letChunkIn = resolve));
  vi.doMock("./openNoteScreen", async (importOriginal) => {
    await held;
    return importOriginal();
  });
});
afterEach(async () => {
  cleanup();
  // An editor taken down with DOM changes still unread flushes them 20 ms
  // later: let that happen while the test's document is still there.
  await new Promise((r) => setTimeout(r, 50));
  vi.doUnmock("./openNoteScreen");
});

describe("the open note's screen loaded with the first note", () => {
  it.each(cases)("$name: the editor shows the note's content", async ({ steps, shows }) => {
    // Fresh modules each time, so the chunk is not already in from a case before.
    const { useAppStore } = await import("../store/appStore");
    const { DataProvider } = await import("../data/DataProvider");
    const { NoteEditorPanel } = await import("./NotesArea");
    const { toNoteMetadata } = await import("../model/mappers");
    const first = note("n1", "primeira");
    const second = note("n2", "segunda");
    useAppStore.setState({
      activeWorkspaceId: "w",
      workspaces: [{ id: "w", name: "Mesa", role: "owner" }] as never,
      notes: [toNoteMetadata(first), toNoteMetadata(second)],
      activeNoteId: "n1",
    });
    const view = render(
      <DataProvider adapter={{} as DataAdapter}>
        <NoteEditorPanel />
      </DataProvider>,
    );
    expect(view.container.textContent).toContain("Carregando nota...");
    for (const step of steps) {
      const store = useAppStore.getState();
      if (step === "chunk") {
        // Let in as a fetched chunk comes in: outside any test batching, so
        // the page schedules the mount as it would in the window.
        expect(view.container.querySelector(".ProseMirror")).toBeNull();
        letChunkIn();
        const { loadOpenNoteScreen } = await import("./NotesArea");
        await loadOpenNoteScreen();
      } else if (step === "n1") act(() => store.setActiveNote(first));
      else if (step === "n2") act(() => store.setActiveNote(second));
      else if (step === "switch") act(() => store.setActiveNoteId("n2"));
      else act(() => store.replaceActiveNoteContent(note("n1", "trocada", 2)));
    }
    await waitFor(() => expect(view.container.querySelector(".ProseMirror")?.textContent).toBe(shows));
    // Settled, it stays so: nothing left to empty it after the first paint.
    await act(() => new Promise((r) => setTimeout(r, 50)));
    expect(view.container.querySelector(".ProseMirror")?.textContent).toBe(shows);
  });

  it("an editor the editor hook replaces under the open note gets the note's content too", async () => {
    const { useAppStore } = await import("../store/appStore");
    const { DataProvider } = await import("../data/DataProvider");
    const { NoteEditorPanel, loadOpenNoteScreen } = await import("./NotesArea");
    letChunkIn();
    await loadOpenNoteScreen();
    useAppStore.setState({ activeWorkspaceId: "w", activeNoteId: "n1", activeNote: note("n1", "primeira") });
    const panel = () => (
      <DataProvider adapter={{} as DataAdapter}>
        <NoteEditorPanel />
      </DataProvider>
    );
    const view = render(panel());
    const shown = () => view.container.querySelector(".ProseMirror") as (HTMLElement & { editor?: { destroy(): void } }) | null;
    await waitFor(() => expect(shown()?.textContent).toBe("primeira"));
    const first = shown()!.editor!;
    // The hook drops an instance whose mount it did not see within its moment
    // and makes a new one on the next render, the component staying mounted.
    act(() => first.destroy());
    view.rerender(panel());
    await waitFor(() => expect(shown()?.editor).not.toBe(first));
    expect(shown()?.textContent).toBe("primeira");
  });
});
