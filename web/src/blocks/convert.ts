// The two conversions between a note's stored block list and the editor's
// document. Pure: they never fail and never ask the native side anything.
import type { Block, InlineContent, TextMark } from "../model/types";
import { NO_TITLES, type TitleResolver } from "./resolver";
import {
  WIKI_LINK,
  asIndentLevel,
  asLineHeight,
  isAlignment,
  isBlockId,
  isFontKey,
  isImageReference,
  isTextSize,
  isUuid,
  newBlockId,
  normalizeColor,
  safeHref,
} from "./vocabulary";

export interface DocMark {
  type: string;
  attrs?: Record<string, unknown>;
}

export interface DocNode {
  type: string;
  attrs?: Record<string, unknown>;
  content?: DocNode[];
  marks?: DocMark[];
  text?: string;
}

type Attrs = Record<string, unknown>;
const record = (v: unknown): Attrs => (v && typeof v === "object" && !Array.isArray(v) ? (v as Attrs) : {});

// --- marks -----------------------------------------------------------------------

/** Stored mark order; also the order marks are written in. */
export const MARK_ORDER = [
  "bold",
  "italic",
  "strike",
  "code",
  "link",
  "internal_link",
  "underline",
  "superscript",
  "subscript",
  "text_color",
  "highlight",
  "font",
  "font_size",
] as const;

const PLAIN_MARKS: Record<string, string> = {
  bold: "bold",
  italic: "italic",
  strike: "strike",
  code: "code",
  underline: "underline",
  superscript: "superscript",
  subscript: "subscript",
};
const EDITOR_TO_STORED: Record<string, string> = {
  bold: "bold",
  italic: "italic",
  strike: "strike",
  code: "code",
  externalLink: "link",
  internalLinkMark: "internal_link",
  underline: "underline",
  superscript: "superscript",
  subscript: "subscript",
  textColor: "text_color",
  highlight: "highlight",
  fontFamily: "font",
  fontSize: "font_size",
};

function cleanLinkAttrs(attrs: Attrs): Attrs {
  const copy = { ...attrs };
  if ("href" in copy && safeHref(copy.href) === null) delete copy.href;
  else if ("href" in copy) copy.href = safeHref(copy.href);
  return copy;
}

export function storedMarkToEditor(mark: TextMark): DocMark | null {
  const attrs = record(mark.attrs);
  if (PLAIN_MARKS[mark.type]) return { type: PLAIN_MARKS[mark.type] };
  switch (mark.type) {
    case "text_color":
    case "highlight": {
      const color = normalizeColor(attrs.color);
      return color ? { type: mark.type === "text_color" ? "textColor" : "highlight", attrs: { color } } : null;
    }
    case "font":
      return isFontKey(attrs.family) ? { type: "fontFamily", attrs: { family: attrs.family } } : null;
    case "font_size":
      return isTextSize(attrs.size) ? { type: "fontSize", attrs: { size: attrs.size } } : null;
    case "link": {
      const stored = cleanLinkAttrs(attrs);
      return { type: "externalLink", attrs: { href: safeHref(stored.href), stored } };
    }
    case "internal_link":
      return { type: "internalLinkMark", attrs: { stored: { ...attrs } } };
    default:
      return null;
  }
}

export function editorMarkToStored(mark: DocMark): TextMark | null {
  const type = EDITOR_TO_STORED[mark.type];
  if (!type) return null;
  const attrs = record(mark.attrs);
  switch (type) {
    case "text_color":
    case "highlight": {
      const color = normalizeColor(attrs.color);
      return color ? { type, attrs: { color } } : null;
    }
    case "font":
      return isFontKey(attrs.family) ? { type, attrs: { family: attrs.family } } : null;
    case "font_size": {
      const size = typeof attrs.size === "string" ? Number(attrs.size) : attrs.size;
      return isTextSize(size) ? { type, attrs: { size } } : null;
    }
    case "link": {
      const stored = cleanLinkAttrs(record(attrs.stored));
      const href = safeHref(attrs.href);
      if (href) stored.href = href;
      return Object.keys(stored).length ? { type, attrs: stored } : { type };
    }
    case "internal_link": {
      const stored = record(attrs.stored);
      return Object.keys(stored).length ? { type, attrs: { ...stored } } : { type };
    }
    default:
      return { type };
  }
}

