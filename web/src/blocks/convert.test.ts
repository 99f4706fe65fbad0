import { describe, expect, it } from "vitest";
import type { Block, InlineContent } from "../model/types";
import { blocksToEditorDoc, editorDocToBlocks, type DocNode } from "./convert";
import { resolverFromNotes } from "./resolver";
import { isBlockId } from "./vocabulary";

const NOTE_ID = "0b6f0c5e-4a4f-4b7e-9a47-3c2d1e0f9a8b";
const IMG = "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f.png";
const text = (t: string, marks?: InlineContent extends never ? never : { type: string; attrs?: Record<string, unknown> }[]): InlineContent =>
  marks ? { type: "text", text: t, marks } : { type: "text", text: t };
const block = (id: string, type: string, properties: Record<string, unknown>, content: Block["content"]): Block => ({ id, type, properties, content });
const roundTrip = (blocks: Block[], notes = resolverFromNotes([])) => editorDocToBlocks(blocksToEditorDoc(blocks, notes));

describe("block round trip", () => {
  it("keeps every block type, property and formatting key", () => {
    const blocks: Block[] = [
      block("blk_p", "paragraph", { align: "center", lineHeight: 1.5, indentLevel: 3 }, [text("Olá")]),
      block("blk_h", "heading", { level: 2, align: "justify", lineHeight: 2, indentLevel: 1 }, [text("Título")]),
      block("blk_b1", "bullet_list_item", {}, [text("um")]),
      block("blk_b2", "bullet_list_item", { indent: 1 }, [text("dois")]),
      block("blk_o1", "ordered_list_item", { order: 3 }, [text("três")]),
      block("blk_o2", "ordered_list_item", { order: 4 }, [text("quatro")]),
      block("blk_t1", "task_item", { checked: true }, [text("feito")]),
      block("blk_t2", "task_item", { checked: false, indent: 1 }, [text("a fazer")]),
      block("blk_c", "code_block", { language: "ts" }, [text("const a = [[x]];\nreturn a;")]),
      block("blk_q", "blockquote", {}, [text("citação")]),
      block("blk_k", "callout", { variant: "warning" }, [text("cuidado")]),
      block("blk_d", "divider", {}, ""),
      block("blk_i", "image", { file: IMG, width: 40, alt: "mapa" }, ""),
      block("blk_tb", "table", { rows: 2 }, [text("a | b")]),
      block("blk_tr", "table_row", {}, "<td>x</td>"),
      block("blk_tc", "table_cell", {}, [text("célula")]),
    ];
    expect(roundTrip(blocks)).toEqual(blocks);
  });

  it("keeps every mark in the stored order, link marks included", () => {
    const marks = [
      { type: "bold" },
      { type: "italic" },
      { type: "strike" },
      { type: "link", attrs: { href: "https://exemplo.com", title: "x" } },
      { type: "internal_link", attrs: { noteId: NOTE_ID } },
      { type: "underline" },
      { type: "superscript" },
      { type: "text_color", attrs: { color: "#e05a47" } },
      { type: "highlight", attrs: { color: "#fff27a" } },
      { type: "font", attrs: { family: "georgia" } },
      { type: "font_size", attrs: { size: 18 } },
    ];
    const shuffled = [...marks].reverse();
    const blocks = [block("blk_1", "paragraph", {}, [text("tudo", shuffled), text(" "), text("c", [{ type: "code" }, { type: "subscript" }])])];
    expect(roundTrip(blocks)[0].content).toEqual([text("tudo", marks), text(" "), text("c", [{ type: "code" }, { type: "subscript" }])]);
  });

  it.each([
    ["an unsafe link address is dropped, the mark kept", { type: "link", attrs: { href: "javascript:alert(1)" } }, { type: "link" }],
    ["a mail link is kept", { type: "link", attrs: { href: "mailto:a@b.c" } }, { type: "link", attrs: { href: "mailto:a@b.c" } }],
    ["an upper-case colour is lower-cased", { type: "text_color", attrs: { color: "#FF00AA" } }, { type: "text_color", attrs: { color: "#ff00aa" } }],
    ["a five-digit colour is dropped", { type: "highlight", attrs: { color: "#fff27" } }, null],
    ["an unknown font is dropped", { type: "font", attrs: { family: "comic" } }, null],
    ["a size out of range is dropped", { type: "font_size", attrs: { size: 73 } }, null],
  ])("%s", (_, mark, expected) => {
    const [out] = roundTrip([block("blk_1", "paragraph", {}, [text("x", [mark])])]);
    expect(out.content).toEqual([expected ? text("x", [expected]) : text("x")]);
  });

  it("an empty list loads as one empty paragraph and saves as one paragraph with empty content", () => {
    const doc = blocksToEditorDoc([]);
    expect(doc.content).toEqual([{ type: "paragraph" }]);
    const [only] = editorDocToBlocks(doc);
    expect([only.type, only.content, isBlockId(only.id)]).toEqual(["paragraph", [], true]);
  });

  it("nests list items at most one level deeper and renumbers ordered items from the first", () => {
    const out = roundTrip([
      block("blk_1", "bullet_list_item", { indent: 0 }, [text("a")]),
      block("blk_2", "bullet_list_item", { indent: 3 }, [text("b")]),
      block("blk_3", "paragraph", {}, [text("fim")]),
      block("blk_4", "bullet_list_item", { indent: 1 }, [text("c")]),
      block("blk_5", "ordered_list_item", { order: 5 }, [text("x")]),
      block("blk_6", "ordered_list_item", { order: 9 }, [text("y")]),
      block("blk_7", "ordered_list_item", { order: 2 }, [text("z")]),
    ]);
    expect(out.map((b) => [b.id, b.properties])).toEqual([
      ["blk_1", {}],
      ["blk_2", { indent: 1 }],
      ["blk_3", {}],
      ["blk_4", {}],
      ["blk_5", { order: 5 }],
      ["blk_6", { order: 6 }],
      ["blk_7", { order: 7 }],
    ]);
  });

  it("resolves wiki-link text to notes, keeping pending links and code as text", () => {
    const notes = resolverFromNotes([{ id: NOTE_ID, title: "Mapa", isTrashed: false }]);
    const blocks = [
      block("blk_1", "paragraph", {}, [text("veja [[mapa|o mapa]] e [[Nada]]")]),
      block("blk_2", "paragraph", {}, [text("[[mapa]]", [{ type: "code" }])]),
    ];
    expect(roundTrip(blocks, notes).map((b) => b.content)).toEqual([
      [text("veja "), { type: "internal_link", targetNoteId: NOTE_ID, targetNoteTitle: "Mapa", displayText: "o mapa" }, text(" e [[Nada]]")],
      [text("[[mapa]]", [{ type: "code" }])],
    ]);
    expect(roundTrip([blocks[0]])[0].content).toEqual([text("veja [[mapa|o mapa]] e [[Nada]]")]);
  });

  it("shows a link with the note's current title and saves the shown text only when it differs", () => {
    const notes = resolverFromNotes([{ id: NOTE_ID, title: "Novo nome", isTrashed: false }]);
    const link: InlineContent = { type: "internal_link", targetNoteId: NOTE_ID, targetNoteTitle: "Antigo" };
    const doc = blocksToEditorDoc([block("blk_1", "paragraph", {}, [link])], notes);
    expect(doc.content![0].content).toEqual([{ type: "internalLink", attrs: { noteId: NOTE_ID, title: "Novo nome", displayText: "Novo nome" } }]);
    expect(editorDocToBlocks(doc)[0].content).toEqual([{ type: "internal_link", targetNoteId: NOTE_ID, targetNoteTitle: "Novo nome" }]);
  });

  it("reads text content as HTML with marks, chips and breaks", () => {
    const notes = resolverFromNotes([{ id: NOTE_ID, title: "Dragão", isTrashed: false }]);
    const html = `<b>forte <i>e</i></b><br>fim <span class="wikilink-chip" data-title="dragão">🔗 dragão</span>`;
    expect(roundTrip([block("blk_1", "paragraph", {}, html)], notes)[0].content).toEqual([
      text("forte ", [{ type: "bold" }]),
      text("e", [{ type: "bold" }, { type: "italic" }]),
      text("\nfim "),
      { type: "internal_link", targetNoteId: NOTE_ID, targetNoteTitle: "Dragão" },
    ]);
  });

  it("merges a line break between equal marks into separate items as the marks differ", () => {
    const bold = [{ type: "bold" }];
    const doc: DocNode = {
      type: "doc",
      content: [{ type: "paragraph", content: [{ type: "text", text: "a", marks: bold }, { type: "hardBreak" }, { type: "text", text: "b", marks: bold }] }],
    };
    expect(editorDocToBlocks(doc)[0].content).toEqual([text("a", bold), text("\n"), text("b", bold)]);
  });

  it.each([
    [{ file: IMG }, { file: IMG }],
    [{ file: IMG, width: 100 }, { file: IMG }],
    [{ file: IMG, width: 33.5 }, { file: IMG }],
    [{ file: IMG, alt: "  " }, { file: IMG }],
  ])("image %j saves as %j", (props, expected) => {
    expect(roundTrip([block("blk_1", "image", props, "")])[0].properties).toEqual(expected);
  });

  it("carries an image it cannot show unchanged and drops one without a reference", () => {
    const odd = block("blk_1", "image", { file: "foto.png", width: 50 }, "");
    expect(roundTrip([odd, block("blk_2", "image", {}, "")])).toEqual([odd]);
  });

  it("moves an image inside a list item after its top-level item and nested items", () => {
    const doc: DocNode = {
      type: "doc",
      content: [
        {
          type: "bulletList",
          content: [
            {
              type: "listItem",
              attrs: { blockId: "blk_a" },
              content: [
                { type: "paragraph", content: [{ type: "text", text: "a" }] },
                { type: "noteImage", attrs: { blockId: "blk_img", file: IMG, width: 100, alt: "" } },
                { type: "bulletList", content: [{ type: "listItem", attrs: { blockId: "blk_b" }, content: [{ type: "paragraph", content: [{ type: "text", text: "b" }] }] }] },
              ],
            },
          ],
        },
      ],
    };
    expect(editorDocToBlocks(doc).map((b) => b.id)).toEqual(["blk_a", "blk_b", "blk_img"]);
  });

  it("keeps a list inside a quote as marked lines of the quote", () => {
    const doc: DocNode = {
      type: "doc",
      content: [
        {
          type: "blockquote",
          attrs: { blockId: "blk_q", calloutVariant: null },
          content: [
            { type: "paragraph", content: [{ type: "text", text: "Regras:" }] },
            {
              type: "orderedList",
              attrs: { start: 1 },
              content: [
                { type: "listItem", content: [{ type: "paragraph", content: [{ type: "text", text: "rolar" }] }, { type: "taskList", content: [{ type: "taskItem", attrs: { checked: true }, content: [{ type: "paragraph", content: [{ type: "text", text: "d20" }] }] }] }] },
                { type: "listItem", content: [{ type: "paragraph", content: [{ type: "text", text: "somar" }] }] },
              ],
            },
          ],
        },
      ],
    };
    expect(editorDocToBlocks(doc)[0]).toEqual(block("blk_q", "blockquote", {}, [text("Regras:\n1. rolar\n  [x] d20\n2. somar")]));
  });

  it("gives the second of two nodes with the same id a new one; callouts default to info", () => {
    const doc = blocksToEditorDoc([block("blk_1", "callout", {}, [text("a")]), block("blk_1", "paragraph", {}, [text("b")])]);
    const [first, second] = editorDocToBlocks(doc);
    expect(first).toEqual(block("blk_1", "callout", { variant: "info" }, [text("a")]));
    expect(second.id).not.toBe("blk_1");
    expect(isBlockId(second.id)).toBe(true);
  });
});
