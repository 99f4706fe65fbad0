import { beforeEach, describe, expect, it } from "vitest";
import { toNote, toNoteMetadata } from "../model/mappers";
import { resetAppStore, useAppStore } from "./appStore";

const meta = (id: string, extra: Record<string, unknown> = {}) => toNoteMetadata({ id, title: id, ...extra });
const note = (id: string, extra: Record<string, unknown> = {}) => toNote({ id, title: id, ...extra });
const s = () => useAppStore.getState();

beforeEach(resetAppStore);

describe("app store", () => {
  it("switching the space clears the open note, notebook, preview and save state", () => {
    useAppStore.setState({
      activeWorkspaceId: "w1",
      activeNotebookId: "nb",
      activeNoteId: "n",
      activeNote: note("n"),
      saveStatus: "conflict",
      saveError: { code: "CONFLICT", message: "x" },
    });
    s().setActiveWorkspaceId("w2");
    expect(s()).toMatchObject({ activeWorkspaceId: "w2", activeNotebookId: null, activeNoteId: null, activeNote: null, saveStatus: "saved", saveError: null });
  });

  it("choosing a note keeps only what belongs to it", () => {
    const version = { id: "v", noteId: "a", versionNumber: 1, titleSnapshot: "", authorType: "USER", authorName: "", changeSummary: "", createdAt: "", blocks: [] };
    useAppStore.setState({ activeNoteId: "a", activeNote: note("a"), previewVersion: version, saveStatus: "error" });
    s().setActiveNoteId("a");
    expect(s().activeNote?.id).toBe("a");
    expect(s().previewVersion).toBe(version);
    s().setActiveNoteId("b");
    expect([s().activeNote, s().previewVersion, s().saveStatus]).toEqual([null, null, "saved"]);
  });

  it("edits of the open note reach its list entry, with a snippet from the first non-empty block", () => {
    useAppStore.setState({ notes: [meta("a"), meta("b")], activeNoteId: "a", activeNote: note("a") });
    s().updateActiveNoteTitle("Mapa");
    s().updateActiveNoteBlocks([
      { id: "blk_1", type: "paragraph", properties: {}, content: "  <b> </b> " },
      { id: "blk_2", type: "paragraph", properties: {}, content: [{ type: "internal_link", targetNoteId: "x", targetNoteTitle: "Vilões" }] },
    ]);
    expect(s().activeNote?.title).toBe("Mapa");
    expect(s().notes[0]).toMatchObject({ title: "Mapa", snippet: "Vilões" });
    expect(s().notes[1]).toMatchObject({ title: "b" });

    s().updateActiveNoteBlocks([{ id: "blk_3", type: "paragraph", properties: {}, content: "🐉".repeat(150) + "\n\n fim" }]);
    expect(Array.from(s().notes[0].snippet!)).toHaveLength(140);
  });

  it("replacing the open note from outside raises the epoch; another note is ignored", () => {
    useAppStore.setState({ notes: [meta("a")], activeNoteId: "a", activeNote: note("a"), saveStatus: "error" });
    s().replaceActiveNoteContent(note("b"));
    expect(s().activeNoteContentEpoch).toBe(0);
    s().replaceActiveNoteContent(note("a", { title: "Novo", blocks: [{ id: "blk_1", type: "divider", content: "" }] }));
    expect(s().activeNoteContentEpoch).toBe(1);
    expect(s().saveStatus).toBe("saved");
    expect(s().notes[0]).not.toHaveProperty("blocks");
    expect(s().notes[0].title).toBe("Novo");
  });

  it("metadata of the open note keeps its body; detaching a notebook clears it everywhere", () => {
    const open = note("a", { notebookId: "nb", blocks: [{ id: "blk_1", type: "divider", content: "" }] });
    useAppStore.setState({ notes: [meta("a", { notebookId: "nb" }), meta("b", { notebookId: "nb2" })], activeNoteId: "a", activeNote: open, activeNotebookId: "nb" });
    s().updateActiveNoteMetadata(meta("a", { notebookId: "nb", isFavorite: true }));
    expect(s().activeNote).toMatchObject({ isFavorite: true, blocks: open.blocks });
    s().detachNotesFromNotebook("nb");
    expect(s().notes.map((n) => n.notebookId)).toEqual([null, "nb2"]);
    expect([s().activeNote?.notebookId, s().activeNotebookId]).toEqual([null, null]);
  });
});
