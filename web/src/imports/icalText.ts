// Small pieces shared by the iCalendar reader and writers: the compact value
// forms, record times, code-point lengths and the stable hash of imported
// identities.

/** "YYYYMMDD" → "YYYY-MM-DD" (no check). */
export function expandCompactDate(compact: string): string {
  return `${compact.slice(0, 4)}-${compact.slice(4, 6)}-${compact.slice(6, 8)}`;
}

/** "YYYY-MM-DD", "YYYY-MM-DDTHH:MM:SS" or "…Z" → the same without hyphens and colons. */
export function compactForm(text: string): string {
  if (text.length === 10) return text.slice(0, 4) + text.slice(5, 7) + text.slice(8, 10);
  if (text.length === 19 || text.length === 20) {
    return `${text.slice(0, 4)}${text.slice(5, 7)}${text.slice(8, 13)}${text.slice(14, 16)}${text.slice(17)}`;
  }
  return text.replace(/[-:]/g, "");
}

/** The number written by `count` digits at `from`, or −1 when one of them is not a digit. */
export function digitsAt(text: string, from: number, count: number): number {
  let n = 0;
  for (let i = from; i < from + count; i++) {
    const c = text.charCodeAt(i) - 48;
    if (!(c >= 0 && c <= 9)) return -1;
    n = n * 10 + c;
  }
  return n;
}

const DAYS_IN_MONTH = [31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

/** UTC ms of a day (years 1000 to 9999), or NaN when it does not exist. */
export function dayMs(year: number, month: number, day: number): number {
  if (year < 1000 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DAYS_IN_MONTH[month - 1]) return NaN;
  if (month === 2 && day === 29 && !(year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0))) return NaN;
  return Date.UTC(year, month - 1, day);
}

function dashedDay(text: string): number {
  if (text.charCodeAt(4) !== 45 || text.charCodeAt(7) !== 45) return NaN;
  return dayMs(digitsAt(text, 0, 4), digitsAt(text, 5, 2), digitsAt(text, 8, 2));
}

function clock(text: string, at: number): number {
  const h = digitsAt(text, at, 2);
  const m = digitsAt(text, at + 3, 2);
  const s = digitsAt(text, at + 6, 2);
  if (text.charCodeAt(at + 2) !== 58 || text.charCodeAt(at + 5) !== 58) return NaN;
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return NaN;
  return ((h * 60 + m) * 60 + s) * 1000;
}

/** True for an existing "YYYY-MM-DD". */
export function isDateText(text: unknown): text is string {
  return typeof text === "string" && text.length === 10 && !Number.isNaN(dashedDay(text));
}

/** True for an existing "YYYY-MM-DDTHH:MM:SS". */
export function isLocalText(text: unknown): text is string {
  return typeof text === "string" && text.length === 19 && text.charCodeAt(10) === 84 && !Number.isNaN(dashedDay(text) + clock(text, 11));
}

/** Milliseconds of an existing "YYYY-MM-DDTHH:MM:SSZ", else null. */
export function instantTextMs(text: unknown): number | null {
  if (typeof text !== "string" || text.length !== 20 || text.charCodeAt(10) !== 84 || text.charCodeAt(19) !== 90) return null;
  const ms = dashedDay(text) + clock(text, 11);
  return Number.isNaN(ms) ? null : ms;
}

/** Milliseconds of an RFC 3339 text, or null when it cannot be read. */
export function parseRfc3339(text: unknown): number | null {
  if (typeof text !== "string") return null;
  const t = text.trim();
  if (t.length < 20) return null;
  const sep = t.charCodeAt(10);
  if (sep !== 84 && sep !== 116 && sep !== 32) return null;
  const wall = dashedDay(t) + clock(t, 11);
  if (Number.isNaN(wall)) return null;
  let at = 19;
  if (t.charCodeAt(at) === 46 /* . */) {
    at++;
    const from = at;
    while (at < t.length && t.charCodeAt(at) >= 48 && t.charCodeAt(at) <= 57) at++;
    if (at === from) return null;
  }
  const zone = t.slice(at);
  if (zone === "Z" || zone === "z") return wall;
  if (zone.length !== 6 || (zone[0] !== "+" && zone[0] !== "-") || zone.charCodeAt(3) !== 58) return null;
  const oh = digitsAt(zone, 1, 2);
  const om = digitsAt(zone, 4, 2);
  if (oh < 0 || oh > 23 || om < 0 || om > 59) return null;
  return wall - (zone[0] === "-" ? -1 : 1) * (oh * 60 + om) * 60_000;
}

/** Number of code points, counting no further than `stop`. */
export function codePointsUpTo(text: string, stop: number): number {
  let n = 0;
  for (let i = 0; i < text.length && n <= stop; i++, n++) {
    const c = text.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const d = text.charCodeAt(i + 1);
      if (d >= 0xdc00 && d <= 0xdfff) i++;
    }
  }
  return n;
}

/** The first `count` code points of a text. */
export function firstCodePoints(text: string, count: number): string {
  let i = 0;
  for (let n = 0; n < count && i < text.length; n++) {
    const c = text.charCodeAt(i);
    if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
      const d = text.charCodeAt(i + 1);
      i += d >= 0xdc00 && d <= 0xdfff ? 2 : 1;
    } else {
      i++;
    }
  }
  return text.slice(0, i);
}

function hex8(n: number): string {
  return (n >>> 0).toString(16).padStart(8, "0");
}

/**
 * Sixteen hex digits from two 32-bit FNV-1a style hashes over the UTF-16 code
 * units (the second with its own start and multiplier). Stored uids depend on
 * it: changing it would make every earlier import look new.
 */
export function uidHash(text: string): string {
  let a = 2166136261;
  let b = 1523705862;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    a = Math.imul(a ^ c, 16777619);
    b = Math.imul(b ^ c, 1540483477);
  }
  return hex8(a) + hex8(b);
}

// The controls no calendar program means in a text: every C0 control but tab
// and, where a text may hold lines, the line feed. The native side refuses
// them in identifiers and names; a file's own fields lose them instead, and
// a name written on several lines reads as one.
const CONTROLS_IN_LINES_RE = /[\u0000-\u0008\u000b-\u001f]/g;
const CONTROLS_RE = /[\u0000-\u0008\u000a-\u001f]/g;
const LINE_BREAKS_RE = /\s*[\n\r]+\s*/g;

/** `text` without C0 controls but tab: "lines" keeps line feeds, "name" makes them spaces, "id" drops them. */
export function withoutControls(text: string, kind: "lines" | "name" | "id"): string {
  const re = kind === "lines" ? CONTROLS_IN_LINES_RE : CONTROLS_RE;
  re.lastIndex = 0;
  if (!re.test(text)) return text;
  return (kind === "name" ? text.replace(LINE_BREAKS_RE, " ") : text).replace(re, "");
}
