import { Editor } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import { afterEach, describe, expect, it } from "vitest";
import { findNoteByTitle } from "../blocks/resolver";
import { noteEditorExtensions } from "../editor/extensions";
import { insertNoteImage } from "../editor/images";

const A = "0b5c8f1e-2c1d-4a8e-9f3b-1a2b3c4d5e6f.png";
const B = "1b5c8f1e-2c1d-4a8e-9f3b-1a2b3c4d5e6f.jpg";
let editor: Editor;

function make(html: string, cursor: (doc: Editor["state"]["doc"]) => number) {
  editor = new Editor({ extensions: noteEditorExtensions({ findNoteByTitle, onOpenLink: () => {}, onOpenNote: () => {} }), content: html });
  editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, cursor(editor.state.doc))));
}

const shape = () => {
  const out: string[] = [];
  editor.state.doc.forEach((n) => out.push(n.type.name === "noteImage" ? `img:${n.attrs.file.slice(0, 1)}` : `${n.type.name}:${n.textContent}`));
  return out;
};
const cursorBlock = () => editor.state.selection.$from.parent.textContent;

afterEach(() => editor?.destroy());

describe("inserting a picture", () => {
  it("at the end leaves an empty paragraph with the cursor in it; a second one follows the first", () => {
    make("<p>Texto</p>", (doc) => doc.content.size - 1);
    insertNoteImage(editor, { file: A, width: 100, alt: "" });
    expect(shape()).toEqual(["paragraph:Texto", "img:0", "paragraph:"]);
    expect(editor.state.selection.$from.index(0)).toBe(2);
    insertNoteImage(editor, { file: B, width: 100, alt: "" });
    expect(shape()).toEqual(["paragraph:Texto", "img:0", "img:1", "paragraph:"]);
  });
  it("before an existing paragraph puts the cursor at its start", () => {
    make("<p></p><p>Depois</p>", () => 1);
    insertNoteImage(editor, { file: A, width: 100, alt: "" });
    expect(shape()).toEqual(["img:0", "paragraph:Depois"]);
    expect(cursorBlock()).toBe("Depois");
    expect(editor.state.selection.$from.parentOffset).toBe(0);
  });
});