function mapMarks<T extends { type: string }, U extends { type: string }>(
  marks: T[] | undefined,
  map: (m: T) => U | null,
  storedTypeOf: (m: U) => string,
): U[] {
  const byKind = new Map<string, U>();
  for (const mark of marks ?? []) {
    const mapped = map(mark);
    if (!mapped) continue;
    const kind = storedTypeOf(mapped);
    if (!byKind.has(kind)) byKind.set(kind, mapped);
  }
  return MARK_ORDER.filter((k) => byKind.has(k)).map((k) => byKind.get(k)!);
}

const editorMarkKind = (m: DocMark) => EDITOR_TO_STORED[m.type];

// --- stored inline content to editor nodes ----------------------------------------

function textNodes(text: string, marks: DocMark[]): DocNode[] {
  const out: DocNode[] = [];
  text.split("\n").forEach((piece, i) => {
    if (i > 0) out.push({ type: "hardBreak" });
    if (piece !== "") out.push(marks.length ? { type: "text", text: piece, marks } : { type: "text", text: piece });
  });
  return out;
}

function linkNode(noteId: string, title: string, displayText: string): DocNode {
  return { type: "internalLink", attrs: { noteId, title, displayText } };
}

function textWithWikiLinks(text: string, marks: DocMark[], resolver: TitleResolver): DocNode[] {
  if (marks.some((m) => m.type === "code")) return textNodes(text, marks);
  const out: DocNode[] = [];
  let last = 0;
  for (const match of text.matchAll(new RegExp(WIKI_LINK.source, "g"))) {
    const target = match[1].trim();
    const alias = match[2]?.trim() || undefined;
    out.push(...textNodes(text.slice(last, match.index), marks));
    const found = resolver.findByTitle(target);
    out.push(found ? linkNode(found.id, found.title, alias ?? found.title) : linkNode("", target, alias ?? target));
    last = match.index! + match[0].length;
  }
  out.push(...textNodes(text.slice(last), marks));
  return out;
}

function inlineListToNodes(items: InlineContent[], resolver: TitleResolver): DocNode[] {
  const out: DocNode[] = [];
  for (const item of items) {
    if (!item || typeof item !== "object") continue;
    if (item.type === "internal_link") {
      const id = String(item.targetNoteId ?? "");
      const title = resolver.titleOf(id) ?? String(item.targetNoteTitle ?? "");
      const shown = typeof item.displayText === "string" && item.displayText.trim() ? item.displayText.trim() : title;
      out.push(linkNode(id, title, shown));
    } else if (item.type === "text" && typeof item.text === "string") {
      const marks = mapMarks(item.marks, storedMarkToEditor, editorMarkKind);
      out.push(...textWithWikiLinks(item.text, marks, resolver));
    }
  }
  return out;
}

const HTML_MARKS: Record<string, string> = { STRONG: "bold", B: "bold", EM: "italic", I: "italic", S: "strike", STRIKE: "strike", DEL: "strike", CODE: "code" };
const HTML_MARK_ORDER = ["bold", "italic", "strike", "code"];

function chipNode(el: Element, resolver: TitleResolver): DocNode {
  const id = el.getAttribute("data-note-id") ?? "";
  const text = (el.textContent ?? "").replace(/^🔗\s*/u, "").trim();
  const S = el.getAttribute("data-title") ?? text;
  const C = el.getAttribute("data-display-text") ?? S;
  if (isUuid(id)) {
    const title = resolver.titleOf(id) ?? S;
    return linkNode(id, title, C === S ? title : C);
  }
  const found = resolver.findByTitle(S);
  const title = found?.title ?? S;
  return linkNode(found?.id ?? "", title, C === S ? title : C);
}

