// Descriptions that other calendars wrote as HTML, turned into plain text by
// a small tokenizer. No document is ever built from imported text: nothing in
// it can load, run or be shown as markup.

const ENTITIES: Record<string, string> = {
  "&nbsp;": " ",
  "&lt;": "<",
  "&gt;": ">",
  "&quot;": '"',
  "&#39;": "'",
  "&amp;": "&",
};
const ENTITY_RE = /&(?:nbsp|lt|gt|quot|#39|amp);/g;

// One pass, left to right: "&amp;lt;" gives "&lt;", as decoding "&amp;" last would.
function decodeEntities(text: string): string {
  return text.indexOf("&") < 0 ? text : text.replace(ENTITY_RE, (e) => ENTITIES[e]);
}

const LINE_BREAK_CLOSERS = new Set(["p", "div", "li", "h1", "h2", "h3", "h4", "h5", "h6"]);

function isLetter(code: number): boolean {
  return (code >= 65 && code <= 90) || (code >= 97 && code <= 122);
}

/** True when the text holds a tag: "<" and a letter, with a ">" somewhere after it. */
export function looksLikeHtml(text: string): boolean {
  for (let i = text.indexOf("<"); i >= 0 && i < text.length - 1; i = text.indexOf("<", i + 1)) {
    if (isLetter(text.charCodeAt(i + 1))) return text.indexOf(">", i + 2) >= 0;
  }
  return false;
}

interface Tag {
  name: string;
  closing: boolean;
  /** The href of a link, decoded; null for other tags. */
  href: string | null;
  end: number;
}

// Reads the tag that starts at `start` ("<"), or null when the "<" is text.
function readTag(html: string, start: number): Tag | null {
  let i = start + 1;
  let closing = false;
  if (html.charCodeAt(i) === 47 /* / */) {
    closing = true;
    i++;
  }
  const first = html.charCodeAt(i);
  if (!isLetter(first) && !(html[i] === "!" && !closing) && !(html[i] === "?" && !closing)) return null;
  // The end is the first ">" outside quoted attribute values.
  let quote = 0;
  let end = -1;
  for (let j = i; j < html.length; j++) {
    const c = html.charCodeAt(j);
    if (quote !== 0) {
      if (c === quote) quote = 0;
    } else if (c === 34 || c === 39) {
      // Quotes count only inside attributes, after a name and "=".
      if (html.charCodeAt(j - 1) === 61 /* = */ || /\s/.test(html[j - 1] ?? "")) quote = c;
    } else if (c === 62 /* > */) {
      end = j;
      break;
    }
  }
  if (end < 0) return null;
  let n = i;
  while (n < end && (isLetter(html.charCodeAt(n)) || (html.charCodeAt(n) >= 48 && html.charCodeAt(n) <= 57))) n++;
  const name = html.slice(i, n).toLowerCase();
  let href: string | null = null;
  if (name === "a" && !closing) {
    const attrs = html.slice(n, end);
    const m = /(?:^|\s)href\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s"'>]+))/i.exec(attrs);
    if (m) href = decodeEntities((m[1] ?? m[2] ?? m[3] ?? "").trim());
  }
  return { name, closing, href, end: end + 1 };
}

/**
 * Plain text of an HTML description: line breaks for br and for the ends of
 * paragraphs, blocks, list items and headings, "• " before list items, links
 * as their text and address, other tags dropped, the common entities decoded.
 */
export function htmlToText(html: string): string {
  const out: string[] = [];
  // Open links: where their text began in `out`, and their address.
  const links: { at: number; href: string | null }[] = [];
  let text = 0;
  let i = html.indexOf("<");
  while (i >= 0) {
    const tag = readTag(html, i);
    if (!tag) {
      i = html.indexOf("<", i + 1);
      continue;
    }
    if (i > text) out.push(decodeEntities(html.slice(text, i)));
    text = tag.end;
    if (tag.name === "br") {
      out.push("\n");
    } else if (tag.name === "li" && !tag.closing) {
      out.push("• ");
    } else if (tag.closing && LINE_BREAK_CLOSERS.has(tag.name)) {
      out.push("\n");
    } else if (tag.name === "a") {
      if (!tag.closing) {
        links.push({ at: out.length, href: tag.href });
      } else {
        const link = links.pop();
        if (link && link.href) {
          const shown = out.splice(link.at).join("");
          const plain = shown.trim();
          out.push(plain === "" || plain === link.href ? link.href : `${shown} (${link.href})`);
        }
      }
    }
    i = html.indexOf("<", text);
  }
  if (text < html.length) out.push(decodeEntities(html.slice(text)));
  // A link never closed still shows its text; its address is lost with the tag.
  return out.join("").replace(/\n{3,}/g, "\n\n").trim();
}
