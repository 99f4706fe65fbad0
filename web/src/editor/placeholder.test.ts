import { Editor } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import { afterEach, describe, expect, it } from "vitest";
import { findNoteByTitle } from "../blocks/resolver";
import { PLACEHOLDER, noteEditorExtensions } from "./extensions";

let editor: Editor | null = null;
afterEach(() => {
  editor?.destroy();
  editor = null;
});

const para = (text?: string) => (text ? { type: "paragraph", content: [{ type: "text", text }] } : { type: "paragraph" });
const open = (content: object[]) => {
  editor = new Editor({ extensions: noteEditorExtensions({ findNoteByTitle, onOpenLink: () => {}, onOpenNote: () => {} }), content: { type: "doc", content } });
  return editor;
};
// Which top-level blocks carry which placeholder classes.
const marked = (e: Editor) =>
  [...e.view.dom.children].map((el, i) => [i, el.className, el.getAttribute("data-placeholder")] as const).filter(([, cls]) => cls.includes("is-empty"));

describe("note placeholder", () => {
  it("marks only the caret's empty block, and that block as the editor's when the note is empty", () => {
    const cases: { content: object[]; caret: (e: Editor) => number; want: [number, string][] }[] = [
      { content: [para()], caret: () => 1, want: [[0, "is-empty is-editor-empty"]] },
      { content: [para("Cena"), para(), para("Fim")], caret: (e) => e.state.doc.child(0).nodeSize + 1, want: [[1, "is-empty"]] },
      // The caret in a written block: no hint, even with empty blocks elsewhere.
      { content: [para(), para("Cena"), para()], caret: () => 4, want: [] },
      // The caret at the very end of a long note, in an empty last block.
      { content: [...Array.from({ length: 300 }, (_, i) => para(`Cena ${i}`)), para()], caret: (e) => e.state.doc.content.size - 1, want: [[300, "is-empty"]] },
    ];
    for (const { content, caret, want } of cases) {
      const e = open(content);
      e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, caret(e))));
      expect(marked(e)).toEqual(want.map(([i, cls]) => [i, cls, PLACEHOLDER]));
      e.destroy();
      editor = null;
    }
  });

  it("follows the caret and the typing, and shows nothing when the note cannot be edited", () => {
    const e = open([para("Cena"), para()]);
    const second = e.state.doc.child(0).nodeSize + 1;
    e.view.dispatch(e.state.tr.setSelection(TextSelection.create(e.state.doc, second)));
    expect(marked(e).map(([i]) => i)).toEqual([1]);
    e.view.dispatch(e.state.tr.insertText("x", second));
    expect(marked(e)).toEqual([]);
    e.view.dispatch(e.state.tr.delete(second, second + 1));
    expect(marked(e).map(([i]) => i)).toEqual([1]);
    e.setEditable(false);
    expect(marked(e)).toEqual([]);
  });
});
