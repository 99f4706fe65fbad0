import { Extension } from "@tiptap/core";
import type { Node as PMNode } from "@tiptap/pm/model";
import { Plugin, PluginKey, TextSelection, type Transaction } from "@tiptap/pm/state";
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

/** The decorations of the wiki-link text of one text block (its content starting at `start`). */
function blockDecorations(block: PMNode, start: number, find: FindNote): Decoration[] {
  const decorations: Decoration[] = [];
  if (block.type.name === "codeBlock") return decorations;
  block.forEach((child, offset) => {
    if (!child.isText || child.marks.some((m) => m.type.name === "code")) return;
    const at = start + offset;
    for (const m of (child.text ?? "").matchAll(TEXT_LINK)) {
      const title = m[1].trim();
      if (!title) continue;
      const from = at + m.index!;
      const to = from + m[0].length;
      const found = find(title);
      const shown = m[2]?.trim() || title;
      decorations.push(Decoration.inline(from, from + 2, { class: "wikilink-bracket" }));
      decorations.push(
        Decoration.inline(from + 2, to - 2, {
          class: found ? "wikilink-text" : "wikilink-text wikilink-pending",
          "data-pending-link": title,
          title: found ? `Abrir nota: ${title}` : `Clique para criar a nota “${title}”`,
          "aria-label": found ? `Link para ${shown}` : `Link para a nota ainda não criada ${shown}`,
        }),
      );
      decorations.push(Decoration.inline(to - 2, to, { class: "wikilink-bracket" }));
    }
  });
  return decorations;
}

function decorate(doc: PMNode, find: FindNote): DecorationSet {
  const decorations: Decoration[] = [];
  doc.descendants((node, pos) => {
    if (!node.isTextblock) return true;
    decorations.push(...blockDecorations(node, pos + 1, find));
    return false;
  });
  return DecorationSet.create(doc, decorations);
}

/** Where a transaction changed the document, as ranges of the new document (mark changes included). */
function changedRanges(tr: Transaction): [number, number][] {
  const ranges: [number, number][] = [];
  tr.steps.forEach((step, i) => {
    const s = step as unknown as { from?: number; to?: number; pos?: number };
    const from = typeof s.from === "number" ? s.from : s.pos;
    const to = typeof s.to === "number" ? s.to : typeof s.pos === "number" ? s.pos + 1 : undefined;
    if (typeof from !== "number" || typeof to !== "number") return;
    const rest = tr.mapping.slice(i);
    ranges.push([rest.map(from, -1), rest.map(to, 1)]);
  });
  return ranges;
}

/** Only the text blocks a change touched are looked at again, so typing in a long note stays cheap. */
function redecorate(tr: Transaction, old: DecorationSet, find: FindNote): DecorationSet {
  const touched = new Map<number, PMNode>();
  const size = tr.doc.content.size;
  for (const [a, b] of changedRanges(tr)) {
    const from = Math.max(0, Math.min(a, b) - 1);
    const to = Math.min(size, Math.max(a, b) + 1);
    tr.doc.nodesBetween(from, to, (node, pos) => {
      if (!node.isTextblock) return true;
      touched.set(pos, node);
      return false;
    });
  }
  // A paste or a replaced document touches most blocks: drawing all again is then cheaper.
  if (touched.size > 64) return decorate(tr.doc, find);
  let set = old.map(tr.mapping, tr.doc);
  for (const [pos, node] of touched) {
    const start = pos + 1;
    const end = pos + node.nodeSize - 1;
    set = set.remove(set.find(start, end)).add(tr.doc, blockDecorations(node, start, find));
  }
  return set;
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
          init: (_, state) => decorate(state.doc, options.findNoteByTitle),
          apply: (tr, old) => {
            if (tr.getMeta(PENDING_LINK_REFRESH)) return decorate(tr.doc, options.findNoteByTitle);
            return tr.docChanged ? redecorate(tr, old, options.findNoteByTitle) : old;
          },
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
