// The formatting vocabulary shared by the stored blocks, the editor and Markdown.

export interface FontInfo {
  key: string;
  label: string;
  css: string;
  group: "Sans Serif" | "Serif" | "Monoespaçada" | "Escrita à mão";
}

export const FONTS: FontInfo[] = [
  { key: "segoe-ui", label: "Segoe UI", css: '"Segoe UI", system-ui, sans-serif', group: "Sans Serif" },
  { key: "arial", label: "Arial", css: "Arial, Helvetica, sans-serif", group: "Sans Serif" },
  { key: "calibri", label: "Calibri", css: "Calibri, Carlito, sans-serif", group: "Sans Serif" },
  { key: "verdana", label: "Verdana", css: "Verdana, Geneva, sans-serif", group: "Sans Serif" },
  { key: "tahoma", label: "Tahoma", css: "Tahoma, Verdana, sans-serif", group: "Sans Serif" },
  { key: "trebuchet", label: "Trebuchet MS", css: '"Trebuchet MS", sans-serif', group: "Sans Serif" },
  { key: "georgia", label: "Georgia", css: "Georgia, serif", group: "Serif" },
  { key: "cambria", label: "Cambria", css: "Cambria, Caladea, serif", group: "Serif" },
  { key: "times", label: "Times New Roman", css: '"Times New Roman", Times, serif', group: "Serif" },
  { key: "consolas", label: "Consolas", css: "Consolas, monospace", group: "Monoespaçada" },
  { key: "courier", label: "Courier New", css: '"Courier New", Courier, monospace', group: "Monoespaçada" },
  { key: "segoe-print", label: "Segoe Print", css: '"Segoe Print", cursive', group: "Escrita à mão" },
  { key: "ink-free", label: "Ink Free", css: '"Ink Free", "Segoe Print", cursive', group: "Escrita à mão" },
];

export const ALIGNMENTS = ["left", "center", "right", "justify"] as const;
export type Alignment = (typeof ALIGNMENTS)[number];
export const LINE_HEIGHTS = [1, 1.15, 1.5, 2] as const;
export const MAX_INDENT = 8;

export function isColor(value: unknown): value is string {
  return typeof value === "string" && /^#[0-9a-f]{6}$/.test(value);
}

/** A colour in either letter case, written in lower case; null when it is not one. */
export function normalizeColor(value: unknown): string | null {
  if (typeof value !== "string" || !/^#[0-9a-fA-F]{6}$/.test(value)) return null;
  return value.toLowerCase();
}

export function isFontKey(value: unknown): value is string {
  return typeof value === "string" && FONTS.some((f) => f.key === value);
}

export function fontCss(key: string): string | undefined {
  return FONTS.find((f) => f.key === key)?.css;
}

export function isTextSize(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= 8 && value <= 72;
}

export function isAlignment(value: unknown): value is Alignment {
  return typeof value === "string" && (ALIGNMENTS as readonly string[]).includes(value);
}

export function asLineHeight(value: unknown): number | null {
  const n = typeof value === "string" ? Number(value) : value;
  return typeof n === "number" && (LINE_HEIGHTS as readonly number[]).includes(n) ? n : null;
}

export function asIndentLevel(value: unknown): number {
  const n = typeof value === "string" ? Number(value) : value;
  if (typeof n !== "number" || !Number.isInteger(n) || n <= 0) return 0;
  return Math.min(n, MAX_INDENT);
}

const SAFE_LINK = /^(https?:|mailto:)/i;

/** External addresses are kept only for the web and mail. */
export function safeHref(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const href = value.trim();
  return SAFE_LINK.test(href) ? href : null;
}

// --- identifiers ---------------------------------------------------------------

export function newBlockId(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") return "blk_" + c.randomUUID().replace(/-/g, "");
  let hex = "";
  for (let i = 0; i < 32; i++) hex += Math.floor(Math.random() * 16).toString(16);
  return "blk_" + hex;
}

export function isBlockId(value: unknown): value is string {
  return typeof value === "string" && /^blk_[A-Za-z0-9_-]+$/.test(value);
}

export const IMAGE_REFERENCE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}[.](png|jpg|gif|webp)$/;

export function isImageReference(value: unknown): value is string {
  return typeof value === "string" && IMAGE_REFERENCE.test(value);
}

export const UUID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;

export function isUuid(value: unknown): value is string {
  return typeof value === "string" && UUID.test(value);
}

export const WIKI_LINK = /\[\[([^\]\n|]+)(?:\|([^\]\n]+))?\]\]/g;