function htmlToNodes(html: string, resolver: TitleResolver): DocNode[] {
  if (html === "") return [];
  if (typeof DOMParser === "undefined") return textWithWikiLinks(html.replace(/<[^>]*>/g, ""), [], resolver);
  const body = new DOMParser().parseFromString(html, "text/html").body;
  const out: DocNode[] = [];
  const walk = (node: Node, marks: string[]) => {
    if (node.nodeType === 3) {
      const ordered = HTML_MARK_ORDER.filter((m) => marks.includes(m)).map((type) => ({ type }));
      out.push(...textWithWikiLinks(node.textContent ?? "", ordered, resolver));
      return;
    }
    if (node.nodeType !== 1) return;
    const el = node as Element;
    if (el.hasAttribute("data-note-id") || el.classList.contains("wikilink-chip")) {
      out.push(chipNode(el, resolver));
      return;
    }
    if (el.tagName === "BR") {
      out.push({ type: "hardBreak" });
      return;
    }
    const own = HTML_MARKS[el.tagName];
    const inner = own && !marks.includes(own) ? [...marks, own] : marks;
    el.childNodes.forEach((child) => walk(child, inner));
  };
  body.childNodes.forEach((child) => walk(child, []));
  return out;
}

export function contentToNodes(content: Block["content"], resolver: TitleResolver = NO_TITLES): DocNode[] {
  if (typeof content === "string") return htmlToNodes(content, resolver);
  if (Array.isArray(content)) return inlineListToNodes(content, resolver);
  return [];
}

/** The block's text, marks ignored; links as their shown text. */
function contentPlainText(content: Block["content"]): string {
  if (typeof content === "string") return content;
  if (!Array.isArray(content)) return "";
  return content
    .map((i) => (i.type === "text" ? i.text ?? "" : i.type === "internal_link" ? i.displayText || i.targetNoteTitle || "" : ""))
    .join("");
}

// --- blocks to document -------------------------------------------------------------

function formatAttrsFromStored(props: Attrs): Attrs {
  return {
    textAlign: isAlignment(props.align) ? props.align : null,
    lineHeight: asLineHeight(props.lineHeight),
    indentLevel: asIndentLevel(props.indentLevel),
  };
}

function withContent(node: DocNode, content: DocNode[]): DocNode {
  return content.length ? { ...node, content } : node;
}

function readOnlyNode(block: Block): DocNode {
  return {
    type: "readOnlyBlock",
    attrs: { blockId: block.id, block: { id: block.id, type: block.type, properties: block.properties, content: block.content } },
  };
}

const LIST_KINDS: Record<string, string> = {
  bullet_list_item: "bulletList",
  ordered_list_item: "orderedList",
  task_item: "taskList",
};
const EDITABLE = new Set([
  "paragraph",
  "heading",
  "bullet_list_item",
  "ordered_list_item",
  "task_item",
  "code_block",
  "callout",
  "blockquote",
  "divider",
  "image",
]);

function clampLevel(value: unknown): number {
  const n = typeof value === "number" ? Math.trunc(value) : 0;
  return n < 1 ? 1 : Math.min(n, 6);
}

