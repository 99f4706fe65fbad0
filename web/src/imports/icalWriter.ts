// The iCalendar writer: a space's calendar as one text that other calendar
// programs import. Series are written once with their rule, cancelled dates
// as EXDATE and changed dates as their own VEVENTs with RECURRENCE-ID; timed
// series carry a VTIMEZONE sampled from the time-zone database.
import { compactForm, instantTextMs, isDateText, isLocalText, parseRfc3339 } from "./icalText";
import {
  MS_PER_HOUR,
  MS_PER_MINUTE,
  addDays,
  formatInstant,
  formatLocal,
  isKnownTimeZone,
  zoneOffsetAt,
} from "../calendar/dates/time";
import type { EventDto, EventOverrideDto } from "../calendar/types";

export interface WriteICalendarOptions {
  calendarName: string;
  timezoneId: string;
  /** The stamp time; default this moment. */
  now?: Date | number;
}

export interface WriteICalendarResult {
  text: string;
  exported: number;
  skipped: number;
}

/** Written after every event's id, so the UIDs of one calendar never change between exports. */
export const UID_DOMAIN = "norvo.quorvelden";
export const PRODUCT_ID = "-//Quorvelden//Norvo//PT";

const ESCAPED_RE = /[\\;,]|\r\n|\r|\n/g;

/** Backslash, ";" and "," escaped; each CRLF, CR or LF becomes \n. */
export function escapeText(text: string): string {
  return text.replace(ESCAPED_RE, (c) => (c.length === 1 && c !== "\r" && c !== "\n" ? `\\${c}` : "\\n"));
}

