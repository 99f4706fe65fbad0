import { Mark, mergeAttributes } from "@tiptap/core";
import { fontCss, isColor, isFontKey, isTextSize, normalizeColor, safeHref } from "../blocks/vocabulary";

function simpleMark(name: string, tag: string, shortcut: string, excludes?: string) {
  return Mark.create({
    name,
    excludes,
    parseHTML: () => [{ tag }],
    renderHTML: ({ HTMLAttributes }) => [tag, HTMLAttributes, 0],
    addKeyboardShortcuts() {
      return { [shortcut]: () => this.editor.commands.toggleMark(this.name) };
    },
  });
}

export const Underline = simpleMark("underline", "u", "Mod-u");
export const Superscript = simpleMark("superscript", "sup", "Mod-.", "subscript");
export const Subscript = simpleMark("subscript", "sub", "Mod-,", "superscript");

/** A mark holding one colour; an invalid colour renders no attribute and no style. */
function colorMark(name: string, tag: "span" | "mark", style: (color: string) => string) {
  return Mark.create({
    name,
    addAttributes: () => ({
      color: {
        default: null,
        parseHTML: (el) => normalizeColor(el.getAttribute("data-color")),
        renderHTML: (attrs) => (isColor(attrs.color) ? { "data-color": attrs.color, style: style(attrs.color) } : {}),
      },
    }),
    parseHTML: () => [{ tag: tag === "span" ? "span[data-color]" : "mark" }],
    renderHTML: ({ HTMLAttributes }) => [tag, HTMLAttributes, 0],
  });
}

export const TextColor = colorMark("textColor", "span", (c) => `color: ${c}`);
export const Highlight = colorMark("highlight", "mark", (c) => `background-color: ${c}; color: #1b1b1b; border-radius: 2px; padding: 0 1px`);

export const FontFamily = Mark.create({
  name: "fontFamily",
  addAttributes: () => ({
    family: {
      default: null,
      parseHTML: (el) => {
        const key = el.getAttribute("data-family");
        return isFontKey(key) ? key : null;
      },
      renderHTML: (attrs) => (isFontKey(attrs.family) ? { "data-family": attrs.family, style: `font-family: ${fontCss(attrs.family)}` } : {}),
    },
  }),
  parseHTML: () => [{ tag: "span[data-family]" }],
  renderHTML: ({ HTMLAttributes }) => ["span", HTMLAttributes, 0],
});

export const FontSize = Mark.create({
  name: "fontSize",
  addAttributes: () => ({
    size: {
      default: null,
      parseHTML: (el) => {
        const size = Number(el.getAttribute("data-size"));
        return isTextSize(size) ? size : null;
      },
      renderHTML: (attrs) => (isTextSize(attrs.size) ? { "data-size": attrs.size, style: `font-size: ${attrs.size}px` } : {}),
    },
  }),
  parseHTML: () => [{ tag: "span[data-size]" }],
  renderHTML: ({ HTMLAttributes }) => ["span", HTMLAttributes, 0],
});

/** Attributes of a stored mark, kept as a JSON data attribute so they survive copy and paste. */
function storedAttrs(name: string) {
  return {
    default: {},
    parseHTML: (el: HTMLElement) => {
      try {
        const value = JSON.parse(el.getAttribute(name) ?? "{}");
        return value && typeof value === "object" ? value : {};
      } catch {
        return {};
      }
    },
    renderHTML: (attrs: Record<string, unknown>) => ({ [name]: JSON.stringify(attrs.stored ?? {}) }),
  };
}

/**
 * A stored external link. The address is shown but never followed inside the
 * page, so a note cannot navigate the window away.
 */
export const ExternalLink = Mark.create({
  name: "externalLink",
  inclusive: false,
  addAttributes: () => ({
    href: {
      default: null,
      parseHTML: (el) => safeHref(el.getAttribute("data-href")),
      renderHTML: (attrs) => (attrs.href ? { "data-href": attrs.href, title: attrs.href } : {}),
    },
    stored: storedAttrs("data-link-attrs"),
  }),
  parseHTML: () => [{ tag: "span[data-link-attrs]" }],
  renderHTML: ({ HTMLAttributes }) => ["span", mergeAttributes(HTMLAttributes, { class: "external-link" }), 0],
});

/** A stored link mark to a note, carried through unchanged. */
export const InternalLinkMark = Mark.create({
  name: "internalLinkMark",
  addAttributes: () => ({
    stored: storedAttrs("data-internal-link-attrs"),
  }),
  parseHTML: () => [{ tag: "span[data-internal-link-attrs]" }],
  renderHTML: ({ HTMLAttributes }) => ["span", mergeAttributes(HTMLAttributes, { class: "wikilink-text" }), 0],
});
