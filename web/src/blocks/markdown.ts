// Notes as Markdown (with a YAML front matter) and as plain text, both ways.
import YAML from "yaml";
import type { Block, InlineContent, TextMark } from "../model/types";
import { InlineWriter, MARK_ORDER } from "./convert";
import { FONTS, WIKI_LINK, fontCss, isColor, isFontKey, isTextSize, newBlockId, normalizeColor, safeHref } from "./vocabulary";

export interface NoteProperty {
  key: string;
  type: string;
  value: string;
}

export interface NoteForExport {
  title: string;
  tags?: string[];
  properties?: NoteProperty[];
  blocks: Block[];
  resolveNoteTitle?: (noteId: string) => string | undefined;
  resolveLinkTarget?: (noteId: string) => string | undefined;
  extraFrontmatter?: Record<string, unknown>;
}

export interface ImportedNote {
  title: string;
  tags: string[];
  properties: NoteProperty[];
  blocks: Block[];
}

type Resolve = ((noteId: string) => string | undefined) | undefined;

const MARKDOWN_IMAGE = /^[0-9a-f-]{36}\.(png|jpg|gif|webp)$/;
const wikiPattern = () => new RegExp(WIKI_LINK.source, "g");

// --- links ---------------------------------------------------------------------------

export function wikiLinkText(
  noteId: string | undefined,
  storedTitle: string | undefined,
  shownText: string | undefined,
  resolveNoteTitle?: Resolve,
  resolveLinkTarget?: Resolve,
): string {
  const T = storedTitle ?? "";
  const D = shownText ?? "";
  const current = noteId && resolveNoteTitle ? resolveNoteTitle(noteId) : undefined;
  const N = current || T || D || "Nota";
  let alias: string | undefined;
  if (T.trim() !== "" && D.trim() === T.trim()) alias = undefined;
  else if (D.trim() !== "" && D.trim() !== N) alias = D.trim();
  if (resolveLinkTarget) {
    const target = (noteId ? resolveLinkTarget(noteId) : undefined) ?? N.replace(/[[\]|#^]/g, "-");
    const shown = (alias ?? N).replace(/[[\]|]/g, "-");
    return target === shown ? `[[${target}]]` : `[[${target}|${shown}]]`;
  }
  return alias ? `[[${N}|${alias}]]` : `[[${N}]]`;
}

const CHIP = /<span\b([^>]*)>([\s\S]*?)<\/span>/gi;

function attr(tag: string, name: string): string | undefined {
  const m = new RegExp(`\\b${name}\\s*=\\s*("([^"]*)"|'([^']*)')`, "i").exec(tag);
  if (!m) return undefined;
  return decodeEntities(m[2] ?? m[3] ?? "");
}

function decodeEntities(text: string): string {
  return text.replace(/&(amp|lt|gt|quot|#39);/g, (_, e) => ({ amp: "&", lt: "<", gt: ">", quot: '"', "#39": "'" })[e as string]!);
}

function isChip(tagAttrs: string): boolean {
  return /wikilink-chip/.test(attr(tagAttrs, "class") ?? "");
}

function chipText(inner: string): string {
  return decodeEntities(inner.replace(/<[^>]*>/g, "")).replace(/^🔗\s*/u, "").trim();
}

function rewriteChips(html: string, resolveNoteTitle: Resolve, resolveLinkTarget: Resolve): string {
  return html.replace(CHIP, (whole, tagAttrs: string, inner: string) => {
    if (!isChip(tagAttrs)) return whole;
    const id = attr(tagAttrs, "data-note-id");
    const title = attr(tagAttrs, "data-title");
    const shown = attr(tagAttrs, "data-display-text") ?? chipText(inner);
    return wikiLinkText(id, title, shown, resolveNoteTitle, resolveLinkTarget);
  });
}

// --- writer ----------------------------------------------------------------------------

function shownOf(item: Extract<InlineContent, { type: "internal_link" }>, resolveNoteTitle: Resolve): string {
  const display = item.displayText?.trim();
  return display || resolveNoteTitle?.(item.targetNoteId) || item.targetNoteTitle || "";
}

function markAttr(marks: TextMark[] | undefined, type: string, key: string): unknown {
  return marks?.find((m) => m.type === type)?.attrs?.[key];
}

function wrapMarked(text: string, marks: TextMark[]): string {
  const lead = /^\s*/u.exec(text)![0];
  const trail = /\s*$/u.exec(text.slice(lead.length))![0];
  const core = text.slice(lead.length, text.length - trail.length);
  if (core === "") return text;
  const has = (t: string) => marks.some((m) => m.type === t);
  let out = core;
  if (has("code")) out = core.includes("`") ? "`` " + out + " ``" : "`" + out + "`";
  if (has("strike")) out = `~~${out}~~`;
  if (has("italic")) out = `*${out}*`;
  if (has("bold")) out = `**${out}**`;
  if (has("subscript")) out = `<sub>${out}</sub>`;
  if (has("superscript")) out = `<sup>${out}</sup>`;
  if (has("underline")) out = `<u>${out}</u>`;
  const styles: string[] = [];
  const family = markAttr(marks, "font", "family");
  if (isFontKey(family)) styles.push(`font-family: ${fontCss(family)!.replace(/"/g, "'")}`);
  const size = markAttr(marks, "font_size", "size");
  if (isTextSize(size)) styles.push(`font-size: ${size}px`);
  const color = normalizeColor(markAttr(marks, "text_color", "color"));
  if (color) styles.push(`color: ${color}`);
  if (styles.length) out = `<span style="${styles.join("; ")}">${out}</span>`;
  const highlight = normalizeColor(markAttr(marks, "highlight", "color"));
  if (highlight) out = `<mark style="background: ${highlight}">${out}</mark>`;
  const href = safeHref(markAttr(marks, "link", "href"));
  if (href) out = `[${out}](${href})`;
  return lead + out + trail;
}

export function inlineMarkdown(items: InlineContent[], resolveNoteTitle?: Resolve, resolveLinkTarget?: Resolve): string {
  return items
    .map((item) => {
      if (item.type === "internal_link") {
        return wikiLinkText(item.targetNoteId, item.targetNoteTitle, item.displayText || item.targetNoteTitle, resolveNoteTitle, resolveLinkTarget);
      }
      if (item.type !== "text") return "";
      return item.marks && item.marks.length ? wrapMarked(item.text, item.marks) : item.text;
    })
    .join("");
}

function inlinePlain(items: InlineContent[], resolveNoteTitle: Resolve): string {
  return items.map((i) => (i.type === "text" ? i.text : i.type === "internal_link" ? shownOf(i, resolveNoteTitle) : "")).join("");
}

const num = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

function convertPropertyValue(p: NoteProperty): unknown {
  if (p.type === "number") return Number(p.value);
  if (p.type === "boolean") return p.value === "true";
  return p.value;
}

// A tab, U+2028, U+2029 or a BOM in a plain scalar makes other YAML readers
// refuse the whole front matter (a tab may not stand there for many, the
// separators read as line breaks, a BOM may not stand inside a document): a
// text holding one is written double-quoted, the character escaped.
const NOT_PLAIN = /[\t\u2028\u2029\ufeff]/;

function frontMatterText(front: Record<string, unknown>): string {
  const doc = new YAML.Document(front);
  YAML.visit(doc, {
    Scalar(_key, node) {
      if (typeof node.value === "string" && NOT_PLAIN.test(node.value)) node.type = "QUOTE_DOUBLE";
    },
  });
  // The yaml library escapes the tab inside quotes but leaves the others as
  // they are; every one of them now stands inside a double-quoted scalar.
  return doc
    .toString()
    .trim()
    .replace(/[\u2028\u2029\ufeff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).toUpperCase()}`);
}

/** The backtick fence around code: one backtick longer than the longest run inside, and at least three. */
export function codeFence(code: string): string {
  let longest = 0;
  for (const run of code.match(/`+/g) ?? []) longest = Math.max(longest, run.length);
  return "`".repeat(Math.max(3, longest + 1));
}

/** The length of the backtick run that opens a trimmed line, when it can be a fence (three or more). */
function fenceRun(trimmed: string): number {
  const run = /^`{3,}/.exec(trimmed);
  return run ? run[0].length : 0;
}

/** Whether a trimmed line closes a fence of `size` backticks: a run at least that long and nothing after it. */
function closesFence(trimmed: string, size: number): boolean {
  const run = fenceRun(trimmed);
  return run >= size && trimmed.slice(run).trim() === "";
}

export function noteToMarkdown(note: NoteForExport): string {
  const { resolveNoteTitle, resolveLinkTarget } = note;
  const front: Record<string, unknown> = {};
  if (note.title) front.title = note.title;
  if (note.tags && note.tags.length) front.tags = note.tags;
  for (const p of note.properties ?? []) {
    const lower = p.key.toLowerCase();
    if (lower === "title" || lower === "tags") continue;
    front[p.key] = convertPropertyValue(p);
  }
  for (const [key, value] of Object.entries(note.extraFrontmatter ?? {})) {
    if (!(key in front) && value !== undefined) front[key] = value;
  }
  const chunks: string[] = [];
  if (Object.keys(front).length) chunks.push(`---\n${frontMatterText(front)}\n---`);

  for (const block of note.blocks) {
    const props = block.properties ?? {};
    const A =
      typeof block.content === "string"
        ? rewriteChips(block.content, resolveNoteTitle, resolveLinkTarget)
        : block.type === "code_block"
          ? inlinePlain(block.content ?? [], resolveNoteTitle)
          : inlineMarkdown(block.content ?? [], resolveNoteTitle, resolveLinkTarget);
    const Q = A.replace(/\n/g, "\n> ");
    const I = "  ".repeat(Math.max(0, Math.trunc(num(props.indent, 0))));
    switch (block.type) {
      case "heading": {
        const level = Math.min(Math.max(Math.trunc(num(props.level, 1)), 1), 6);
        chunks.push(`${"#".repeat(level)} ${A}`);
        break;
      }
      case "bullet_list_item":
        chunks.push(`${I}- ${A}`);
        break;
      case "ordered_list_item":
        chunks.push(`${I}${num(props.order, 0) || 1}. ${A}`);
        break;
      case "task_item":
        chunks.push(`${I}- ${props.checked ? "[x]" : "[ ]"} ${A}`);
        break;
      case "code_block": {
        const fence = codeFence(A);
        chunks.push(fence + (typeof props.language === "string" && props.language ? props.language : "text") + "\n" + A + "\n" + fence);
        break;
      }
      case "callout":
        chunks.push(`> [!${typeof props.variant === "string" && props.variant ? props.variant.toUpperCase() : "NOTE"}]\n> ${Q}`);
        break;
      case "blockquote":
        chunks.push(`> ${Q}`);
        break;
      case "divider":
        chunks.push("---");
        break;
      case "image": {
        const file = props.file;
        if (typeof file === "string" && MARKDOWN_IMAGE.test(file)) {
          const alt = (typeof props.alt === "string" ? props.alt : "").replace(/[[\]\n]/g, " ").trim();
          chunks.push(`![${alt}](imagens/${file})`);
        }
        break;
      }
      default:
        chunks.push(A);
    }
  }
  return chunks.join("\n\n") + "\n";
}

const RULE = (c: string) => c.repeat(40);

function plainBlockText(block: Block, resolveNoteTitle: Resolve): string {
  if (typeof block.content === "string") {
    const withChips = block.content.replace(CHIP, (whole, tagAttrs: string, inner: string) => {
      if (!isChip(tagAttrs)) return whole;
      const id = attr(tagAttrs, "data-note-id");
      return chipText(inner) || (id && resolveNoteTitle?.(id)) || attr(tagAttrs, "data-title") || "Nota";
    });
    return withChips.replace(wikiPattern(), (_, target: string, shown?: string) => shown ?? target).trim();
  }
  return inlinePlain(block.content ?? [], resolveNoteTitle);
}

export function noteToPlainText(title: string, blocks: Block[], resolveNoteTitle?: Resolve): string {
  const chunks: string[] = [];
  const first = blocks[0];
  if (title && !(first && first.type === "heading" && plainBlockText(first, resolveNoteTitle) === title)) {
    chunks.push(`${title}\n${RULE("=")}`);
  }
  for (const block of blocks) {
    const X = plainBlockText(block, resolveNoteTitle);
    const props = block.properties ?? {};
    switch (block.type) {
      case "bullet_list_item":
        chunks.push(`- ${X}`);
        break;
      case "ordered_list_item":
        chunks.push(`${num(props.order, 0) || 1}. ${X}`);
        break;
      case "task_item":
        chunks.push(`${props.checked ? "[x]" : "[ ]"} ${X}`);
        break;
      case "callout":
      case "blockquote":
        chunks.push(`> ${X}`);
        break;
      case "divider":
        chunks.push(RULE("-"));
        break;
      case "image": {
        const alt = typeof props.alt === "string" ? props.alt.trim() : "";
        chunks.push(alt ? `[Imagem: ${alt}]` : "[Imagem]");
        break;
      }
      default:
        chunks.push(X);
    }
  }
  return chunks.join("\n\n") + "\n";
}

// --- inline reader -------------------------------------------------------------------------

const ESCAPABLE = new Set("\\`*_~[]()#>+-.!|{}".split(""));
function withMarks(current: TextMark[], added: TextMark[]): TextMark[] {
  const byType = new Map(current.map((m) => [m.type, m]));
  for (const m of added) byType.set(m.type, m);
  return MARK_ORDER.filter((t) => byType.has(t)).map((t) => byType.get(t)!);
}

const isBlank = (c: string | undefined) => c === undefined || /\s/u.test(c);
const isAlnum = (c: string | undefined) => c !== undefined && /[\p{L}\p{N}]/u.test(c);

function runLength(text: string, at: number, ch: string): number {
  let n = 0;
  while (text[at + n] === ch) n++;
  return n;
}

/** The end of a code span opening at `at` (index after its closing run), or -1. */
function codeSpanEnd(text: string, at: number): number {
  const n = runLength(text, at, "`");
  let j = at + n;
  while (j < text.length) {
    if (text[j] === "`") {
      const m = runLength(text, j, "`");
      if (m === n) return j + m;
      j += m;
    } else j++;
  }
  return -1;
}

function findCloser(text: string, from: number, ch: string, n: number, underscore: boolean): number {
  let j = from;
  while (j < text.length) {
    const c = text[j];
    if (c === "\\" && ESCAPABLE.has(text[j + 1])) {
      j += 2;
      continue;
    }
    if (c === "`") {
      const end = codeSpanEnd(text, j);
      j = end === -1 ? j + runLength(text, j, "`") : end;
      continue;
    }
    if (c === ch) {
      const m = runLength(text, j, ch);
      if (m === n && !isBlank(text[j - 1]) && !(underscore && isAlnum(text[j + m]))) return j;
      j += m;
      continue;
    }
    j++;
  }
  return -1;
}

const TAG_OPEN = /^<(u|ins|sub|sup|b|strong|i|em|s|del|strike|mark|span)(?:\s+style\s*=\s*("[^"]*"|'[^']*'))?\s*>/i;

function findClosingTag(text: string, from: number, name: string): { start: number; end: number } | null {
  const re = new RegExp(`<(/?)${name}(?=[\\s>])[^>]*>`, "gi");
  re.lastIndex = from;
  let depth = 1;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    if (m[1] === "/") {
      depth--;
      if (depth === 0) return { start: m.index, end: m.index + m[0].length };
    } else depth++;
  }
  return null;
}

function parseStyle(style: string): Map<string, string> {
  const map = new Map<string, string>();
  for (const part of style.split(";")) {
    const i = part.indexOf(":");
    if (i > 0) map.set(part.slice(0, i).trim().toLowerCase(), part.slice(i + 1).trim());
  }
  return map;
}

function fontFromStack(stack: string): string | undefined {
  const norm = (s: string) =>
    s
      .replace(/["']/g, "")
      .split(",")
      .map((f) => f.trim().toLowerCase())
      .join(",");
  const given = norm(stack);
  const byStack = FONTS.find((f) => norm(f.css) === given);
  if (byStack) return byStack.key;
  const first = given.split(",")[0];
  return FONTS.find((f) => f.label.toLowerCase() === first)?.key;
}

function tagMarks(name: string, style: string): TextMark[] {
  const styles = parseStyle(style);
  switch (name) {
    case "u":
    case "ins":
      return [{ type: "underline" }];
    case "sub":
      return [{ type: "subscript" }];
    case "sup":
      return [{ type: "superscript" }];
    case "b":
    case "strong":
      return [{ type: "bold" }];
    case "i":
    case "em":
      return [{ type: "italic" }];
    case "s":
    case "del":
    case "strike":
      return [{ type: "strike" }];
    case "mark": {
      const given = (styles.get("background") ?? styles.get("background-color") ?? "").toLowerCase();
      return [{ type: "highlight", attrs: { color: isColor(given) ? given : "#fff27a" } }];
    }
    default: {
      const marks: TextMark[] = [];
      const family = styles.get("font-family");
      const key = family ? fontFromStack(family) : undefined;
      if (key) marks.push({ type: "font", attrs: { family: key } });
      const size = /^(\d+)px$/.exec(styles.get("font-size") ?? "");
      if (size && isTextSize(Number(size[1]))) marks.push({ type: "font_size", attrs: { size: Number(size[1]) } });
      const color = (styles.get("color") ?? "").toLowerCase();
      if (isColor(color)) marks.push({ type: "text_color", attrs: { color } });
      return marks;
    }
  }
}

function readInline(text: string, marks: TextMark[], out: InlineWriter): void {
  let buffer = "";
  const flush = () => {
    out.text(buffer, marks);
    buffer = "";
  };
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === "\\" && ESCAPABLE.has(text[i + 1])) {
      buffer += text[i + 1];
      i += 2;
      continue;
    }
    if (c === "`") {
      const n = runLength(text, i, "`");
      const end = codeSpanEnd(text, i);
      if (end === -1) {
        buffer += "`".repeat(n);
        i += n;
        continue;
      }
      let code = text.slice(i + n, end - n);
      if (code.length > 1 && code.startsWith(" ") && code.endsWith(" ") && code.trim() !== "") code = code.slice(1, -1);
      flush();
      out.text(code, withMarks(marks, [{ type: "code" }]));
      i = end;
      continue;
    }
    if (c === "[" && text[i + 1] === "[") {
      const close = text.indexOf("]]", i + 2);
      const inner = close === -1 ? "" : text.slice(i + 2, close);
      if (close !== -1 && inner.trim() !== "" && !inner.includes("\n") && !inner.includes("[")) {
        buffer += text.slice(i, close + 2);
        i = close + 2;
        continue;
      }
    }
    if (c === "<") {
      const open = TAG_OPEN.exec(text.slice(i));
      if (open) {
        const name = open[1].toLowerCase();
        const closing = findClosingTag(text, i + open[0].length, name);
        if (closing) {
          const style = open[2] ? open[2].slice(1, -1) : "";
          flush();
          readInline(text.slice(i + open[0].length, closing.start), withMarks(marks, tagMarks(name, style)), out);
          i = closing.end;
          continue;
        }
      }
    }
    if (c === "~") {
      const n = runLength(text, i, "~");
      if (n === 2 && !isBlank(text[i + 2])) {
        const close = findCloser(text, i + 2, "~", 2, false);
        if (close !== -1) {
          flush();
          readInline(text.slice(i + 2, close), withMarks(marks, [{ type: "strike" }]), out);
          i = close + 2;
          continue;
        }
      }
      buffer += "~".repeat(n);
      i += n;
      continue;
    }
    if (c === "*" || c === "_") {
      const n = runLength(text, i, c);
      const underscore = c === "_";
      if (n <= 3 && !isBlank(text[i + n]) && !(underscore && isAlnum(text[i - 1]))) {
        const close = findCloser(text, i + n, c, n, underscore);
        if (close !== -1) {
          const added: TextMark[] = n === 1 ? [{ type: "italic" }] : n === 2 ? [{ type: "bold" }] : [{ type: "bold" }, { type: "italic" }];
          flush();
          readInline(text.slice(i + n, close), withMarks(marks, added), out);
          i = close + n;
          continue;
        }
      }
      buffer += c.repeat(n);
      i += n;
      continue;
    }
    buffer += c;
    i++;
  }
  flush();
}

export function markdownInline(text: string): InlineContent[] {
  const out = new InlineWriter();
  readInline(text, [], out);
  return out.items;
}

// --- block readers ---------------------------------------------------------------------------

function contentOf(text: string): Block["content"] {
  const items = markdownInline(text);
  return items.length ? items : "";
}

function depthTracker() {
  const widths: number[] = [];
  return {
    reset() {
      widths.length = 0;
    },
    level(w: number): number {
      while (widths.length && widths[widths.length - 1] > w) widths.pop();
      if (widths.length === 0 || w > widths[widths.length - 1]) widths.push(w);
      return widths.length - 1;
    },
  };
}

function leadingWidth(line: string): number {
  let w = 0;
  for (const ch of line) {
    if (ch === " ") w += 1;
    else if (ch === "\t") w += 4;
    else if (/\s/u.test(ch)) w += 1;
    else break;
  }
  return w;
}

function propertyType(value: unknown): string {
  return typeof value === "number" ? "number" : typeof value === "boolean" ? "boolean" : "text";
}

function propertyText(value: unknown): string {
  if (value === null || value === undefined) return "";
  if (typeof value === "object") return JSON.stringify(value);
  return String(value);
}

const CALLOUT_VARIANTS: Record<string, string> = { NOTE: "note", INFO: "info", TIP: "tip", WARNING: "warning", CAUTION: "danger", DANGER: "danger" };

/** A picture as the writer puts it: the stored image of the space, under "imagens/". */
const EXPORTED_IMAGE = /^!\[([^\]\n]*)\]\(imagens\/([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.(?:png|jpg|gif|webp))\)$/;

const HASHTAG = /(?:^|\s)#([\p{L}\p{M}\p{N}_-]+)/gu;

/**
 * The hashtags of a Markdown body, in order: words of letters (any script),
 * digits, "_" and "-" after "#". Code (fenced or inline) and HTML tags with
 * their attributes are skipped, so a colour such as style="color: #e05a47"
 * in the program's own exports never comes back as a tag.
 */
export function hashtags(body: string): string[] {
  const found: string[] = [];
  let fence = 0;
  for (const line of body.split("\n")) {
    const trimmed = line.trim();
    if (fence ? closesFence(trimmed, fence) : fenceRun(trimmed)) {
      fence = fence ? 0 : fenceRun(trimmed);
      continue;
    }
    if (fence) continue;
    const text = line.replace(/(`+)[^`].*?\1|<\/?[A-Za-z][^>]*>/g, " ");
    for (const m of text.matchAll(HASHTAG)) found.push(m[1]);
  }
  return found;
}

export function markdownToNote(source: string, fallbackTitle = "Sem Título"): ImportedNote {
  const text = source.replace(/\r\n/g, "\n");
  let title = fallbackTitle;
  const tags: string[] = [];
  const properties: NoteProperty[] = [];
  let body = text;

  if (text.startsWith("---\n")) {
    const close = text.indexOf("\n---\n", 3);
    if (close !== -1) {
      const front = text.slice(4, Math.max(4, close));
      body = text.slice(close + 5).trim();
      let parsed: unknown;
      try {
        parsed = YAML.parse(front);
      } catch {
        parsed = undefined;
      }
      if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) {
        for (const [key, value] of Object.entries(parsed as Record<string, unknown>)) {
          const lower = key.toLowerCase();
          if (lower === "title" && typeof value === "string") title = value;
          else if (lower === "tags" && Array.isArray(value)) value.forEach((t) => tags.push(String(t)));
          else properties.push({ key, type: propertyType(value), value: propertyText(value) });
        }
      }
    }
  }

  for (const tag of hashtags(body)) {
    if (!tags.includes(tag)) tags.push(tag);
  }

  const blocks: Block[] = [];
  const add = (type: string, properties: Record<string, unknown>, content: Block["content"]) =>
    blocks.push({ id: newBlockId(), type, properties, content });
  const tracker = depthTracker();
  let fence: { size: number; language: string; lines: string[] } | null = null;
  let quote: { block: Block; lines: string[] } | null = null;

  for (const line of body.split("\n")) {
    const trimmed = line.trim();
    // A fence closes only with a run of backticks as long as its own, so
    // code holding shorter runs stays whole.
    if (fence ? closesFence(trimmed, fence.size) : fenceRun(trimmed)) {
      tracker.reset();
      quote = null;
      if (fence) {
        add("code_block", { language: fence.language }, fence.lines.join("\n"));
        fence = null;
      } else {
        const size = fenceRun(trimmed);
        fence = { size, language: trimmed.slice(size).trim() || "text", lines: [] };
      }
      continue;
    }
    if (fence) {
      fence.lines.push(line);
      continue;
    }
    if (trimmed === "") {
      quote = null;
      continue;
    }
    // The lines of one quote or callout, as the writer puts a multi-line one, stay one block.
    if (quote && (trimmed === ">" || trimmed.startsWith("> "))) {
      quote.lines.push(trimmed.slice(2));
      quote.block.content = contentOf(quote.lines.join("\n"));
      continue;
    }
    quote = null;
    const isRule = trimmed === "---" || trimmed === "***" || trimmed === "___";
    let depth = 0;
    if (/^([-*+]|\d+\.)\s+/.test(trimmed) && !isRule) depth = tracker.level(leadingWidth(line));
    else tracker.reset();
    const indent = depth > 0 ? { indent: depth } : {};
    let m: RegExpExecArray | null;
    if (isRule) add("divider", {}, "");
    else if ((m = /^(#{1,6})\s+(.*)$/.exec(trimmed))) {
      const level = m[1].length;
      add("heading", { level }, contentOf(m[2]));
      if (level === 1 && title === fallbackTitle) {
        title = markdownInline(m[2])
          .map((i) => (i.type === "text" ? i.text : ""))
          .join("");
      }
    } else if ((m = /^>\s*\[!(NOTE|INFO|TIP|WARNING|CAUTION|DANGER)\]\s*(.*)$/i.exec(trimmed))) {
      add("callout", { variant: CALLOUT_VARIANTS[m[1].toUpperCase()] }, contentOf(m[2]));
      quote = { block: blocks[blocks.length - 1], lines: m[2] ? [m[2]] : [] };
    } else if (trimmed.startsWith("> ")) {
      add("blockquote", {}, contentOf(trimmed.slice(2)));
      quote = { block: blocks[blocks.length - 1], lines: [trimmed.slice(2)] };
    } else if ((m = EXPORTED_IMAGE.exec(trimmed))) {
      add("image", m[1].trim() ? { file: m[2], alt: m[1].trim() } : { file: m[2] }, "");
    }
    else if ((m = /^[-*+]\s+\[([ xX])\]\s+(.*)$/.exec(trimmed))) {
      add("task_item", { checked: m[1] === "x" || m[1] === "X", ...indent }, contentOf(m[2]));
    } else if ((m = /^[-*+]\s+(.*)$/.exec(trimmed))) add("bullet_list_item", { ...indent }, contentOf(m[1]));
    else if ((m = /^(\d+)\.\s+(.*)$/.exec(trimmed))) add("ordered_list_item", { order: Number(m[1]), ...indent }, contentOf(m[2]));
    else add("paragraph", {}, contentOf(trimmed));
  }
  if (fence && fence.lines.length) add("code_block", { language: fence.language }, fence.lines.join("\n"));
  return { title, tags, properties, blocks };
}

export function plainTextToNote(source: string, fallbackTitle = "Sem Título"): ImportedNote {
  const lines = source
    .replace(/\r\n/g, "\n")
    .split("\n")
    .map((l) => l.trim())
    .filter((l) => l !== "");
  let title = fallbackTitle;
  if (fallbackTitle === "Sem Título") {
    const candidate = lines.find((l) => Array.from(l).length < 80 && !/^[-*]/.test(l) && !/^\d+\./.test(l));
    if (candidate) title = candidate;
  }
  const blocks: Block[] = lines.map((line) => {
    const content = (t: string): Block["content"] => (t ? [{ type: "text", text: t }] : "");
    let m: RegExpExecArray | null;
    if ((m = /^\[([ xX])\]\s+(.*)$/.exec(line))) {
      return { id: newBlockId(), type: "task_item", properties: { checked: m[1] !== " " }, content: content(m[2]) };
    }
    if ((m = /^[-*]\s+(.*)$/.exec(line))) return { id: newBlockId(), type: "bullet_list_item", properties: {}, content: content(m[1]) };
    if ((m = /^(\d+)\.\s+(.*)$/.exec(line))) {
      return { id: newBlockId(), type: "ordered_list_item", properties: { order: Number(m[1]) }, content: content(m[2]) };
    }
    return { id: newBlockId(), type: "paragraph", properties: {}, content: content(line) };
  });
  if (blocks.length === 0) blocks.push({ id: newBlockId(), type: "paragraph", properties: {}, content: "" });
  return { title, tags: [], properties: [], blocks };
}

// --- wiki links to links ------------------------------------------------------------------------

const escapeHtml = (s: string) => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

export function resolveWikiLinks(blocks: Block[], lookup: (target: string) => { id: string; title: string } | undefined): Block[] {
  return blocks.map((block) => {
    if (block.type === "code_block") return block;
    if (typeof block.content === "string") {
      const content = block.content.replace(wikiPattern(), (_, rawTarget: string, rawShown?: string) => {
        const target = rawTarget.trim();
        const found = lookup(target);
        const title = found?.title ?? target;
        const shown = rawShown?.trim() || title;
        return (
          `<span class="wikilink-chip${found ? "" : " unresolved"}" data-note-id="${escapeHtml(found?.id ?? "")}"` +
          ` data-title="${escapeHtml(title)}" data-display-text="${escapeHtml(shown)}">🔗 ${escapeHtml(shown)}</span>`
        );
      });
      return { ...block, content };
    }
    const content: InlineContent[] = [];
    for (const item of block.content ?? []) {
      if (item.type !== "text" || item.marks?.some((m) => m.type === "code")) {
        content.push(item);
        continue;
      }
      let last = 0;
      const piece = (t: string) => {
        if (t) content.push(item.marks ? { type: "text", text: t, marks: item.marks } : { type: "text", text: t });
      };
      for (const m of item.text.matchAll(wikiPattern())) {
        const found = lookup(m[1].trim());
        if (!found) continue;
        piece(item.text.slice(last, m.index));
        const link: InlineContent = { type: "internal_link", targetNoteId: found.id, targetNoteTitle: found.title };
        const shown = m[2]?.trim();
        if (shown) link.displayText = shown;
        content.push(link);
        last = m.index! + m[0].length;
      }
      piece(item.text.slice(last));
    }
    return { ...block, content };
  });
}
