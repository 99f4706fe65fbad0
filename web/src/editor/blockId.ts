import { Extension } from "@tiptap/core";
import { Fragment, Slice, type Node as PMNode } from "@tiptap/pm/model";
import { Plugin, PluginKey, type Transaction } from "@tiptap/pm/state";
import { AddMarkStep, RemoveMarkStep, ReplaceStep, type Step } from "@tiptap/pm/transform";
import { isBlockId, newBlockId } from "../blocks/vocabulary";

export const BLOCK_ID_TYPES = ["paragraph", "heading", "codeBlock", "blockquote", "horizontalRule", "listItem", "taskItem", "noteImage", "readOnlyBlock"];
const TOP_LEVEL = new Set(["paragraph", "heading", "codeBlock", "blockquote", "horizontalRule", "noteImage", "readOnlyBlock"]);
const ITEMS = new Set(["listItem", "taskItem"]);

/**
 * Pasted and dropped blocks never reuse an identifier: each block the
 * uniqueness walk checks gets a fresh one here, every other node none. Giving
 * them here, rather than in the walk, keeps a paste of thousands of blocks one
 * step.
 */
function freshIds(fragment: Fragment, top: boolean): Fragment {
  const nodes: PMNode[] = [];
  fragment.forEach((node) => {
    if (node.isText) {
      nodes.push(node);
      return;
    }
    let attrs = node.attrs;
    if ("blockId" in node.attrs) {
      const checked = ITEMS.has(node.type.name) || (top && TOP_LEVEL.has(node.type.name));
      attrs = { ...node.attrs, blockId: checked ? newBlockId() : null };
    }
    nodes.push(node.type.create(attrs, freshIds(node.content, false), node.marks));
  });
  return Fragment.fromArray(nodes);
}

/** Typing and marking inside one text block can neither add nor copy a block. */
function keepsBlocks(step: Step, before: PMNode): boolean {
  if (step instanceof AddMarkStep || step instanceof RemoveMarkStep) return true;
  if (!(step instanceof ReplaceStep)) return false;
  const { slice, from, to } = step as ReplaceStep & { from: number; to: number };
  if (slice.openStart !== 0 || slice.openEnd !== 0) return false;
  let inline = true;
  slice.content.forEach((node) => {
    if (!node.isInline) inline = false;
  });
  if (!inline) return false;
  const $from = before.resolve(from);
  return $from.parent.isTextblock && to <= $from.end();
}

function structureChanged(transactions: readonly Transaction[]): boolean {
  return transactions.some((t) => t.steps.some((step, i) => !keepsBlocks(step, t.docs[i])));
}

/** Every block keeps a stable, unique identifier; pasted blocks never reuse one. */
export const BlockId = Extension.create({
  name: "blockId",

  addGlobalAttributes() {
    return [
      {
        types: BLOCK_ID_TYPES,
        attributes: {
          blockId: {
            default: null,
            keepOnSplit: false,
            parseHTML: (el) => el.getAttribute("data-block-id"),
            renderHTML: (attrs) => (attrs.blockId ? { "data-block-id": attrs.blockId } : {}),
          },
        },
      },
      {
        types: ["blockquote"],
        attributes: {
          calloutVariant: {
            default: null,
            parseHTML: (el) => el.getAttribute("data-callout"),
            renderHTML: (attrs) => (attrs.calloutVariant ? { "data-callout": attrs.calloutVariant } : {}),
          },
        },
      },
    ];
  },

  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey("blockIdUniqueness"),
        props: {
          transformPasted: (slice) => new Slice(freshIds(slice.content, true), slice.openStart, slice.openEnd),
        },
        appendTransaction: (transactions, _old, state) => {
          if (!transactions.some((t) => t.docChanged) || !structureChanged(transactions)) return null;
          const seen = new Set<string>();
          const tr = state.tr;
          let changed = false;
          state.doc.descendants((node, pos, parent) => {
            const checked = ITEMS.has(node.type.name) || (parent === state.doc && TOP_LEVEL.has(node.type.name));
            if (!checked) return true;
            const id = node.attrs.blockId;
            if (isBlockId(id) && !seen.has(id)) {
              seen.add(id);
            } else {
              let fresh = newBlockId();
              while (seen.has(fresh)) fresh = newBlockId();
              seen.add(fresh);
              // An attribute step maps no position, so a paste of many blocks stays one cheap change.
              tr.setNodeAttribute(pos, "blockId", fresh);
              changed = true;
            }
            return true;
          });
          if (!changed) return null;
          tr.setMeta("addToHistory", false);
          return tr;
        },
      }),
    ];
  },
});
