import { Editor } from "@tiptap/core";
import { TextSelection } from "@tiptap/pm/state";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { blocksToEditorDoc, editorDocToBlocks, type DocNode } from "../blocks/convert";
import { findNoteByTitle } from "../blocks/resolver";
import type { Block, InlineContent } from "../model/types";
import { toNoteMetadata } from "../model/mappers";
import { resetAppStore, useAppStore } from "../store/appStore";
import { findLinkItems } from "./behaviours";
import { selectionText } from "./clipboard";
import { noteEditorExtensions } from "./extensions";

const NOTE_ID = "0b6f0c5e-4a4f-4b7e-9a47-3c2d1e0f9a8b";
const IMG = "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f.png";
const t = (text: string, marks?: { type: string; attrs?: Record<string, unknown> }[]): InlineContent => (marks ? { type: "text", text, marks } : { type: "text", text });
const b = (id: string, type: string, properties: Record<string, unknown>, content: Block["content"]): Block => ({ id, type, properties, content });

let editor: Editor;
function open(content: DocNode | string) {
  editor = new Editor({ extensions: noteEditorExtensions({ findNoteByTitle, onOpenLink: () => {}, onOpenNote: () => {} }), content });
  return editor;
}
const blocks = () => editorDocToBlocks(editor.getJSON() as DocNode);

beforeEach(() => {
  resetAppStore();
  useAppStore.setState({ notes: [toNoteMetadata({ id: NOTE_ID, title: "Goblin " })] });
});
afterEach(() => editor?.destroy());

describe("block editor", () => {
  it("carries every block type and mark through the editor unchanged", () => {
    const stored: Block[] = [
      b("blk_p", "paragraph", { align: "right", lineHeight: 1.15, indentLevel: 2 }, [
        t("a", [{ type: "bold" }, { type: "link", attrs: { href: "https://x.y" } }, { type: "underline" }, { type: "text_color", attrs: { color: "#4fb36b" } }]),
        t("b", [{ type: "internal_link", attrs: { k: 1 } }, { type: "superscript" }, { type: "highlight", attrs: { color: "#ffb3c7" } }, { type: "font", attrs: { family: "arial" } }, { type: "font_size", attrs: { size: 12 } }]),
        { type: "internal_link", targetNoteId: NOTE_ID, targetNoteTitle: "Goblin", displayText: "o goblin" },
      ]),
      b("blk_h", "heading", { level: 3 }, [t("H")]),
      b("blk_o", "ordered_list_item", { order: 2 }, [t("o")]),
      b("blk_t", "task_item", { checked: true, indent: 1 }, [t("t")]),
      b("blk_c", "code_block", { language: "js" }, [t("x\ny")]),
      b("blk_k", "callout", { variant: "tip" }, [t("k")]),
      b("blk_q", "blockquote", {}, [t("q")]),
      b("blk_d", "divider", {}, ""),
      b("blk_i", "image", { file: IMG, width: 50, alt: "a" }, ""),
      b("blk_tb", "table", { cols: 2 }, [t("célula")]),
    ];
    open(blocksToEditorDoc(stored));
    expect(blocks()).toEqual(stored);
  });

  it("gives a split paragraph's new half a new identifier", () => {
    open(blocksToEditorDoc([b("blk_a", "paragraph", {}, [t("antes depois")])]));
    editor.commands.setTextSelection(7);
    editor.commands.splitBlock();
    const [first, second] = blocks();
    expect(first.id).toBe("blk_a");
    expect(second.id).not.toBe("blk_a");
    expect(second.id).toMatch(/^blk_[0-9a-f]{32}$/);
  });

  it("Enter at the end of a heading gives a paragraph; in the middle two headings", () => {
    open(blocksToEditorDoc([b("blk_h", "heading", { level: 2 }, [t("Título")])]));
    editor.commands.setTextSelection(7);
    editor.commands.keyboardShortcut("Enter");
    expect(blocks().map((x) => x.type)).toEqual(["heading", "paragraph"]);
    editor.commands.setContent(blocksToEditorDoc([b("blk_h", "heading", { level: 2 }, [t("Título")])]));
    editor.commands.setTextSelection(3);
    editor.commands.keyboardShortcut("Enter");
    expect(blocks().map((x) => x.type)).toEqual(["heading", "heading"]);
  });

  it("keeps indent and line height within their values", () => {
    open(blocksToEditorDoc([b("blk_a", "paragraph", { indentLevel: 8 }, [t("x")])]));
    editor.commands.setTextSelection(2);
    editor.commands.changeIndent(1);
    expect(editor.commands.setLineHeight(1.25)).toBe(false);
    editor.commands.setLineHeight(2);
    editor.commands.setTextAlign("center");
    expect(blocks()[0].properties).toEqual({ indentLevel: 8, lineHeight: 2, align: "center" });
    editor.commands.setTextAlign("left");
    editor.commands.changeIndent(-1);
    expect(blocks()[0].properties).toEqual({ indentLevel: 7, lineHeight: 2 });
  });

  function typeOverSelection(from: number, to: number, char: string) {
    editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, from, to)));
    const handled = editor.view.someProp("handleTextInput", (f) => f(editor.view, from, to, char, () => editor.state.tr.insertText(char, from, to)));
    if (!handled) editor.view.dispatch(editor.state.tr.insertText(char, from, to));
  }

  it("typing [ twice over a word links a note of that title, else leaves a pending link", () => {
    open(blocksToEditorDoc([b("blk_a", "paragraph", {}, [t("um goblin aqui")])]));
    typeOverSelection(4, 10, "[");
    typeOverSelection(5, 11, "[");
    expect(blocks()[0].content).toEqual([t("um "), { type: "internal_link", targetNoteId: NOTE_ID, targetNoteTitle: "Goblin" }, t(" aqui")]);

    editor.commands.setContent(blocksToEditorDoc([b("blk_a", "paragraph", {}, [t("um orc")])]));
    typeOverSelection(4, 7, "[");
    typeOverSelection(5, 8, "[");
    expect(blocks()[0].content).toEqual([t("um [[orc]]")]);
    expect(findLinkItems(editor.state.doc)).toEqual([{ kind: "text", from: 4, to: 11, title: "orc", alias: undefined }]);
  });

  it("does not wrap a selection inside a code block", () => {
    open(blocksToEditorDoc([b("blk_c", "code_block", {}, [t("f(x)")])]));
    typeOverSelection(3, 4, "(");
    expect(blocks()[0].content).toEqual([t("f(()")]);
  });

  it("copies a selection as Markdown-like text", () => {
    open(
      blocksToEditorDoc([
        b("blk_a", "paragraph", {}, [t("forte", [{ type: "bold" }, { type: "underline" }])]),
        b("blk_b", "paragraph", {}, [t("dois")]),
        b("blk_c", "ordered_list_item", { order: 5 }, [t("cinco")]),
        b("blk_d", "ordered_list_item", { order: 6 }, [t("seis")]),
      ]),
    );
    const doc = editor.state.doc;
    expect(selectionText(doc.slice(0, doc.content.size))).toBe("**forte**\n\ndois\n\n1. cinco\n\n2. seis");
  });
});
