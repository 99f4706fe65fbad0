import type { Block } from "../model/types";

const TAG = /<[^>]*>/g;
const LINK_MARK = /🔗\s*/gu;

export function blockPlainText(block: Pick<Block, "content">): string {
  const content = block.content;
  if (typeof content === "string") return content.replace(TAG, "").replace(LINK_MARK, "");
  if (!Array.isArray(content)) return "";
  let text = "";
  for (const item of content) {
    if (!item || typeof item !== "object") continue;
    if (item.type === "text") text += typeof item.text === "string" ? item.text : "";
    else if (item.type === "internal_link") text += item.displayText || item.targetNoteTitle || "";
  }
  return text;
}

export function blocksPlainText(blocks: Pick<Block, "content">[]): string {
  return blocks.map(blockPlainText).join(" ");
}

const SNIPPET_POINTS = 140;

/** The list entry's snippet right after an edit, before the native side computes its own. */
export function optimisticSnippet(blocks: Pick<Block, "content">[]): string {
  for (const block of blocks) {
    const text = blockPlainText(block).replace(/\s+/gu, " ").trim();
    if (text !== "") return Array.from(text).slice(0, SNIPPET_POINTS).join("");
  }
  return "";
}
