import { Extension } from "@tiptap/core";
import { Plugin, PluginKey } from "@tiptap/pm/state";

/** From this many top-level blocks on, a note counts as long. */
export const LONG_NOTE_BLOCKS = 150;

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
          attributes: (state): Record<string, string> =>
            state.doc.childCount >= LONG_NOTE_BLOCKS ? { class: "is-long-note" } : {},
        },
      }),
    ];
  },
});
