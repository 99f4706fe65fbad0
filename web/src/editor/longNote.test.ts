import { Editor } from "@tiptap/core";
import { afterEach, describe, expect, it } from "vitest";
import { findNoteByTitle } from "../blocks/resolver";
import { noteEditorExtensions, previewExtensions } from "./extensions";
import { LONG_NOTE_BLOCKS } from "./longNote";

let editor: Editor | null = null;
afterEach(() => editor?.destroy());

const doc = (paragraphs: number) => ({
  type: "doc",
  content: Array.from({ length: paragraphs }, (_, i) => ({ type: "paragraph", content: [{ type: "text", text: `Cena ${i}` }] })),
});

describe("long note layout", () => {
  it("marks the editor once the note is long and unmarks it when it is short again, in the note and in a preview", () => {
    for (const extensions of [noteEditorExtensions({ findNoteByTitle, onOpenLink: () => {}, onOpenNote: () => {} }), previewExtensions()]) {
      editor = new Editor({ extensions, content: doc(LONG_NOTE_BLOCKS - 1) });
      const dom = editor.view.dom;
      expect(dom.classList.contains("is-long-note")).toBe(false);
      editor.commands.setContent(doc(LONG_NOTE_BLOCKS));
      expect(dom.classList.contains("is-long-note")).toBe(true);
      // The editor's own classes stay beside it.
      expect(dom.classList.contains("ProseMirror")).toBe(true);
      // The block at the caret is always drawn, wherever the caret goes.
      const drawn = () => [...dom.querySelectorAll(":scope > .is-at-caret")].map((p) => p.textContent);
      editor.commands.setTextSelection(editor.state.doc.content.size - 2);
      expect(drawn()).toEqual([`Cena ${LONG_NOTE_BLOCKS - 1}`]);
      editor.commands.setTextSelection({ from: 2, to: editor.state.doc.content.size - 2 });
      expect(drawn()).toEqual(["Cena 0", `Cena ${LONG_NOTE_BLOCKS - 1}`]);
      editor.commands.setContent(doc(3));
      expect(drawn()).toEqual([]);
      expect(dom.classList.contains("is-long-note")).toBe(false);
      editor.destroy();
      editor = null;
    }
  });
});