function utf8Length(codePoint: number): number {
  return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

/** A line cut into physical lines of at most 75 octets, never inside a character. */
export function foldLine(line: string): string {
  // A UTF-16 unit is at most 3 octets (a pair of them 4): short lines fit as they are.
  if (line.length <= 25) return line;
  let octets = 0;
  for (let i = 0; i < line.length; i++) {
    const c = line.charCodeAt(i);
    octets += c < 0x80 ? 1 : c < 0x800 ? 2 : c >= 0xd800 && c <= 0xdfff ? 2 : 3;
  }
  if (octets <= 75) return line;
  if (octets === line.length) {
    let out = line.slice(0, 75);
    for (let at = 75; at < line.length; at += 74) out += `\r\n ${line.slice(at, at + 74)}`;
    return out;
  }
  const pieces: string[] = [];
  let start = 0;
  let used = 0;
  let limit = 75;
  for (let i = 0; i < line.length; ) {
    const cp = line.codePointAt(i) as number;
    const units = cp > 0xffff ? 2 : 1;
    const size = utf8Length(cp);
    if (used + size > limit) {
      pieces.push(line.slice(start, i));
      start = i;
      used = 0;
      limit = 74;
    }
    used += size;
    i += units;
  }
  pieces.push(line.slice(start));
  return pieces.join("\r\n ");
}

function compactInstantOf(ms: number): string {
  return compactForm(formatInstant(ms));
}

/** A record time (RFC 3339) in the UTC form, whole seconds; the epoch when unreadable. */
function recordTime(text: unknown): string {
  const ms = parseRfc3339(text);
  if (ms === null) return "19700101T000000Z";
  const t = (text as string).trim();
  // Stored times are UTC already: their digits are the answer.
  if (t.endsWith("Z") || t.endsWith("+00:00")) return `${compactForm(t.slice(0, 10))}T${t.slice(11, 13)}${t.slice(14, 16)}${t.slice(17, 19)}Z`;
  return compactInstantOf(ms);
}

function offsetText(ms: number): string {
  const minutes = Math.round(ms / MS_PER_MINUTE);
  const abs = Math.abs(minutes);
  const hh = String(Math.floor(abs / 60)).padStart(2, "0");
  const mm = String(abs % 60).padStart(2, "0");
  return `${minutes < 0 ? "-" : "+"}${hh}${mm}`;
}

/** The VTIMEZONE of a zone for the years `from` … `to`, its changes found by sampling. */
export function timeZoneBlock(zone: string, from: number, to: number): string[] {
  const rangeStart = Date.UTC(from, 0, 1);
  const rangeEnd = Date.UTC(to + 1, 0, 1);
  const step = 6 * MS_PER_HOUR;
  let p = zoneOffsetAt(rangeStart, zone);
  const lines = [
    "BEGIN:VTIMEZONE",
    `TZID:${zone}`,
    "BEGIN:STANDARD",
    "DTSTART:19700101T000000",
    `TZOFFSETFROM:${offsetText(p)}`,
    `TZOFFSETTO:${offsetText(p)}`,
    "END:STANDARD",
  ];
  let previous = rangeStart;
  for (let t = rangeStart + step; t <= rangeEnd; previous = t, t += step) {
    const q = zoneOffsetAt(t, zone);
    if (q === p) continue;
    let lo = previous;
    let hi = t;
    while (hi - lo > MS_PER_MINUTE) {
      const mid = lo + Math.floor((hi - lo) / 2 / MS_PER_MINUTE) * MS_PER_MINUTE;
      if (zoneOffsetAt(mid, zone) === p) lo = mid;
      else hi = mid;
    }
    const kind = q > p ? "DAYLIGHT" : "STANDARD";
    lines.push(
      `BEGIN:${kind}`,
      `DTSTART:${compactForm(formatLocal(hi + p))}`,
      `TZOFFSETFROM:${offsetText(p)}`,
      `TZOFFSETTO:${offsetText(q)}`,
      `END:${kind}`,
    );
    p = q;
  }
  lines.push("END:VTIMEZONE");
  return lines;
}

interface Dating {
  /** The zone when the event is written with TZID, else null. */
  zone: string | null;
  isAllDay: boolean;
}

type TimingFields = Pick<EventOverrideDto, "startDate" | "endDate" | "startLocal" | "endLocal" | "startUtc" | "endUtc">;

/** DTSTART and DTEND of a timing, or null when it cannot be written. */
function timingLines(dating: Dating, t: TimingFields): [string, string] | null {
  if (dating.isAllDay) {
    if (!isDateText(t.startDate) || !isDateText(t.endDate)) return null;
    const after = addDays(t.endDate, 1);
    if (!isDateText(after)) return null;
    return [`DTSTART;VALUE=DATE:${compactForm(t.startDate)}`, `DTEND;VALUE=DATE:${compactForm(after)}`];
  }
  if (dating.zone !== null && isLocalText(t.startLocal) && isLocalText(t.endLocal)) {
    return [`DTSTART;TZID=${dating.zone}:${compactForm(t.startLocal)}`, `DTEND;TZID=${dating.zone}:${compactForm(t.endLocal)}`];
  }
  if (instantTextMs(t.startUtc) === null || instantTextMs(t.endUtc) === null) return null;
  return [`DTSTART:${compactForm(t.startUtc as string)}`, `DTEND:${compactForm(t.endUtc as string)}`];
}

/** ";VALUE=DATE:…", ";TZID=…:…" or ":…" for an EXDATE or RECURRENCE-ID, or null. */
function originalStartValue(dating: Dating, originalStart: unknown): string | null {
  if (dating.isAllDay) return isDateText(originalStart) ? `;VALUE=DATE:${compactForm(originalStart)}` : null;
  if (!isLocalText(originalStart)) return null;
  const local = compactForm(originalStart);
  return dating.zone !== null ? `;TZID=${dating.zone}:${local}` : `:${local}`;
}

function startYear(event: EventDto, fallback: number): number {
  for (const text of [event.startDate, event.startLocal, event.startUtc]) {
    if (typeof text === "string" && text !== "") {
      const y = Number(text.slice(0, 4));
      return /^\d{4}$/.test(text.slice(0, 4)) && y > 1900 ? y : fallback;
    }
  }
  return fallback;
}

function nonEmpty(text: string | null | undefined): text is string {
  return typeof text === "string" && text !== "";
}

/**
 * The whole calendar as one iCalendar text. Never raises for bad event data:
 * cancelled events and events that cannot be dated are counted in `skipped`.
 */
export function writeICalendar(events: readonly EventDto[], options: WriteICalendarOptions): WriteICalendarResult {
  const nowMs = options.now === undefined ? Date.now() : typeof options.now === "number" ? options.now : options.now.getTime();
  const stamp = compactInstantOf(Math.floor(nowMs / 1000) * 1000);
  const thisYear = new Date(nowMs).getUTCFullYear();
  const zoneYears = new Map<string, { from: number; to: number }>();
  // Folded as they are written; the zone blocks go in before them at the end.
  const body: string[] = [];
  const add = (line: string) => body.push(foldLine(line));
  const stampLine = `DTSTAMP:${stamp}`;
  let exported = 0;
  let skipped = 0;

  for (const event of events) {
    if (event.status === "CANCELLED") {
      skipped++;
      continue;
    }
    const hasRule = nonEmpty(event.rrule);
    const isAllDay = event.isAllDay === true;
    const zone = hasRule && !isAllDay && isKnownTimeZone(event.timezoneId) ? event.timezoneId : null;
    const dating: Dating = { zone, isAllDay };
    const lines = timingLines(dating, event);
    if (!lines) {
      skipped++;
      continue;
    }
    if (zone !== null) {
      const y = startYear(event, thisYear);
      const range = zoneYears.get(zone) ?? { from: y - 1, to: y - 1 };
      range.from = Math.min(range.from, y - 1);
      range.to = Math.max(range.to, y + 10, thisYear + 10);
      zoneYears.set(zone, range);
    }
    const uid = foldLine(`UID:${event.id}@${UID_DOMAIN}`);
    const title = event.title ?? "";
    const created = `CREATED:${recordTime(event.createdAt)}`;
    const modified = `LAST-MODIFIED:${recordTime(event.updatedAt)}`;
    const status = event.status === "TENTATIVE" ? "STATUS:TENTATIVE" : "STATUS:CONFIRMED";
    const transp = event.availability === "FREE" ? "TRANSP:TRANSPARENT" : "TRANSP:OPAQUE";
    const overrides = hasRule && Array.isArray(event.overrides) ? event.overrides : [];

    body.push("BEGIN:VEVENT", uid);
    add(lines[0]);
    add(lines[1]);
    if (hasRule) {
      add(`RRULE:${(event.rrule as string).replace(/^RRULE:/i, "")}`);
      for (const o of overrides) {
        if (o.overrideType !== "CANCELLED") continue;
        const value = originalStartValue(dating, o.originalStart);
        if (value !== null) add(`EXDATE${value}`);
      }
    }
    add(`SUMMARY:${escapeText(title)}`);
    if (nonEmpty(event.description)) add(`DESCRIPTION:${escapeText(event.description)}`);
    if (nonEmpty(event.location)) add(`LOCATION:${escapeText(event.location)}`);
    body.push(stampLine, created, modified, status, transp, "END:VEVENT");

    for (const o of overrides) {
      if (o.overrideType !== "MODIFIED") continue;
      const recurrence = originalStartValue(dating, o.originalStart);
      const own = timingLines(dating, o);
      if (recurrence === null || own === null) continue;
      const description = o.description ?? event.description;
      const location = o.location ?? event.location;
      body.push("BEGIN:VEVENT", uid);
      add(`RECURRENCE-ID${recurrence}`);
      add(own[0]);
      add(own[1]);
      add(`SUMMARY:${escapeText(o.title ?? title)}`);
      if (nonEmpty(description)) add(`DESCRIPTION:${escapeText(description)}`);
      if (nonEmpty(location)) add(`LOCATION:${escapeText(location)}`);
      body.push(stampLine, created, modified, status, transp, "END:VEVENT");
    }
    exported++;
  }

  const head = [
    "BEGIN:VCALENDAR",
    "VERSION:2.0",
    `PRODID:${PRODUCT_ID}`,
    "CALSCALE:GREGORIAN",
    "METHOD:PUBLISH",
    `X-WR-CALNAME:${escapeText(options.calendarName ?? "")}`,
  ];
  if (isKnownTimeZone(options.timezoneId)) head.push(`X-WR-TIMEZONE:${options.timezoneId}`);
  for (const [zone, years] of zoneYears) for (const line of timeZoneBlock(zone, years.from, years.to)) head.push(line);
  const folded = head.map(foldLine);
  body.push("END:VCALENDAR", "");
  return { text: `${folded.join("\r\n")}\r\n${body.join("\r\n")}`, exported, skipped };
}

const FILE_NAME_UNSAFE_RE = /[<>:"/\\|?*\u0000-\u001f]/g;

function localDateOf(date: Date): string {
  const y = String(date.getFullYear()).padStart(4, "0");
  const m = String(date.getMonth() + 1).padStart(2, "0");
  const d = String(date.getDate()).padStart(2, "0");
  return `${y}-${m}-${d}`;
}

/** "<the cleaned name> YYYY-MM-DD.ics", the date in this computer's time. */
export function exportFileName(name: string, date: Date = new Date()): string {
  const cleaned = (name ?? "").replace(FILE_NAME_UNSAFE_RE, " ").replace(/\s+/g, " ").trim();
  const kept = Array.from(cleaned).slice(0, 80).join("");
  return `${kept || "Calendário"} ${localDateOf(date)}.ics`;
}
