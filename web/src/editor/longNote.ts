import { Extension } from "@tiptap/core";
import type { EditorState } from "@tiptap/pm/state";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";

/** From this many top-level blocks on, a note counts as long. */
export const LONG_NOTE_BLOCKS = 150;

const isLong = (state: EditorState) => state.doc.childCount >= LONG_NOTE_BLOCKS;

// The blocks holding the selection's two ends are always laid out: the
// browser places the caret and reads positions there, and it does not in a
// block it skipped.
function caretBlocks(state: EditorState): DecorationSet {
  const { doc, selection } = state;
  const decorations: Decoration[] = [];
  const seen = new Set<number>();
  for (const $pos of [selection.$anchor, selection.$head]) {
    if ($pos.depth === 0) continue;
    const start = $pos.before(1);
    if (seen.has(start)) continue;
    seen.add(start);
    decorations.push(Decoration.node(start, start + $pos.node(1).nodeSize, { class: "is-at-caret" }));
  }
  return DecorationSet.create(doc, decorations);
}

/**
 * Marks the editor of a long note, so its style sheet lets the browser skip
 * laying out and painting the blocks far from the view (they stay in the
 * document: selection, search in page, copy and the caret reach them as
 * before). Short notes are drawn as they always were.
 */
export const LongNoteLayout = Extension.create({
  name: "longNoteLayout",
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey("longNoteLayout"),
        props: {
          attributes: (state): Record<string, string> => (isLong(state) ? { class: "is-long-note" } : {}),
          decorations: (state) => (isLong(state) ? caretBlocks(state) : null),
        },
      }),
    ];
  },
});
