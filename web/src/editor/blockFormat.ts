import { Extension } from "@tiptap/core";
import { asIndentLevel, asLineHeight, isAlignment, MAX_INDENT } from "../blocks/vocabulary";

declare module "@tiptap/core" {
  interface Commands<ReturnType> {
    blockFormat: {
      setTextAlign: (alignment: string) => ReturnType;
      setLineHeight: (lineHeight: number | null) => ReturnType;
      changeIndent: (step: 1 | -1) => ReturnType;
    };
  }
}

const TYPES = ["paragraph", "heading"];

export const BlockFormat = Extension.create({
  name: "blockFormat",

  addGlobalAttributes() {
    return [
      {
        types: TYPES,
        attributes: {
          textAlign: {
            default: null,
            parseHTML: (el) => {
              const value = el.style.textAlign;
              return isAlignment(value) && value !== "left" ? value : null;
            },
            renderHTML: (attrs) => (attrs.textAlign && attrs.textAlign !== "left" ? { style: `text-align: ${attrs.textAlign}` } : {}),
          },
          lineHeight: {
            default: null,
            parseHTML: (el) => asLineHeight(el.style.lineHeight),
            renderHTML: (attrs) => (attrs.lineHeight ? { style: `line-height: ${attrs.lineHeight}` } : {}),
          },
          indentLevel: {
            default: 0,
            parseHTML: (el) => asIndentLevel(el.getAttribute("data-indent")),
            renderHTML: (attrs) =>
              attrs.indentLevel > 0 ? { "data-indent": attrs.indentLevel, style: `margin-left: ${attrs.indentLevel * 2}em` } : {},
          },
        },
      },
    ];
  },

  addCommands() {
    const update =
      (change: (attrs: Record<string, unknown>) => Record<string, unknown> | null) =>
      ({ tr, state, dispatch }: { tr: import("@tiptap/pm/state").Transaction; state: import("@tiptap/pm/state").EditorState; dispatch?: unknown }) => {
        let changed = false;
        const { from, to } = state.selection;
        state.doc.nodesBetween(from, to, (node, pos) => {
          if (!TYPES.includes(node.type.name)) return true;
          const next = change(node.attrs);
          if (next) {
            const merged = { ...node.attrs, ...next };
            if (Object.keys(next).some((k) => node.attrs[k] !== merged[k])) {
              if (dispatch) tr.setNodeMarkup(pos, undefined, merged);
              changed = true;
            }
          }
          return false;
        });
        return changed;
      };
    return {
      setTextAlign: (alignment) => update(() => ({ textAlign: isAlignment(alignment) && alignment !== "left" ? alignment : null })),
      setLineHeight: (lineHeight) => update(() => ({ lineHeight: asLineHeight(lineHeight) })),
      changeIndent: (step) =>
        update((attrs) => ({ indentLevel: Math.min(MAX_INDENT, Math.max(0, (Number(attrs.indentLevel) || 0) + step)) })),
    };
  },
});