export function blocksToEditorDoc(blocks: Block[], resolver: TitleResolver = NO_TITLES): DocNode {
  const doc: DocNode[] = [];
  const stack: { list: DocNode; item: DocNode }[] = [];

  for (const raw of blocks) {
    const block: Block = { ...raw, properties: record(raw.properties) };
    const props = block.properties;
    const listKind = LIST_KINDS[block.type];
    if (listKind) {
      const indent = typeof props.indent === "number" ? Math.trunc(props.indent) : 0;
      const depth = Math.min(Math.max(indent, 0), stack.length);
      const inline = contentToNodes(block.content, resolver);
      const paragraph = withContent({ type: "paragraph" }, inline);
      const item: DocNode =
        listKind === "taskList"
          ? { type: "taskItem", attrs: { blockId: block.id, checked: props.checked === true }, content: [paragraph] }
          : { type: "listItem", attrs: { blockId: block.id }, content: [paragraph] };
      const container = depth === 0 ? doc : (stack[depth - 1].item.content ??= []);
      const open = stack[depth];
      if (open && open.list.type === listKind && container[container.length - 1] === open.list) {
        open.list.content!.push(item);
        stack.length = depth;
        stack.push({ list: open.list, item });
      } else {
        const list: DocNode = { type: listKind, content: [item] };
        if (listKind === "orderedList") {
          const order = typeof props.order === "number" && props.order !== 0 ? props.order : 1;
          list.attrs = { start: order };
        }
        container.push(list);
        stack.length = depth;
        stack.push({ list, item });
      }
      continue;
    }
    stack.length = 0;
    if (!EDITABLE.has(block.type)) {
      doc.push(readOnlyNode(block));
      continue;
    }
    switch (block.type) {
      case "heading":
        doc.push(
          withContent(
            { type: "heading", attrs: { blockId: block.id, level: clampLevel(props.level), ...formatAttrsFromStored(props) } },
            contentToNodes(block.content, resolver),
          ),
        );
        break;
      case "code_block": {
        const text = contentPlainText(block.content);
        const language = typeof props.language === "string" && props.language ? props.language : "text";
        doc.push(withContent({ type: "codeBlock", attrs: { blockId: block.id, language } }, text ? [{ type: "text", text }] : []));
        break;
      }
      case "blockquote":
      case "callout": {
        const variant = block.type === "callout" ? (props.variant === undefined || props.variant === null ? "info" : String(props.variant)) : null;
        const paragraph = withContent({ type: "paragraph" }, contentToNodes(block.content, resolver));
        doc.push({ type: "blockquote", attrs: { blockId: block.id, calloutVariant: variant }, content: [paragraph] });
        break;
      }
      case "divider":
        doc.push({ type: "horizontalRule", attrs: { blockId: block.id } });
        break;
      case "image": {
        const file = props.file;
        if (isImageReference(file)) {
          const width = typeof props.width === "number" && props.width >= 10 && props.width <= 100 ? props.width : 100;
          const alt = typeof props.alt === "string" ? props.alt : "";
          doc.push({ type: "noteImage", attrs: { blockId: block.id, file, width, alt } });
        } else if (typeof file === "string" && file.trim() !== "") {
          // A reference this page cannot show is still the user's: carry it through unchanged.
          doc.push(readOnlyNode(block));
        }
        break;
      }
      default:
        doc.push(
          withContent(
            { type: "paragraph", attrs: { blockId: block.id, ...formatAttrsFromStored(props) } },
            contentToNodes(block.content, resolver),
          ),
        );
    }
  }
  if (doc.length === 0) doc.push({ type: "paragraph" });
  return { type: "doc", content: doc };
}

// --- document to blocks ---------------------------------------------------------------

export class InlineWriter {
  readonly items: InlineContent[] = [];

  text(text: string, marks: TextMark[] = []): void {
    if (text === "") return;
    const last = this.items[this.items.length - 1];
    if (last && last.type === "text" && sameMarks(last.marks ?? [], marks)) {
      last.text += text;
      return;
    }
    this.items.push(marks.length ? { type: "text", text, marks } : { type: "text", text });
  }

  link(item: InlineContent): void {
    this.items.push(item);
  }
}

export function sameMarks(a: TextMark[], b: TextMark[]): boolean {
  return a.length === b.length && a.every((m, i) => m.type === b[i].type && JSON.stringify(m.attrs ?? null) === JSON.stringify(b[i].attrs ?? null));
}

function writeInline(nodes: DocNode[] | undefined, out: InlineWriter): void {
  for (const node of nodes ?? []) {
    if (node.type === "text") {
      const marks = mapMarks(node.marks, editorMarkToStored, (m) => m.type);
      out.text(node.text ?? "", marks);
    } else if (node.type === "hardBreak") {
      out.text("\n");
    } else if (node.type === "internalLink") {
      const attrs = record(node.attrs);
      const noteId = attrs.noteId === undefined || attrs.noteId === null ? "" : String(attrs.noteId);
      const title = typeof attrs.title === "string" ? attrs.title.trim() : "";
      const display = typeof attrs.displayText === "string" ? attrs.displayText.trim() : "";
      if (isUuid(noteId)) {
        const item: InlineContent = { type: "internal_link", targetNoteId: noteId, targetNoteTitle: title || display || "Nota" };
        if (display && display !== title) item.displayText = display;
        out.link(item);
      } else {
        const name = title || display;
        if (name) out.text(display && display !== name ? `[[${name}|${display}]]` : `[[${name}]]`);
      }
    } else if (node.content) {
      writeInline(node.content, out);
    }
  }
}

function inlineOf(node: DocNode): InlineContent[] {
  const out = new InlineWriter();
  writeInline(node.content, out);
  return out.items;
}

const TEXT_BLOCKS = new Set(["paragraph", "heading", "codeBlock"]);

