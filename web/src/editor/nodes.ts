import { Node, mergeAttributes } from "@tiptap/core";
import { wikiLinkText } from "../blocks/markdown";
import { blockPlainText } from "../blocks/plainText";
import type { Block } from "../model/types";
import { ReactNodeViewRenderer } from "@tiptap/react";
import { NoteImageView } from "./NoteImageView";
import { useAppStore } from "../store/appStore";

export function currentTitle(noteId: string): string | undefined {
  if (!noteId) return undefined;
  return useAppStore.getState().notes.find((n) => n.id === noteId)?.title;
}

function linkParts(attrs: Record<string, unknown>) {
  const noteId = typeof attrs.noteId === "string" ? attrs.noteId : "";
  const title = typeof attrs.title === "string" ? attrs.title : "";
  const display = typeof attrs.displayText === "string" ? attrs.displayText : "";
  const name = currentTitle(noteId) || title || "Nota";
  const shown = (display || title || "Nota").trim();
  return { noteId, title, display, name, shown };
}

export const InternalLink = Node.create({
  name: "internalLink",
  group: "inline",
  inline: true,
  atom: true,
  selectable: true,

  addAttributes: () => ({
    noteId: { default: "" },
    title: { default: "" },
    displayText: { default: "" },
  }),

  parseHTML() {
    const read = (el: HTMLElement) => {
      const text = (el.textContent ?? "").replace(/^🔗\s*/u, "").trim();
      return {
        noteId: el.getAttribute("data-note-id") ?? "",
        title: el.getAttribute("data-title") ?? text,
        displayText: el.getAttribute("data-display-text") ?? text,
      };
    };
    return [
      { tag: "span[data-note-id]", getAttrs: (el) => read(el as HTMLElement) },
      { tag: "span.wikilink-chip", getAttrs: (el) => read(el as HTMLElement) },
    ];
  },

  renderHTML({ node }) {
    const { noteId, name, shown } = linkParts(node.attrs);
    const pending = noteId === "";
    return [
      "span",
      mergeAttributes({
        class: pending ? "wikilink-chip unresolved wikilink-text wikilink-pending" : "wikilink-chip wikilink-text",
        title: pending ? `Clique para criar a nota “${name}”` : `Abrir nota: ${name}`,
        "data-note-id": noteId,
        "data-title": name,
        "data-display-text": shown,
      }),
      shown,
    ];
  },

  renderText({ node }) {
    const { noteId, title, display } = linkParts(node.attrs);
    return wikiLinkText(noteId, title, display || title, currentTitle);
  },
});

export const NoteImage = Node.create({
  name: "noteImage",
  group: "block",
  atom: true,
  draggable: true,

  addAttributes: () => ({
    file: { default: null, parseHTML: (el) => el.getAttribute("data-file") },
    width: { default: 100, parseHTML: (el) => Number(el.getAttribute("data-width")) || 100 },
    alt: { default: "", parseHTML: (el) => el.getAttribute("data-alt") ?? "" },
  }),

  parseHTML: () => [{ tag: "figure[data-note-image]" }],

  renderHTML({ node, HTMLAttributes }) {
    return [
      "figure",
      mergeAttributes(HTMLAttributes, {
        "data-note-image": "",
        "data-file": node.attrs.file ?? "",
        "data-width": node.attrs.width,
        "data-alt": node.attrs.alt,
      }),
    ];
  },

  addNodeView() {
    return ReactNodeViewRenderer(NoteImageView);
  },
});

const TABLE_TYPES = new Set(["table", "table_row", "table_cell"]);

/** A block this editor does not edit (tables and the like), kept exactly as stored. */
export const ReadOnlyBlock = Node.create({
  name: "readOnlyBlock",
  group: "block",
  atom: true,

  addAttributes: () => ({
    block: {
      default: null,
      parseHTML: (el) => {
        try {
          return JSON.parse(el.getAttribute("data-readonly-block") ?? "null");
        } catch {
          return null;
        }
      },
      renderHTML: (attrs) => ({ "data-readonly-block": JSON.stringify(attrs.block) }),
    },
  }),

  parseHTML: () => [{ tag: "div[data-readonly-block]" }],

  renderHTML({ node, HTMLAttributes }) {
    const block = (node.attrs.block ?? { type: "", content: "" }) as Block;
    const label = TABLE_TYPES.has(block.type) ? "Tabela (só leitura aqui)" : "Bloco só de leitura";
    return [
      "div",
      mergeAttributes(HTMLAttributes, { class: "readonly-block", contenteditable: "false", "data-block-type": block.type }),
      // Rows and cells of a stored table sit under the table's one label.
      ...(block.type === "table_row" || block.type === "table_cell" ? [] : [["span", { class: "readonly-block-label" }, label]]),
      ["div", { class: "readonly-block-text" }, blockPlainText(block)],
    ];
  },
});
