import { Extension, isNodeEmpty } from "@tiptap/core";
import type { Node as PMNode, ResolvedPos } from "@tiptap/pm/model";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";

/**
 * Marks the empty top-level block holding the caret (and, in an empty note,
 * that block as the whole editor's) so the style sheet can show the hint
 * text. Decorations are drawn again on every transaction, so only the blocks
 * touching the caret are looked at: walking every block here made each
 * keystroke in a long note cost the whole note.
 */
export const NotePlaceholder = Extension.create<{ placeholder: string }>({
  name: "notePlaceholder",
  addOptions: () => ({ placeholder: "" }),
  addProseMirrorPlugins() {
    const editor = this.editor;
    const options = this.options;
    return [
      new Plugin({
        key: new PluginKey("notePlaceholder"),
        props: {
          decorations: ({ doc, selection }) => {
            if (!editor.isEditable) return null;
            const emptyDoc = isNodeEmpty(doc);
            const decorations: Decoration[] = [];
            for (const [node, pos] of blocksAt(doc, selection.$anchor)) {
              if (node.isLeaf || !isNodeEmpty(node)) continue;
              decorations.push(
                Decoration.node(pos, pos + node.nodeSize, {
                  class: emptyDoc ? "is-empty is-editor-empty" : "is-empty",
                  "data-placeholder": options.placeholder,
                }),
              );
            }
            return decorations.length ? DecorationSet.create(doc, decorations) : null;
          },
        },
      }),
    ];
  },
});

/** The top-level blocks whose range holds `pos`: one, or two when it sits on the border between them. */
function blocksAt(doc: PMNode, $pos: ResolvedPos): [PMNode, number][] {
  const found: [PMNode, number][] = [];
  const index = $pos.index(0);
  const offset = $pos.posAtIndex(index, 0);
  if (index > 0 && offset === $pos.pos) {
    found.push([doc.child(index - 1), offset - doc.child(index - 1).nodeSize]);
  }
  if (index < doc.childCount) found.push([doc.child(index), offset]);
  return found;
}