/** A list inside a quote keeps its items as marked lines of the quote's text. */
function writeListLines(list: DocNode, depth: number, out: InlineWriter, first: { value: boolean }): void {
  const start = typeof list.attrs?.start === "number" && list.attrs.start !== 0 ? (list.attrs.start as number) : 1;
  (list.content ?? []).forEach((item, i) => {
    if (!first.value) out.text("\n");
    first.value = false;
    const marker =
      list.type === "orderedList" ? `${start + i}. ` : list.type === "taskList" ? (item.attrs?.checked ? "[x] " : "[ ] ") : "- ";
    out.text("  ".repeat(depth) + marker);
    let firstChild = true;
    for (const child of item.content ?? []) {
      if (child.type === "noteImage") continue;
      if (LIST_NODE_TYPES.has(child.type)) {
        writeListLines(child, depth + 1, out, first);
        continue;
      }
      if (!firstChild) out.text("\n");
      firstChild = false;
      writeFlatChild(child, out);
    }
  });
}

const LIST_NODE_TYPES = new Set(["bulletList", "orderedList", "taskList"]);

function writeFlatChild(child: DocNode, out: InlineWriter): void {
  if (TEXT_BLOCKS.has(child.type)) writeInline(child.content, out);
  else writeFlat(child.content, out, { skipLists: false, inQuote: false });
}

function writeFlat(children: DocNode[] | undefined, out: InlineWriter, options: { skipLists: boolean; inQuote: boolean }): void {
  const first = { value: true };
  for (const child of children ?? []) {
    if (child.type === "noteImage") continue;
    if (options.skipLists && LIST_NODE_TYPES.has(child.type)) continue;
    if (options.inQuote && LIST_NODE_TYPES.has(child.type)) {
      writeListLines(child, 0, out, first);
      continue;
    }
    if (!first.value) out.text("\n");
    first.value = false;
    writeFlatChild(child, out);
  }
}

function flatText(node: DocNode, options: { skipLists: boolean; inQuote: boolean }): InlineContent[] {
  const out = new InlineWriter();
  writeFlat(node.content, out, options);
  return out.items;
}

function formatPropsFromEditor(attrs: Attrs): Attrs {
  const props: Attrs = {};
  if (isAlignment(attrs.textAlign) && attrs.textAlign !== "left") props.align = attrs.textAlign;
  const lh = asLineHeight(attrs.lineHeight);
  if (lh !== null) props.lineHeight = lh;
  const indent = typeof attrs.indentLevel === "string" ? Number(attrs.indentLevel) : attrs.indentLevel;
  if (typeof indent === "number" && Number.isInteger(indent) && indent > 0 && indent <= 8) props.indentLevel = indent;
  return props;
}

function collectImages(node: DocNode, into: DocNode[], skipLists = false): void {
  for (const child of node.content ?? []) {
    if (child.type === "noteImage") into.push(child);
    else if (skipLists && LIST_NODE_TYPES.has(child.type)) continue;
    else collectImages(child, into);
  }
}

export function editorDocToBlocks(doc: DocNode): Block[] {
  return withUniqueIds((doc.content ?? []).map(topNodeToBlocks));
}

/**
 * The stored blocks of a list of top-level nodes' blocks: an id a block before
 * took already gives way to a fresh one (a copy; the given blocks stay as they are).
 */
export function withUniqueIds(parts: Block[][]): Block[] {
  const taken = new Set<string>();
  const blocks: Block[] = [];
  for (const part of parts) {
    for (const block of part) {
      if (!taken.has(block.id)) {
        taken.add(block.id);
        blocks.push(block);
        continue;
      }
      let id = newBlockId();
      while (taken.has(id)) id = newBlockId();
      taken.add(id);
      blocks.push({ ...block, id });
    }
  }
  return blocks;
}

/**
 * The blocks one top-level node of the editor's document stands for, each
 * with the id its node carries (a fresh one where that is not a block id).
 * A node's blocks depend on that node alone, so a caller may keep them for
 * an unchanged node; `withUniqueIds` settles ids shared between nodes.
 */
