// A link chip to a note the reader may not open (another member's private
// note), and a chosen note that cannot be read: both say why, neither waits.
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { DataProvider } from "../data/DataProvider";
import { loadActiveNote } from "../data/loading";
import { openNoteEditor } from "../editor/images";
import { toNote, toNoteMetadata } from "../model/mappers";
import type { DataAdapter } from "../model/types";
import { resetAppStore, useAppStore } from "../store/appStore";
import { CLOSED_NOTE_TEXT } from "./linkActions";
import { NoteEditorPanel } from "./NotesArea";

const REFUSED = { code: "NOT_FOUND", message: "Nota não encontrada." };
const open = toNote({
  id: "n1",
  title: "Barovia",
  contentRevision: 1,
  blocks: [
    {
      id: "b1",
      type: "paragraph",
      content: [
        { type: "text", text: "Veja " },
        { type: "internal_link", targetNoteId: "np", targetNoteTitle: "Segredos do Strahd", displayText: "Segredos do Strahd" },
      ],
    },
  ],
});
const adapter = {
  getNote: async (_w: string, id: string) => (id === "n1" ? open : Promise.reject(REFUSED)),
  getNoteHistory: async () => [],
  saveNote: async () => ({ id: "n1", title: "Barovia", snippet: "", contentRevision: 1 }),
} as unknown as DataAdapter;

beforeEach(() => {
  resetAppStore();
  useAppStore.setState({ activeWorkspaceId: "w", notes: [toNoteMetadata(open)], activeNoteId: "n1", activeNote: open });
});
afterEach(cleanup);

const page = () =>
  render(
    <DataProvider adapter={adapter}>
      <NoteEditorPanel />
    </DataProvider>,
  );

describe("a note the reader cannot open", () => {
  it("its chip says so and the open note stays", async () => {
    page();
    await screen.findByLabelText("Título da nota");
    const pm = openNoteEditor()!.view;
    let at = -1;
    pm.state.doc.descendants((node, pos) => {
      if (node.type.name === "internalLink") at = pos;
    });
    const chip = pm.state.doc.nodeAt(at)!;
    act(() => void pm.someProp("handleClickOn", (f) => f(pm, at, chip, at, new MouseEvent("click", { button: 0 }), true)));
    expect(await screen.findByText(CLOSED_NOTE_TEXT)).toBeTruthy();
    expect(useAppStore.getState().activeNoteId).toBe("n1");
    expect(screen.getByLabelText("Título da nota")).toBeTruthy();
  });

  it("chosen anyway, its screen ends the loading with the reason", async () => {
    page();
    await screen.findByLabelText("Título da nota");
    act(() => useAppStore.getState().setActiveNoteId("np"));
    await act(() => loadActiveNote(adapter, "w", "np").catch(() => {}));
    expect(screen.getByRole("alert").textContent).toContain("Nota não encontrada.");
    expect(screen.queryByText(/Carregando nota/)).toBeNull();
  });
});
