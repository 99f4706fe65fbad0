import { Extension } from "@tiptap/core";
import type { Fragment, Node as PMNode, Slice } from "@tiptap/pm/model";
import { Plugin, PluginKey } from "@tiptap/pm/state";
import { wikiLinkText } from "../blocks/markdown";
import { WIKI_LINK } from "../blocks/vocabulary";
import { noteTitleResolver } from "../blocks/resolver";
import { currentTitle } from "./nodes";

function inlineText(fragment: Fragment): string {
  let out = "";
  fragment.forEach((node) => {
    if (node.isText) {
      const text = node.text ?? "";
      const has = (name: string) => node.marks.some((m) => m.type.name === name);
      if (!node.marks.length) {
        out += text;
        return;
      }
      const lead = /^\s*/u.exec(text)![0];
      const trail = /\s*$/u.exec(text.slice(lead.length))![0];
      let core = text.slice(lead.length, text.length - trail.length);
      if (core) {
        if (has("code")) core = "`" + core + "`";
        if (has("strike")) core = `~~${core}~~`;
        if (has("italic")) core = `*${core}*`;
        if (has("bold")) core = `**${core}**`;
      }
      out += lead + core + trail;
    } else if (node.type.name === "internalLink") {
      const { noteId, title, displayText } = node.attrs;
      out += wikiLinkText(noteId, title, displayText || title, currentTitle);
    } else if (node.type.name === "hardBreak") {
      out += "\n";
    } else {
      out += inlineText(node.content);
    }
  });
  return out;
}

function itemText(item: PMNode): string {
  const first = item.firstChild;
  return first ? inlineText(first.content) : "";
}

function blockChunks(node: PMNode): string[] {
  switch (node.type.name) {
    case "heading":
      return [`${"#".repeat(Math.min(Math.max(Number(node.attrs.level) || 1, 1), 6))} ${inlineText(node.content)}`];
    case "bulletList": {
      const out: string[] = [];
      node.forEach((item) => out.push(`- ${itemText(item)}`));
      return out;
    }
    case "orderedList": {
      const out: string[] = [];
      node.forEach((item, _o, i) => out.push(`${i + 1}. ${itemText(item)}`));
      return out;
    }
    case "taskList": {
      const out: string[] = [];
      node.forEach((item) => out.push(`- ${item.attrs.checked ? "[x]" : "[ ]"} ${itemText(item)}`));
      return out;
    }
    case "codeBlock":
      return ["```" + (node.attrs.language ?? "") + "\n" + node.textContent + "\n```"];
    case "blockquote":
      return [`> ${inlineText(node.firstChild?.content ?? node.content)}`];
    case "horizontalRule":
      return ["---"];
    default:
      return [node.isTextblock ? inlineText(node.content) : inlineText(node.content)];
  }
}

/** The clipboard's plain text of a selection: Markdown-like, bold and friends only. */
export function selectionText(slice: Slice): string {
  const content = slice.content;
  const single = content.childCount === 1 && content.firstChild!.type.name === "paragraph";
  const inlineOnly = content.childCount > 0 && (() => {
    let all = true;
    content.forEach((n) => {
      if (!n.isInline) all = false;
    });
    return all;
  })();
  if ((slice.openStart > 0 && slice.openEnd > 0 && single) || inlineOnly) {
    return inlineOnly ? inlineText(content) : inlineText(content.firstChild!.content);
  }
  const chunks: string[] = [];
  content.forEach((node) => chunks.push(...blockChunks(node)));
  return chunks.join("\n\n");
}

const escapeHtml = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

/** Wiki links in pasted HTML become link chips the schema reads as links. */
export function chipsForPastedHtml(html: string): string {
  const notes = noteTitleResolver();
  return html.replace(new RegExp(WIKI_LINK.source, "g"), (_, rawTarget: string, rawShown?: string) => {
    const target = rawTarget.trim();
    const note = notes.findByTitle(target);
    const shown = rawShown?.trim() || target;
    return (
      `<span class="wikilink-chip${note ? "" : " unresolved"}" data-note-id="${escapeHtml(note?.id ?? "")}"` +
      ` data-title="${escapeHtml(note?.title ?? target)}" data-display-text="${escapeHtml(shown)}">🔗 ${escapeHtml(shown)}</span>`
    );
  });
}

export const Clipboard = Extension.create({
  name: "norvoClipboard",
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey("norvoClipboard"),
        props: {
          clipboardTextSerializer: (slice) => selectionText(slice),
          transformPastedHTML: (html) => chipsForPastedHtml(html),
          handleDOMEvents: {
            copy: (view, event) => {
              const { selection } = view.state;
              if (selection.empty || !event.clipboardData) return false;
              event.clipboardData.clearData();
              event.clipboardData.setData("text/plain", selectionText(selection.content()));
              event.preventDefault();
              return true;
            },
          },
        },
      }),
    ];
  },
});
