import { Editor } from "@tiptap/core";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { blocksToEditorDoc, editorDocToBlocks, type DocNode } from "../blocks/convert";
import { findNoteByTitle } from "../blocks/resolver";
import { toNote, toNoteMetadata } from "../model/mappers";
import type { DataAdapter } from "../model/types";
import { findLinkItems } from "../editor/behaviours";
import { noteEditorExtensions } from "../editor/extensions";
import { resetAppStore, useAppStore } from "../store/appStore";
import { openWikiLink } from "./linkActions";

const NEW_ID = "5e0c3f4a-1b2c-4d5e-8f90-a1b2c3d4e5f6";
let editor: Editor;

beforeEach(() => {
  resetAppStore();
  const open = toNote({ id: "n1", title: "Aqui", notebookId: "nb1" });
  useAppStore.setState({ activeWorkspaceId: "w", activeNoteId: "n1", activeNote: open, notes: [toNoteMetadata(open)] });
  editor = new Editor({
    extensions: noteEditorExtensions({ findNoteByTitle, onOpenLink: () => {}, onOpenNote: () => {} }),
    content: blocksToEditorDoc([{ id: "blk_1", type: "paragraph", properties: {}, content: [{ type: "text", text: "ver [[Dragão|o dragão]]" }] }]),
  });
});
afterEach(() => editor.destroy());

describe("opening a wiki link", () => {
  it("creates the missing note in the open note's notebook, links the text to it and opens it", async () => {
    const createNote = vi.fn(async () => toNoteMetadata({ id: NEW_ID, title: "Dragão", notebookId: "nb1" }));
    const adapter = {
      createNote,
      getNotes: async () => [toNoteMetadata({ id: "n1", title: "Aqui" }), toNoteMetadata({ id: NEW_ID, title: "Dragão" })],
      getNotebooks: async () => [],
    } as unknown as DataAdapter;
    const [item] = findLinkItems(editor.state.doc);
    await expect(openWikiLink(adapter, editor, item)).resolves.toBe(NEW_ID);
    expect(createNote).toHaveBeenCalledWith("w", { title: "Dragão", notebookId: "nb1" });
    expect(editorDocToBlocks(editor.getJSON() as DocNode)[0].content).toEqual([
      { type: "text", text: "ver " },
      { type: "internal_link", targetNoteId: NEW_ID, targetNoteTitle: "Dragão", displayText: "o dragão" },
    ]);
    expect(useAppStore.getState().activeNoteId).toBe(NEW_ID);
  });
});
