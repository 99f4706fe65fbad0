// The stored blocks of the editor's document, kept per top-level node. The
// editor's nodes never change (an edit makes new ones, sharing every untouched
// block), so a long note's save converts only the blocks typed in since the
// last one. The blocks kept here are shared by every save and never changed.
import type { Node as PMNode } from "@tiptap/pm/model";
import { topNodeToBlocks, withUniqueIds, type DocNode } from "../blocks/convert";
import type { Block } from "../model/types";

const convertedNodes = new WeakMap<PMNode, Block[]>();

function nodeBlocks(node: PMNode): Block[] {
  let blocks = convertedNodes.get(node);
  if (!blocks) {
    blocks = topNodeToBlocks(node.toJSON() as DocNode);
    convertedNodes.set(node, blocks);
  }
  return blocks;
}

/** The stored blocks of an editor's document. */
export function docBlocks(doc: PMNode): Block[] {
  const parts: Block[][] = [];
  doc.forEach((node) => parts.push(nodeBlocks(node)));
  return withUniqueIds(parts);
}

// A few milliseconds at a time, so a keystroke meanwhile waits no longer than that.
const SLICE_MS = 3;

/**
 * Converts the blocks of a document just opened a little at a time, between
 * other work, so the first save (the one made on leaving the note, often)
 * finds them done. Reads the document anew at every turn; the returned
 * function stops it.
 */
export function prepareDocBlocks(currentDoc: () => PMNode | null): () => void {
  let index = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const turn = () => {
    timer = null;
    const doc = currentDoc();
    if (!doc) return;
    const until = performance.now() + SLICE_MS;
    while (index < doc.childCount && performance.now() < until) nodeBlocks(doc.child(index++));
    if (index < doc.childCount) timer = setTimeout(turn, 0);
  };
  timer = setTimeout(turn, 0);
  return () => {
    if (timer) clearTimeout(timer);
  };
}
