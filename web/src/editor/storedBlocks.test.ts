import { getSchema } from "@tiptap/core";
import { EditorState } from "@tiptap/pm/state";
import { describe, expect, it, vi } from "vitest";
import { blocksToEditorDoc, editorDocToBlocks, type DocNode } from "../blocks/convert";
import { findNoteByTitle } from "../blocks/resolver";
import type { Block } from "../model/types";
import { noteEditorExtensions } from "./extensions";
import { docBlocks, prepareDocBlocks } from "./storedBlocks";

const schema = getSchema(noteEditorExtensions({ findNoteByTitle, onOpenLink: () => {}, onOpenNote: () => {} }));
const para = (id: string, text: string): Block => ({ id, type: "paragraph", properties: {}, content: [{ type: "text", text }] });
const docOf = (blocks: Block[]) => schema.nodeFromJSON(blocksToEditorDoc(blocks));

describe("a screen's document as stored blocks", () => {
  it("converts only what changed since the last save, and gives the same blocks as converting the whole document", () => {
    const stored: Block[] = [
      para("blk_1", "Sessão 1"),
      { id: "blk_2", type: "bullet_list_item", properties: {}, content: [{ type: "text", text: "espada" }] },
      { id: "blk_3", type: "bullet_list_item", properties: { indent: 1 }, content: [{ type: "text", text: "escudo" }] },
      para("blk_4", "Sessão 2"),
    ];
    const doc = docOf(stored);
    const first = docBlocks(doc);
    expect(first).toEqual(stored);

    // Typing at the end of the last paragraph: a new last node, the others shared with the document before.
    const typed = EditorState.create({ doc }).tr.insertText("!", doc.content.size - 1).doc;
    const second = docBlocks(typed);
    expect(second).toEqual(editorDocToBlocks(typed.toJSON() as DocNode));
    expect(second[3]).toEqual(para("blk_4", "Sessão 2!"));
    expect(second.slice(0, 3).every((block, i) => block === first[i])).toBe(true);
    expect(first[3]).toEqual(para("blk_4", "Sessão 2"));
  });

  it("gives a block whose id an earlier one took a fresh id, on every save, without changing the kept one", () => {
    const doc = docOf([para("blk_1", "a"), para("blk_1", "b")]);
    for (let save = 0; save < 2; save++) {
      const [first, second] = docBlocks(doc);
      expect(first).toEqual(para("blk_1", "a"));
      expect(second.id).not.toBe("blk_1");
      expect(second.content).toEqual([{ type: "text", text: "b" }]);
    }
    // The same node twice in one document.
    const node = schema.nodeFromJSON(blocksToEditorDoc([para("blk_9", "c")])).firstChild!;
    const twice = schema.topNodeType.create(null, [node, node]);
    const [a, b] = docBlocks(twice);
    expect(a.id).toBe("blk_9");
    expect(b.id).not.toBe("blk_9");
    expect(docBlocks(twice)[0].id).toBe("blk_9");
  });

  it("has a note just opened converted between other work, so its first save converts nothing", () => {
    vi.useFakeTimers();
    try {
      const doc = docOf(Array.from({ length: 3000 }, (_, i) => para(`blk_${i}`, `Cena ${i}`)));
      prepareDocBlocks(() => doc);
      vi.runAllTimers();
      const spies: ReturnType<typeof vi.spyOn>[] = [];
      doc.forEach((node) => spies.push(vi.spyOn(node, "toJSON")));
      expect(docBlocks(doc)).toHaveLength(3000);
      expect(spies.filter((s) => s.mock.calls.length > 0)).toHaveLength(0);
    } finally {
      vi.useRealTimers();
    }
  });
});
