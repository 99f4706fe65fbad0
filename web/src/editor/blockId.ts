import { Extension } from "@tiptap/core";
import { Fragment, Slice, type Node as PMNode } from "@tiptap/pm/model";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import { isBlockId, newBlockId } from "../blocks/vocabulary";

export const BLOCK_ID_TYPES = ["paragraph", "heading", "codeBlock", "blockquote", "horizontalRule", "listItem", "taskItem", "noteImage", "readOnlyBlock"];
const TOP_LEVEL = new Set(["paragraph", "heading", "codeBlock", "blockquote", "horizontalRule", "noteImage", "readOnlyBlock"]);
const ITEMS = new Set(["listItem", "taskItem"]);

function clearIds(fragment: Fragment): Fragment {
  const nodes: PMNode[] = [];
  fragment.forEach((node) => {
    if (node.isText) {
      nodes.push(node);
      return;
    }
    const attrs = "blockId" in node.attrs ? { ...node.attrs, blockId: null } : node.attrs;
    nodes.push(node.type.create(attrs, clearIds(node.content), node.marks));
  });
  return Fragment.fromArray(nodes);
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
          transformPasted: (slice) => new Slice(clearIds(slice.content), slice.openStart, slice.openEnd),
        },
        appendTransaction: (transactions, _old, state) => {
          if (!transactions.some((t) => t.docChanged)) return null;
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
              tr.setNodeMarkup(pos, undefined, { ...node.attrs, blockId: fresh });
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
