// The online calendar service's records, as the native side fetched them,
// written as iCalendar texts so that they go through the same reader, rules,
// warnings and duplicate check as any imported file.
import { invokeCommand } from "../bridge/errors";
import { parseRfc3339 } from "./icalText";
import { PRODUCT_ID } from "./icalWriter";
import { formatInstant, formatLocal, isKnownTimeZone, wallClockAt } from "../calendar/dates/time";

export interface GoogleTime {
  date?: string | null;
  dateTime?: string | null;
  timeZone?: string | null;
}

export interface GoogleEvent {
  eventType?: string | null;
  iCalUID?: string | null;
  id?: string | null;
  recurringEventId?: string | null;
  originalStartTime?: GoogleTime | null;
  start?: GoogleTime | null;
  end?: GoogleTime | null;
  recurrence?: unknown[] | null;
  summary?: string | null;
  description?: string | null;
  location?: string | null;
  status?: string | null;
  transparency?: string | null;
  sequence?: unknown;
}

export interface GoogleCalendarDto {
  id: string;
  summary: string;
  timeZone?: string | null;
  primary?: boolean;
  events: GoogleEvent[];
}

export interface ImportFileText {
  name: string;
  text: string;
}

export interface ImportSourceDto {
  fileName: string;
  files: ImportFileText[];
}

// Every line break, a lone CR included: the reader splits lines at each of them.
function escapeGoogleText(text: string): string {
  return text.replace(/\\/g, "\\\\").replace(/;/g, "\\;").replace(/,/g, "\\,").replace(/\r\n|\r|\n/g, "\\n");
}

/** Values written without escaping lose their line breaks, so no record can add lines. */
function oneLine(text: string): string {
  return text.replace(/[\r\n]/g, "");
}

function text(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

const GOOGLE_DATE_RE = /^(\d{4})-(\d{2})-(\d{2})$/;

function timeLine(name: string, time: GoogleTime | null | undefined, calendarZone: string | null): string | null {
  if (!time || typeof time !== "object") return null;
  const date = text(time.date);
  if (date !== null && GOOGLE_DATE_RE.test(date)) return `${name};VALUE=DATE:${date.replace(/-/g, "")}`;
  const ms = parseRfc3339(time.dateTime);
  if (ms === null) return null;
  const instant = Math.floor(ms / 1000) * 1000;
  const own = text(time.timeZone);
  const zone = own !== null && isKnownTimeZone(own) ? own : calendarZone;
  if (zone !== null) return `${name};TZID=${zone}:${formatLocal(wallClockAt(instant, zone)).replace(/[-:]/g, "")}`;
  return `${name}:${formatInstant(instant).replace(/[-:]/g, "")}`;
}

const RECURRENCE_RE = /^(RRULE|EXDATE|RDATE)[:;]/i;

/** One calendar of the service as an iCalendar text (CRLF between lines, not folded). */
export function googleCalendarToICalendar(calendar: GoogleCalendarDto): string {
  const declaredZone = text(calendar.timeZone);
  const calendarZone = declaredZone !== null && isKnownTimeZone(declaredZone) ? declaredZone : null;
  const lines = ["BEGIN:VCALENDAR", "VERSION:2.0", `PRODID:${PRODUCT_ID}`, `X-WR-CALNAME:${escapeGoogleText(text(calendar.summary) ?? "")}`];
  if (declaredZone !== null && declaredZone !== "") lines.push(`X-WR-TIMEZONE:${oneLine(declaredZone)}`);
  for (const event of Array.isArray(calendar.events) ? calendar.events : []) {
    if (!event || typeof event !== "object" || event.eventType === "workingLocation") continue;
    const uid = text(event.iCalUID) || text(event.id);
    if (!uid) continue;
    const original = event.originalStartTime ?? null;
    const isInstance = Boolean(text(event.recurringEventId)) && Boolean(original);
    const start = timeLine("DTSTART", event.start ?? original, calendarZone);
    if (start === null && !isInstance) continue;
    lines.push("BEGIN:VEVENT", `UID:${oneLine(uid)}`);
    if (start !== null) lines.push(start);
    const end = timeLine("DTEND", event.end, calendarZone);
    if (end !== null) lines.push(end);
    if (isInstance) {
      const recurrenceId = timeLine("RECURRENCE-ID", original, calendarZone);
      if (recurrenceId !== null) lines.push(recurrenceId);
    }
    for (const rule of Array.isArray(event.recurrence) ? event.recurrence : []) {
      if (typeof rule === "string" && RECURRENCE_RE.test(rule)) lines.push(oneLine(rule));
    }
    for (const [name, value] of [
      ["SUMMARY", event.summary],
      ["DESCRIPTION", event.description],
      ["LOCATION", event.location],
    ] as const) {
      const t = text(value);
      if (t) lines.push(`${name}:${escapeGoogleText(t)}`);
    }
    const status = text(event.status);
    if (status !== null) lines.push(`STATUS:${oneLine(status.toUpperCase())}`);
    if (event.transparency === "transparent") lines.push("TRANSP:TRANSPARENT");
    if (typeof event.sequence === "number" && Number.isFinite(event.sequence)) lines.push(`SEQUENCE:${event.sequence}`);
    lines.push("END:VEVENT");
  }
  lines.push("END:VCALENDAR");
  return lines.join("\r\n");
}

/** The service's calendars, fetched by the native side, as a source of one text per calendar. */
export async function fetchGoogleCalendars(): Promise<ImportSourceDto> {
  const calendars = await invokeCommand<GoogleCalendarDto[]>("google_calendar_fetch");
  const list = Array.isArray(calendars) ? calendars : [];
  return {
    fileName: "Google Agenda",
    files: list.map((calendar) => ({ name: String(calendar.id ?? ""), text: googleCalendarToICalendar(calendar) })),
  };
}
