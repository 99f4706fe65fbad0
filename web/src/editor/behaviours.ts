import { Extension } from "@tiptap/core";
import type { Node as PMNode } from "@tiptap/pm/model";
import { Plugin, PluginKey, TextSelection, type EditorState } from "@tiptap/pm/state";
import { Decoration, DecorationSet } from "@tiptap/pm/view";
import type { NoteRef } from "../blocks/resolver";

type FindNote = (title: string) => NoteRef | undefined;

/** Enter at the very end of a heading continues with a plain paragraph. */
export const EnterOnHeading = Extension.create({
  name: "enterOnHeading",
  addKeyboardShortcuts() {
    return {
      Enter: ({ editor }) => {
        const { selection } = editor.state;
        const { $from, empty } = selection;
        if (!empty || $from.parent.type.name !== "heading" || $from.parentOffset !== $from.parent.content.size) return false;
        const split = editor.commands.splitBlock({ keepMarks: false });
        if (split && editor.state.selection.$from.parent.type.name !== "paragraph") editor.commands.setNode("paragraph");
        return split;
      },
    };
  },
});

const CLOSERS: Record<string, string> = { "[": "]", "(": ")", "{": "}" };

export const BracketWrap = Extension.create<{ findNoteByTitle: FindNote }>({
  name: "bracketWrap",
  addOptions: () => ({ findNoteByTitle: () => undefined }),
  addProseMirrorPlugins() {
    const find = () => this.options.findNoteByTitle;
    return [
      new Plugin({
        key: new PluginKey("bracketWrap"),
        props: {
          handleTextInput: (view, from, to, text) => {
            const closer = CLOSERS[text];
            const { state } = view;
            const { $from, $to, empty } = state.selection;
            if (!closer || empty || from === to) return false;
            if ($from.parent !== $to.parent || !$from.parent.isTextblock || $from.parent.type.name === "codeBlock") return false;
            const code = state.schema.marks.code;
            if (code && state.doc.rangeHasMark(from, to, code)) return false;
            const before = state.doc.textBetween(Math.max($from.start(), from - 1), from, "\0", "\0");
            const after = state.doc.textBetween(to, Math.min($from.end(), to + 1), "\0", "\0");
            let onlyText = true;
            state.doc.nodesBetween(from, to, (n) => {
              if (n.isInline && !n.isText) onlyText = false;
            });
            const selected = state.doc.textBetween(from, to, "\0", "\0").trim();
            const note = text === "[" && before === "[" && after === "]" && onlyText && selected ? find()(selected) : undefined;
            const tr = state.tr;
            if (note && state.schema.nodes.internalLink) {
              const link = state.schema.nodes.internalLink.create({ noteId: note.id, title: note.title, displayText: note.title });
              tr.replaceWith(from - 1, to + 1, link);
              tr.setSelection(TextSelection.create(tr.doc, from - 1 + link.nodeSize));
            } else {
              tr.insertText(closer, to);
              tr.insertText(text, from);
              tr.setSelection(TextSelection.create(tr.doc, from + 1, to + 1));
            }
            view.dispatch(tr);
            return true;
          },
        },
      }),
    ];
  },
});

export interface PendingLinkItem {
  kind: "text" | "node";
  from: number;
  to: number;
  title: string;
  alias?: string;
}

export const PENDING_LINK_REFRESH = "pendingLink:refresh";
const TEXT_LINK = /\[\[([^[\]\n|]+)(?:\|([^[\]\n]+))?\]\]/g;

export function findLinkItems(doc: PMNode): PendingLinkItem[] {
  const items: PendingLinkItem[] = [];
  doc.descendants((node, pos, parent) => {
    if (node.isText) {
      if (parent?.type.name === "codeBlock" || node.marks.some((m) => m.type.name === "code")) return false;
      for (const m of (node.text ?? "").matchAll(TEXT_LINK)) {
        const title = m[1].trim();
        if (!title) continue;
        const alias = m[2]?.trim() || undefined;
        items.push({ kind: "text", from: pos + m.index!, to: pos + m.index! + m[0].length, title, alias });
      }
      return false;
    }
    if (node.type.name === "internalLink" && !node.attrs.noteId) {
      const title = String(node.attrs.title || node.attrs.displayText || "").trim();
      if (title) {
        const display = String(node.attrs.displayText ?? "").trim();
        items.push({ kind: "node", from: pos, to: pos + node.nodeSize, title, alias: display && display !== title ? display : undefined });
      }
    }
    return true;
  });
  return items;
}

function decorate(state: EditorState, find: FindNote): DecorationSet {
  const decorations: Decoration[] = [];
  for (const item of findLinkItems(state.doc)) {
    if (item.kind !== "text") continue;
    const found = find(item.title);
    const shown = item.alias ?? item.title;
    decorations.push(Decoration.inline(item.from, item.from + 2, { class: "wikilink-bracket" }));
    decorations.push(
      Decoration.inline(item.from + 2, item.to - 2, {
        class: found ? "wikilink-text" : "wikilink-text wikilink-pending",
        "data-pending-link": item.title,
        title: found ? `Abrir nota: ${item.title}` : `Clique para criar a nota “${item.title}”`,
        "aria-label": found ? `Link para ${shown}` : `Link para a nota ainda não criada ${shown}`,
      }),
    );
    decorations.push(Decoration.inline(item.to - 2, item.to, { class: "wikilink-bracket" }));
  }
  return DecorationSet.create(state.doc, decorations);
}

const pendingLinkKey = new PluginKey<DecorationSet>("pendingLink");

export const PendingLink = Extension.create<{
  findNoteByTitle: FindNote;
  onOpen: (item: PendingLinkItem) => void;
  onOpenNote: (noteId: string) => void;
}>({
  name: "pendingLink",
  addOptions: () => ({ findNoteByTitle: () => undefined, onOpen: () => {}, onOpenNote: () => {} }),
  addProseMirrorPlugins() {
    const options = this.options;
    return [
      new Plugin<DecorationSet>({
        key: pendingLinkKey,
        state: {
          init: (_, state) => decorate(state, options.findNoteByTitle),
          apply: (tr, old, _oldState, state) =>
            tr.docChanged || tr.getMeta(PENDING_LINK_REFRESH) ? decorate(state, options.findNoteByTitle) : old.map(tr.mapping, tr.doc),
        },
        props: {
          decorations: (state) => pendingLinkKey.getState(state),
          handleClickOn: (_view, _pos, node, _nodePos, event) => {
            if (event.button !== 0 || event.shiftKey) return false;
            if (node.type.name !== "internalLink" || !node.attrs.noteId) return false;
            event.preventDefault();
            options.onOpenNote(String(node.attrs.noteId));
            return true;
          },
          handleClick: (view, pos, event) => {
            if (event.button !== 0 || event.shiftKey) return false;
            const item = findLinkItems(view.state.doc).find((i) =>
              i.kind === "text" ? pos >= i.from + 2 && pos <= i.to - 2 : pos >= i.from && pos <= i.to,
            );
            if (!item) return false;
            event.preventDefault();
            options.onOpen(item);
            return true;
          },
        },
      }),
    ];
  },
});