export function topNodeToBlocks(node: DocNode): Block[] {
  const idFor = (n: DocNode): string => {
    const candidate = n.attrs?.blockId;
    return isBlockId(candidate) ? candidate : newBlockId();
  };
  const blocks: Block[] = [];
  const imageBlock = (node: DocNode) => {
    const attrs = record(node.attrs);
    if (!isImageReference(attrs.file)) return;
    const properties: Attrs = { file: attrs.file };
    if (typeof attrs.width === "number" && Number.isInteger(attrs.width) && attrs.width >= 10 && attrs.width < 100) {
      properties.width = attrs.width;
    }
    const alt = typeof attrs.alt === "string" ? Array.from(attrs.alt.trim()).slice(0, 500).join("") : "";
    if (alt) properties.alt = alt;
    blocks.push({ id: idFor(node), type: "image", properties, content: "" });
  };

  const writeList = (list: DocNode, depth: number, pending: DocNode[]) => {
    const kind = list.type === "orderedList" ? "ordered_list_item" : list.type === "taskList" ? "task_item" : "bullet_list_item";
    const startAttr = list.attrs?.start;
    const start = typeof startAttr === "number" && startAttr !== 0 ? startAttr : 1;
    (list.content ?? []).forEach((item, i) => {
      const properties: Attrs = {};
      if (kind === "ordered_list_item") properties.order = start + i;
      if (kind === "task_item") properties.checked = item.attrs?.checked === true;
      if (depth > 0) properties.indent = depth;
      blocks.push({ id: idFor(item), type: kind, properties, content: flatText(item, { skipLists: true, inQuote: false }) });
      collectImages(item, pending, true);
      for (const child of item.content ?? []) {
        if (LIST_NODE_TYPES.has(child.type)) writeList(child, depth + 1, pending);
      }
      if (depth === 0) {
        pending.splice(0).forEach(imageBlock);
      }
    });
  };

  const attrs = record(node.attrs);
  switch (node.type) {
    case "heading": {
      const level = typeof attrs.level === "number" && attrs.level > 0 ? Math.min(Math.trunc(attrs.level), 6) : 1;
      blocks.push({ id: idFor(node), type: "heading", properties: { level, ...formatPropsFromEditor(attrs) }, content: inlineOf(node) });
      break;
    }
    case "codeBlock": {
      let text = "";
      for (const child of node.content ?? []) text += child.type === "hardBreak" ? "\n" : child.text ?? "";
      const language = typeof attrs.language === "string" && attrs.language ? attrs.language : "text";
      blocks.push({ id: idFor(node), type: "code_block", properties: { language }, content: text ? [{ type: "text", text }] : [] });
      break;
    }
    case "blockquote": {
      const variant = attrs.calloutVariant;
      const id = idFor(node);
      const content = flatText(node, { skipLists: false, inQuote: true });
      if (variant !== null && variant !== undefined && variant !== "") {
        blocks.push({ id, type: "callout", properties: { variant: String(variant) }, content });
      } else {
        blocks.push({ id, type: "blockquote", properties: {}, content });
      }
      const images: DocNode[] = [];
      collectImages(node, images);
      images.forEach(imageBlock);
      break;
    }
    case "horizontalRule":
      blocks.push({ id: idFor(node), type: "divider", properties: {}, content: "" });
      break;
    case "noteImage":
      imageBlock(node);
      break;
    case "bulletList":
    case "orderedList":
    case "taskList":
      writeList(node, 0, []);
      break;
    case "paragraph":
      blocks.push({ id: idFor(node), type: "paragraph", properties: formatPropsFromEditor(attrs), content: inlineOf(node) });
      break;
    case "readOnlyBlock": {
      const stored = record(attrs.block);
      const content = stored.content;
      blocks.push({
        id: idFor(node),
        type: String(stored.type ?? "paragraph"),
        properties: record(stored.properties),
        content: typeof content === "string" || Array.isArray(content) ? (content as Block["content"]) : "",
      });
      break;
    }
    default: {
      blocks.push({ id: idFor(node), type: "paragraph", properties: {}, content: flatText(node, { skipLists: false, inQuote: false }) });
      const images: DocNode[] = [];
      collectImages(node, images);
      images.forEach(imageBlock);
    }
  }
  return blocks;
}

export function withNewBlockIds(blocks: Block[]): Block[] {
  return blocks.map((b) => ({ ...b, id: newBlockId() }));
}
