// The iCalendar reader: the text of one calendar file (as other calendar
// programs write it) turned into an import plan — a name, the items that the
// native side stores, warnings about what could not come over unchanged, and
// counts for the preview. Only VEVENTs are read; a series becomes one item
// with its rule and its exceptions.
//
// Nothing in a file makes the read fail: bad parts become warnings, skipped
// events or dropped lines. Only an unknown default zone raises. Nothing here
// recurses over the file's structure, so deep nesting cannot exhaust the stack.
import { CalendarEngineError, isCalendarEngineError } from "../calendar/errors";
import { htmlToText, looksLikeHtml } from "./htmlText";
import { codePointsUpTo, dayMs, digitsAt, firstCodePoints, uidHash, withoutControls } from "./icalText";
import { WEEKDAY_CODES, validateRrule, type RruleCheck } from "../calendar/dates/recurrence";
import { SeriesCursor } from "../calendar/dates/seriesCursor";
import { matchingKnownZone, readFileZones, type FileZone } from "./icalZones";
import {
  MS_PER_DAY,
  datePart,
  formatDate,
  formatInstant,
  formatLocal,
  isKnownTimeZone,
  parseDate,
  parseInstant,
  parseLocal,
  requireKnownTimeZone,
  resolveWallClock,
  wallClockOf,
  weekdayOf,
} from "../calendar/dates/time";

// --- records -------------------------------------------------------------------

export type ImportWarningKind =
  | "TRUNCATED"
  | "INVALID_DATE"
  | "LONG_ALL_DAY"
  | "UNKNOWN_TIMEZONE"
  | "UNSUPPORTED_RULE"
  | "EXTRA_DATES_IGNORED"
  | "CANCELLED_SKIPPED"
  | "INSTANCE_AS_EVENT";

export interface ImportWarning {
  kind: ImportWarningKind;
  title: string;
  detail?: string;
}

export type ImportTiming =
  | { isAllDay: true; timezoneId: string; startDate: string; endDate: string }
  | { isAllDay: false; timezoneId: string; startLocal: string; endLocal: string; startUtc: string; endUtc: string };

export interface ImportEventFields {
  title: string;
  description: string;
  location: string;
  timing: ImportTiming;
  rrule: string | null;
  availability: "BUSY" | "FREE";
  status: "CONFIRMED" | "TENTATIVE";
}

export type ImportOverride =
  | { originalStart: string; overrideType: "CANCELLED" }
  | {
      originalStart: string;
      overrideType: "MODIFIED";
      timing: ImportTiming;
      title?: string;
      description?: string;
      location?: string;
    };

export interface ImportPlanItem {
  externalUid: string;
  /** The date of the first occurrence; for sorting and the preview only. */
  firstDate: string;
  fields: ImportEventFields;
  overrides: ImportOverride[];
}

/** What the native side stores: an item without its preview date. */
export interface ImportItemDto {
  externalUid: string;
  fields: ImportEventFields;
  overrides: ImportOverride[];
}

export interface ImportPlan {
  name: string;
  fileName: string | null;
  items: ImportPlanItem[];
  warnings: ImportWarning[];
  counts: { events: number; series: number; overrides: number; skipped: number };
  firstDate: string | null;
  lastDate: string | null;
  looksLikeHolidays: boolean;
}

export interface ReadICalendarOptions {
  /** The target calendar's zone; it must be known. */
  defaultTimeZone: string;
}

export const TITLE_LIMIT = 255;
export const DESCRIPTION_LIMIT = 20_000;
export const LOCATION_LIMIT = 500;
export const UID_LIMIT = 1000;
export const NO_TITLE = "(Sem título)";
const LONGEST_ALL_DAY = 366;

/** The line under which the import dialog lists a warning. */
export function warningText(warning: ImportWarning): string {
  const t = warning.title;
  switch (warning.kind) {
    case "TRUNCATED":
      return `${t}: texto longo demais, foi cortado.`;
    case "INVALID_DATE":
      return `${t}: data que o Norvo não conseguiu ler, não veio.`;
    case "LONG_ALL_DAY":
      return `${t}: durava mais de um ano e foi encurtado.`;
    case "UNKNOWN_TIMEZONE":
      return `${t}: fuso desconhecido${warning.detail ? ` (${warning.detail})` : ""}; ficou no fuso do calendário.`;
    case "UNSUPPORTED_RULE":
      return `${t}: repete de um jeito que o Norvo ainda não tem; veio só a primeira vez.`;
    case "EXTRA_DATES_IGNORED":
      return `${t}: tinha datas avulsas além da repetição; essas não vieram.`;
    case "CANCELLED_SKIPPED":
      return `${t}: estava cancelado, não veio.`;
    case "INSTANCE_AS_EVENT":
      return `${t}: uma data mudada da série virou um evento à parte.`;
  }
}

// --- lines and components --------------------------------------------------------

export interface ContentLine {
  name: string;
  /** Upper-case names and their values, in the line's order. */
  params: readonly (readonly [string, string])[];
  value: string;
}

export interface Component {
  name: string;
  props: ContentLine[];
  children: Component[];
}

/** Calls `each` with the logical lines of a text: continuation lines joined, empty lines dropped. */
function forEachLine(text: string, each: (line: string) => void): void {
  const body = text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
  let current: string | null = null;
  for (const line of body.split(/\r\n|\n|\r/)) {
    const c = line.charCodeAt(0);
    if ((c === 32 || c === 9) && current !== null) {
      current += line.slice(1);
      continue;
    }
    if (current !== null && current !== "") each(current);
    current = line;
  }
  if (current !== null && current !== "") each(current);
}

/** The logical lines of a text: continuation lines joined, empty lines dropped. */
export function unfoldLines(text: string): string[] {
  const lines: string[] = [];
  forEachLine(text, (line) => lines.push(line));
  return lines;
}

// Upper-case letters, digits and "-": a name already in its stored form.
function isPlainName(name: string): boolean {
  if (name.length === 0) return false;
  for (let i = 0; i < name.length; i++) {
    const c = name.charCodeAt(i);
    if (!((c >= 65 && c <= 90) || (c >= 48 && c <= 57) || c === 45)) return false;
  }
  return true;
}

function upperName(raw: string): string {
  return isPlainName(raw) ? raw : raw.trim().toUpperCase();
}

function unquote(value: string): string {
  let start = 0;
  let end = value.length;
  if (end > 0 && value.charCodeAt(0) === 34) start = 1;
  if (end > start && value.charCodeAt(end - 1) === 34) end--;
  return value.slice(start, end);
}

function readParams(text: string): [string, string][] {
  const params: [string, string][] = [];
  const add = (piece: string) => {
    const eq = piece.indexOf("=");
    if (eq >= 1) params.push([upperName(piece.slice(0, eq)), unquote(piece.slice(eq + 1))]);
  };
  if (text.indexOf('"') < 0) {
    for (const piece of text.split(";")) add(piece);
    return params;
  }
  let inQuotes = false;
  let from = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 34) inQuotes = !inQuotes;
    else if (c === 59 /* ; */ && !inQuotes) {
      add(text.slice(from, i));
      from = i + 1;
    }
  }
  add(text.slice(from));
  return params;
}

/** The value of a parameter (the last one of that name), or null. */
export function param(line: ContentLine, name: string): string | null {
  for (let i = line.params.length - 1; i >= 0; i--) if (line.params[i][0] === name) return line.params[i][1];
  return null;
}

const NO_PARAMS: readonly [string, string][] = [];

/** One content line, or null for a line without a colon outside quotes or without a name. */
export function parseContentLine(line: string): ContentLine | null {
  let nameEnd = -1;
  let colon = -1;
  if (line.indexOf('"') < 0) {
    colon = line.indexOf(":");
    const semi = line.indexOf(";");
    if (semi >= 0 && semi < colon) nameEnd = semi;
  } else {
    let inQuotes = false;
    for (let i = 0; i < line.length; i++) {
      const c = line.charCodeAt(i);
      if (c === 34) inQuotes = !inQuotes;
      else if (!inQuotes && c === 59 && nameEnd < 0) nameEnd = i;
      else if (!inQuotes && c === 58) {
        colon = i;
        break;
      }
    }
  }
  if (colon < 0) return null;
  const name = upperName(line.slice(0, nameEnd >= 0 ? nameEnd : colon));
  if (name === "") return null;
  const params = nameEnd >= 0 ? readParams(line.slice(nameEnd + 1, colon)) : NO_PARAMS;
  return { name, params, value: line.slice(colon + 1) };
}

/** The components of a text under a nameless root. */
export function parseComponents(text: string): Component {
  const root: Component = { name: "", props: [], children: [] };
  const stack: Component[] = [root];
  let current = root;
  forEachLine(text, (line) => {
    const content = parseContentLine(line);
    if (!content) return;
    if (content.name === "BEGIN") {
      const child: Component = { name: upperName(content.value), props: [], children: [] };
      current.children.push(child);
      stack.push(child);
      current = child;
    } else if (content.name === "END") {
      if (stack.length > 1) {
        stack.pop();
        current = stack[stack.length - 1];
      }
    } else {
      current.props.push(content);
    }
  });
  return root;
}

function prop(c: Component, name: string): ContentLine | undefined {
  for (const p of c.props) if (p.name === name) return p;
  return undefined;
}

// --- values --------------------------------------------------------------------

/** Unescaped text: \n and \N become a line break, \, \; \\ the plain character. */
export function unescapeText(value: string): string {
  // A scan rather than a replace with a callback: every event's texts pass here.
  let at = value.indexOf("\\");
  if (at < 0) return value;
  let out = "";
  let from = 0;
  while (at >= 0 && at + 1 < value.length) {
    const c = value.charCodeAt(at + 1);
    if (c === 110 /* n */ || c === 78 /* N */ || c === 44 /* , */ || c === 59 /* ; */ || c === 92 /* \\ */) {
      out += value.slice(from, at) + (c === 110 || c === 78 ? "\n" : value[at + 1]);
      from = at + 2;
      at = value.indexOf("\\", from);
    } else {
      at = value.indexOf("\\", at + 1);
    }
  }
  return out + value.slice(from);
}

/** Code points; a longer text keeps limit − 1 of them and "…". */
function cut(text: string, limit: number): { text: string; cut: boolean } {
  if (text.length <= limit || codePointsUpTo(text, limit) <= limit) return { text, cut: false };
  return { text: `${firstCodePoints(text, limit - 1)}…`, cut: true };
}

const WINDOWS_ZONES: Record<string, string> = {
  "E. South America Standard Time": "America/Sao_Paulo",
  "Bahia Standard Time": "America/Bahia",
  "SA Eastern Standard Time": "America/Fortaleza",
  "Tocantins Standard Time": "America/Araguaina",
  "Central Brazilian Standard Time": "America/Cuiaba",
  "SA Western Standard Time": "America/Manaus",
  "SA Pacific Standard Time": "America/Rio_Branco",
  "UTC-02": "America/Noronha",
  "Argentina Standard Time": "America/Argentina/Buenos_Aires",
  "Montevideo Standard Time": "America/Montevideo",
  "Paraguay Standard Time": "America/Asuncion",
  "Pacific SA Standard Time": "America/Santiago",
  "Venezuela Standard Time": "America/Caracas",
  "Eastern Standard Time": "America/New_York",
  "Central Standard Time": "America/Chicago",
  "Mountain Standard Time": "America/Denver",
  "Pacific Standard Time": "America/Los_Angeles",
  "GMT Standard Time": "Europe/London",
  "Greenwich Standard Time": "Atlantic/Reykjavik",
  "W. Europe Standard Time": "Europe/Berlin",
  "Romance Standard Time": "Europe/Paris",
  "Central Europe Standard Time": "Europe/Budapest",
  "Central European Standard Time": "Europe/Warsaw",
  "GTB Standard Time": "Europe/Bucharest",
  "India Standard Time": "Asia/Kolkata",
  "China Standard Time": "Asia/Shanghai",
  "Tokyo Standard Time": "Asia/Tokyo",
  "AUS Eastern Standard Time": "Australia/Sydney",
  UTC: "UTC",
  "Coordinated Universal Time": "UTC",
};

const ZONE_PATH_RE = /[A-Za-z]+(?:\/[A-Za-z0-9_+-]+)+$/;

/** A zone the platform knows for a TZID or X-WR-TIMEZONE text, or null. */
export function resolveTimeZoneName(text: string | null | undefined): string | null {
  if (text === null || text === undefined) return null;
  let name = String(text).trim();
  if (name.length >= 2 && name.startsWith('"') && name.endsWith('"')) name = name.slice(1, -1);
  if (name === "") return null;
  if (isKnownTimeZone(name)) return name;
  const mapped = Object.prototype.hasOwnProperty.call(WINDOWS_ZONES, name) ? WINDOWS_ZONES[name] : undefined;
  if (mapped !== undefined) return isKnownTimeZone(mapped) ? mapped : null;
  // Vendors prefix the zone with a path of their own ("/vendor/2005_1/America/New_York").
  const path = ZONE_PATH_RE.exec(name.length > 300 ? name.slice(-300) : name);
  if (path) {
    const segments = path[0].split("/");
    for (let i = 0; i + 2 <= segments.length; i++) {
      const candidate = segments.slice(i).join("/");
      if (isKnownTimeZone(candidate)) return candidate;
    }
  }
  return null;
}

/**
 * A DATE (`ms`: 00:00 of the day as wall-clock ms), UTC (`ms`: the instant) or
 * LOCAL value (`ms`: wall-clock ms, read in its TZID's zone or floating).
 */
export type DateTimeValue =
  | { kind: "DATE"; date: string; ms: number }
  | { kind: "UTC"; ms: number }
  | { kind: "LOCAL"; tzid: string | null; ms: number };

// Wall-clock ms of "YYYYMMDD" at `at`, or NaN for a day that does not exist.
function compactDay(text: string, at: number): number {
  return dayMs(digitsAt(text, at, 4), digitsAt(text, at + 4, 2), digitsAt(text, at + 6, 2));
}

/** A DATE, UTC or LOCAL value, or null when unreadable. */
export function parseDateTimeValue(value: string, tzid: string | null, isDate: boolean): DateTimeValue | null {
  const text = value.trim();
  if (text.length === 8) {
    const ms = compactDay(text, 0);
    return Number.isNaN(ms) ? null : { kind: "DATE", date: formatDate(ms), ms };
  }
  if (text.length !== 15 && text.length !== 16) return null;
  if (text.charCodeAt(8) !== 84 /* T */ || (text.length === 16 && text.charCodeAt(15) !== 90 /* Z */)) return null;
  const day = compactDay(text, 0);
  const h = digitsAt(text, 9, 2);
  const mi = digitsAt(text, 11, 2);
  const sec = digitsAt(text, 13, 2);
  if (Number.isNaN(day) || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 59) return null;
  if (isDate) return { kind: "DATE", date: formatDate(day), ms: day };
  const ms = day + h * 3_600_000 + mi * 60_000 + sec * 1000;
  return text.length === 16 ? { kind: "UTC", ms } : { kind: "LOCAL", tzid, ms };
}

function isDateParam(line: ContentLine): boolean {
  return (param(line, "VALUE") ?? "").trim().toUpperCase() === "DATE";
}

function valueOf(line: ContentLine | undefined): DateTimeValue | null {
  if (!line) return null;
  return parseDateTimeValue(line.value, param(line, "TZID"), isDateParam(line));
}

export interface Duration {
  ms: number;
  days: number;
}

const DURATION_RE = /^([+-])?P(?:(\d+)W)?(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?(?:(\d+)S)?)?$/;

export function parseDuration(value: string): Duration | null {
  const text = value.trim();
  const m = DURATION_RE.exec(text);
  if (!m || text.endsWith("T") || text.endsWith("P")) return null;
  const sign = m[1] === "-" ? -1 : 1;
  const n = (i: number) => (m[i] === undefined ? 0 : Number(m[i]));
  const days = 7 * n(2) + n(3);
  return {
    days: sign * days,
    ms: sign * (((days * 24 + n(4)) * 3_600_000) + n(5) * 60_000 + n(6) * 1000),
  };
}

// --- reading one event ------------------------------------------------------------

interface Reading {
  calendarZone: string;
  zones: Map<string, string | null>;
  warnings: ImportWarning[];
  /** The file's own VTIMEZONE blocks by TZID. */
  fileZones: Map<string, FileZone>;
  /** The first and last year each TZID is used in. */
  tzidYears: Map<string, [number, number]>;
}

/**
 * The known zone of a TZID: by its name, else the known zone that keeps the
 * offsets of the file's own block for it over the years its events use.
 */
function zoneOf(reading: Reading, tzid: string | null): string | null {
  if (tzid === null) return null;
  let zone = reading.zones.get(tzid);
  if (zone === undefined) {
    zone = resolveTimeZoneName(tzid);
    const own = zone === null ? reading.fileZones.get(tzid.trim()) : undefined;
    if (own) {
      const years = reading.tzidYears.get(tzid) ?? [2000, 2000];
      const preferred = [reading.calendarZone, ...Object.values(WINDOWS_ZONES)];
      zone = matchingKnownZone(own, years[0], years[1] + 1, preferred);
    }
    if (reading.zones.size < 10_000) reading.zones.set(tzid, zone);
  }
  return zone;
}

/** The file's own block for a TZID that no known zone stands for, or null. */
function fileZoneOf(reading: Reading, tzid: string | null): FileZone | null {
  if (tzid === null || zoneOf(reading, tzid) !== null) return null;
  return reading.fileZones.get(tzid.trim()) ?? null;
}

const FIRST_WALL = Date.UTC(1000, 0, 1);
const LAST_WALL = Date.UTC(9999, 11, 31, 23, 59, 59);

/** Wall-clock ms the calendar can hold (years 1000 to 9999), else a CalendarEngineError. */
function held(ms: number): number {
  if (!(ms >= FIRST_WALL && ms <= LAST_WALL)) throw new CalendarEngineError("Data fora do calendário");
  return ms;
}

function timeOfDay(wall: number): number {
  return wall - Math.floor(wall / MS_PER_DAY) * MS_PER_DAY;
}

/**
 * A value as wall-clock ms in `zone` (known), with `time` (ms after 00:00) as
 * the time of a DATE. A floating time, or one in an unknown zone, is taken as written.
 */
function readIn(reading: Reading, value: DateTimeValue, zone: string, time: number): number {
  if (value.kind === "DATE") return value.ms + time;
  if (value.kind === "UTC") return wallClockOf(value.ms, zone);
  const own = zoneOf(reading, value.tzid);
  if (own === null) {
    const file = fileZoneOf(reading, value.tzid);
    return file ? wallClockOf(file.instantOf(held(value.ms)), zone) : value.ms;
  }
  if (own === zone) return value.ms;
  return wallClockOf(resolveWallClock(held(value.ms), own).ms, zone);
}

/** The day of a value in `zone`, as wall-clock ms of its 00:00. */
function dateIn(reading: Reading, value: DateTimeValue, zone: string): number {
  if (value.kind === "DATE") return value.ms;
  const wall = readIn(reading, value, zone, 0);
  return wall - timeOfDay(wall);
}

/** The instant of a wall-clock time in a known zone. */
function instantOf(wall: number, zone: string): number {
  return resolveWallClock(held(wall), zone).ms;
}

interface EventReading {
  fields: ImportEventFields;
  firstDate: string;
}

function textsOf(reading: Reading, event: Component): { title: string; description: string; location: string } {
  const title = cut(withoutControls(unescapeText(prop(event, "SUMMARY")?.value ?? ""), "lines").trim() || NO_TITLE, TITLE_LIMIT);
  let rawDescription = withoutControls(unescapeText(prop(event, "DESCRIPTION")?.value ?? ""), "lines");
  if (looksLikeHtml(rawDescription)) rawDescription = htmlToText(rawDescription);
  const description = cut(rawDescription.trim(), DESCRIPTION_LIMIT);
  const location = cut(withoutControls(unescapeText(prop(event, "LOCATION")?.value ?? ""), "lines").trim(), LOCATION_LIMIT);
  if (title.cut || description.cut || location.cut) reading.warnings.push({ kind: "TRUNCATED", title: title.text });
  return { title: title.text, description: description.text, location: location.text };
}

function invalidDate(reading: Reading, title: string, detail: string): null {
  reading.warnings.push({ kind: "INVALID_DATE", title, detail });
  return null;
}

/** The fields of one VEVENT, or null (with an INVALID_DATE warning) when it cannot be dated. */
function readEventFields(reading: Reading, event: Component, forcedZone: string | null): EventReading | null {
  const texts = textsOf(reading, event);
  const startLine = prop(event, "DTSTART");
  const start = valueOf(startLine);
  if (!start) return invalidDate(reading, texts.title, startLine ? startLine.value : "sem DTSTART");
  const transp = (prop(event, "TRANSP")?.value ?? "").trim().toUpperCase();
  const status = (prop(event, "STATUS")?.value ?? "").trim().toUpperCase();
  const durationLine = prop(event, "DURATION");
  const duration = durationLine ? parseDuration(durationLine.value) : null;
  const endValue = valueOf(prop(event, "DTEND"));
  const warnings = reading.warnings.length;
  try {
    let timing: ImportTiming;
    if (start.kind === "DATE") {
      const startDay = start.ms;
      let endDay = startDay;
      if (endValue) endDay = dateIn(reading, endValue, reading.calendarZone) - MS_PER_DAY;
      else if (duration && duration.days > 0) endDay = startDay + (duration.days - 1) * MS_PER_DAY;
      if (endDay < startDay) endDay = startDay;
      if (endDay >= startDay + LONGEST_ALL_DAY * MS_PER_DAY) {
        reading.warnings.push({ kind: "LONG_ALL_DAY", title: texts.title });
        endDay = startDay + (LONGEST_ALL_DAY - 1) * MS_PER_DAY;
      }
      timing = { isAllDay: true, timezoneId: forcedZone ?? reading.calendarZone, startDate: start.date, endDate: formatDate(held(endDay)) };
    } else {
      let zone: string;
      if (forcedZone !== null) {
        zone = forcedZone;
      } else if (start.kind === "LOCAL" && start.tzid !== null) {
        const resolved = zoneOf(reading, start.tzid);
        if (resolved === null) {
          // A zone of the file's own is read by its rules into the calendar's zone.
          if (!fileZoneOf(reading, start.tzid)) reading.warnings.push({ kind: "UNKNOWN_TIMEZONE", title: texts.title, detail: start.tzid });
          zone = reading.calendarZone;
        } else {
          zone = resolved;
        }
      } else {
        zone = reading.calendarZone;
      }
      const startWall = held(readIn(reading, start, zone, 0));
      let endWall = startWall;
      if (endValue) endWall = readIn(reading, endValue, zone, timeOfDay(startWall));
      else if (duration) endWall = startWall + Math.max(0, duration.ms);
      if (endWall < startWall) endWall = startWall;
      const startUtc = instantOf(startWall, zone);
      let endUtc = instantOf(endWall, zone);
      // A gap in the zone's clock can put the end's instant before the start's;
      // such an end becomes the start, like an end written before the start.
      if (endUtc < startUtc) {
        endWall = startWall;
        endUtc = startUtc;
      }
      timing = {
        isAllDay: false,
        timezoneId: zone,
        startLocal: formatLocal(startWall),
        endLocal: formatLocal(endWall),
        startUtc: formatInstant(startUtc),
        endUtc: formatInstant(endUtc),
      };
    }
    return {
      fields: {
        title: texts.title,
        description: texts.description,
        location: texts.location,
        timing,
        rrule: null,
        availability: transp === "TRANSPARENT" ? "FREE" : "BUSY",
        status: status === "TENTATIVE" ? "TENTATIVE" : "CONFIRMED",
      },
      firstDate: timing.isAllDay ? timing.startDate : datePart(timing.startLocal),
    };
  } catch (error) {
    // Times the calendar cannot hold (years past 9999 after a long duration,
    // say) make the event undatable, not the file unreadable.
    if (!isCalendarEngineError(error)) throw error;
    reading.warnings.length = warnings;
    return invalidDate(reading, texts.title, startLine?.value ?? "sem DTSTART");
  }
}

// --- rules -------------------------------------------------------------------------

/** The rule in the accepted subset, UNTIL in the series' form; null when it cannot come over. */
function convertRule(reading: Reading, text: string, timing: ImportTiming): RruleCheck | null {
  const body = /^rrule:/i.test(text) ? text.slice(6) : text;
  const parts: string[] = [];
  try {
    for (const part of body.split(";")) {
      if (part === "") continue;
      const eq = part.indexOf("=");
      if (eq < 1) return null;
      const key = part.slice(0, eq).toUpperCase();
      let value = part.slice(eq + 1).toUpperCase();
      if (key === "UNTIL") {
        const until = parseDateTimeValue(value, null, false);
        if (!until) return null;
        if (timing.isAllDay) {
          value = formatDate(held(dateIn(reading, until, timing.timezoneId))).replace(/-/g, "");
        } else {
          const instant = until.kind === "UTC" ? until.ms : instantOf(until.kind === "DATE" ? until.ms + MS_PER_DAY - 1000 : until.ms, timing.timezoneId);
          value = formatInstant(instant).replace(/[-:]/g, "");
        }
      }
      parts.push(`${key}=${value}`);
    }
    return validateRrule(parts.join(";"), timing.isAllDay);
  } catch (error) {
    if (isCalendarEngineError(error)) return null;
    throw error;
  }
}

// --- the plan ------------------------------------------------------------------------

/** The stored identity of an event: its UID, or a stable hash when it is too long or missing. */
export function importUid(uid: string | null | undefined, position: number, summary: string, dtstart: string): string {
  const trimmed = withoutControls(uid ?? "", "id").trim();
  if (trimmed === "") return `norvo-sem-uid:${uidHash(`${position}|${summary}|${dtstart}`)}`;
  if (codePointsUpTo(trimmed, UID_LIMIT) > UID_LIMIT) return `norvo-uid-longo:${uidHash(trimmed)}`;
  return trimmed;
}

function instanceUid(uid: string, recurrenceId: string): string {
  return importUid(`${uid}#${recurrenceId.trim()}`, 0, "", "");
}

const EXTENSION_RE = /\.(ics|ical|ifb|icalendar)$/i;

/** True when a name reads like a holiday calendar. */
export function looksLikeHolidaySource(name: string | null | undefined): boolean {
  return typeof name === "string" && /holiday|feriado/i.test(name);
}

interface Group {
  uid: string;
  masters: { event: Component; sequence: number }[];
  instances: Component[];
}

function sequenceOf(event: Component): number {
  const text = (prop(event, "SEQUENCE")?.value ?? "").trim();
  return /^[+-]?\d{1,9}$/.test(text) ? Number(text) : 0;
}

function isCancelled(event: Component): boolean {
  return (prop(event, "STATUS")?.value ?? "").trim().toUpperCase() === "CANCELLED";
}

/** An original start in the series' form: a date for all-day series, a wall-clock time in its zone otherwise. */
function safeKey(reading: Reading, value: DateTimeValue | null, series: ImportTiming): string | null {
  if (!value) return null;
  try {
    if (series.isAllDay) return formatDate(held(dateIn(reading, value, series.timezoneId)));
    const seriesTime = timeOfDay(parseLocal(series.startLocal));
    return formatLocal(held(readIn(reading, value, series.timezoneId, seriesTime)));
  } catch (error) {
    if (isCalendarEngineError(error)) return null;
    throw error;
  }
}

function firstStartOf(timing: ImportTiming): string {
  return timing.isAllDay ? timing.startDate : timing.startLocal;
}

/**
 * Whether the series' own rule gives its DTSTART. iCalendar counts DTSTART as
 * the first instance even when the rule would not (a Wednesday start with
 * BYDAY=TH); a stored series starts only on its rule's dates. The start's
 * weekday, month day and month against the rule's parts answer for nearly
 * every rule; a series cursor is built only where they cannot (BYSETPOS, a
 * numbered BYDAY, an UNTIL near the start), as it costs more than the rest
 * of the event's reading.
 */
function startsOnItsRule(check: RruleCheck, timing: ImportTiming): boolean {
  const byParts = startByRuleParts(check, timing);
  if (byParts !== null) return byParts;
  try {
    const first = timing.isAllDay ? parseDate(timing.startDate) : parseLocal(timing.startLocal);
    return new SeriesCursor(check, first, timing.timezoneId).startOnRule;
  } catch (error) {
    if (isCalendarEngineError(error)) return true;
    throw error;
  }
}

const UNTIL_MARGIN_MS = 2 * MS_PER_DAY;

/** The answer of the rule's parts alone, or null when only the cursor can tell. */
function startByRuleParts(check: RruleCheck, timing: ImportTiming): boolean | null {
  const date = timing.isAllDay ? timing.startDate : datePart(timing.startLocal);
  const year = Number(date.slice(0, 4));
  const month = Number(date.slice(5, 7));
  const day = Number(date.slice(8, 10));
  let unsure = false;
  for (const part of check.rule.split(";")) {
    const eq = part.indexOf("=");
    const key = part.slice(0, eq);
    const value = part.slice(eq + 1);
    if (key === "BYMONTH") {
      if (!value.split(",").some((m) => Number(m) === month)) return false;
    } else if (key === "BYMONTHDAY") {
      const length = new Date(Date.UTC(year, month, 0)).getUTCDate();
      if (!value.split(",").some((d) => (Number(d) > 0 ? Number(d) : length + 1 + Number(d)) === day)) return false;
    } else if (key === "BYDAY") {
      const code = WEEKDAY_CODES[weekdayOf(date)];
      let matched = false;
      for (const item of value.split(",")) {
        if (item.slice(-2) !== code) continue;
        matched = true;
        // "2TH", "-1TH": which Thursday of the month or year.
        if (item.length > 2) unsure = true;
      }
      if (!matched) return false;
    } else if (key === "BYSETPOS") {
      unsure = true;
    }
  }
  // An UNTIL before the start leaves the rule without its first date; the
  // cursor reads UNTIL as the series does, in its zone.
  const until = check.until;
  if (until?.kind === "DATE") {
    if (!timing.isAllDay || until.date < timing.startDate) unsure = true;
  } else if (until?.kind === "UTC") {
    if (timing.isAllDay || parseInstant(until.utc) - parseInstant(timing.startUtc) < UNTIL_MARGIN_MS) unsure = true;
  }
  return unsure ? null : true;
}

// How far past an off-rule start the rule's own first date is looked for, in
// years per INTERVAL: a rule on 29 February can go eight years without one.
const RULE_DATE_HORIZON_YEARS = 9;

/**
 * The series' timing moved to the first date its rule gives after an off-rule
 * start (the start kept apart), with the time of day and the length it had;
 * "none" when its UNTIL ends it first, null when the rule gives none within reach.
 */
function timingOnRule(check: RruleCheck, timing: ImportTiming): ImportTiming | "none" | null {
  const interval = Number(/(?:^|;)INTERVAL=(\d+)/.exec(check.rule)?.[1] ?? "1");
  try {
    const first = timing.isAllDay ? parseDate(timing.startDate) : parseLocal(timing.startLocal);
    const horizon = Math.min(LAST_WALL, first + RULE_DATE_HORIZON_YEARS * interval * 366 * MS_PER_DAY);
    const [next] = new SeriesCursor(check, first, timing.timezoneId).between(first + 1, horizon, 1);
    if (next === undefined) {
      const until = check.until;
      const end = until === null ? Infinity : until.kind === "DATE" ? parseDate(until.date) : parseInstant(until.utc) + UNTIL_MARGIN_MS;
      return end < horizon ? "none" : null;
    }
    if (timing.isAllDay) {
      const span = parseDate(timing.endDate) - first;
      return { ...timing, startDate: formatDate(next), endDate: formatDate(held(next + span)) };
    }
    const duration = parseInstant(timing.endUtc) - parseInstant(timing.startUtc);
    const startUtc = instantOf(next, timing.timezoneId);
    return {
      ...timing,
      startLocal: formatLocal(next),
      endLocal: formatLocal(held(next + duration)),
      startUtc: formatInstant(startUtc),
      endUtc: formatInstant(startUtc + duration),
    };
  } catch (error) {
    if (isCalendarEngineError(error)) return null;
    throw error;
  }
}

/** The rule with one date fewer: the kept DTSTART was the first of its COUNT. */
function withCountLess(check: RruleCheck): string {
  return check.rule
    .split(";")
    .map((part) => (part.startsWith("COUNT=") ? `COUNT=${(check.count as number) - 1}` : part))
    .join(";");
}

interface Assembly {
  reading: Reading;
  items: ImportPlanItem[];
  counts: ImportPlan["counts"];
}

function addItem(a: Assembly, externalUid: string, r: EventReading, overrides: ImportOverride[] = []): void {
  a.items.push({ externalUid, firstDate: r.firstDate, fields: r.fields, overrides });
}

// An instance that cannot be an override becomes an event of its own.
function instanceAsEvent(a: Assembly, uid: string, instance: Component, detail: string): void {
  const read = readEventFields(a.reading, instance, null);
  if (!read) return;
  const rid = prop(instance, "RECURRENCE-ID")?.value ?? "";
  a.reading.warnings.push({ kind: "INSTANCE_AS_EVENT", title: read.fields.title, detail });
  addItem(a, instanceUid(uid, rid), read);
}

function assembleGroup(a: Assembly, group: Group): void {
  const { reading } = a;
  if (group.masters.length === 0) {
    for (const instance of group.instances) {
      if (!isCancelled(instance)) instanceAsEvent(a, group.uid, instance, "ocorrência sem a série no arquivo");
    }
    return;
  }
  let master = group.masters[0];
  for (const m of group.masters) if (m.sequence > master.sequence) master = m;
  a.counts.skipped += group.masters.length - 1;
  const event = master.event;

  if (isCancelled(event)) {
    const title = cut(unescapeText(prop(event, "SUMMARY")?.value ?? "").trim() || NO_TITLE, TITLE_LIMIT).text;
    reading.warnings.push({ kind: "CANCELLED_SKIPPED", title });
    a.counts.skipped++;
    return;
  }
  const read = readEventFields(reading, event, null);
  if (!read) {
    a.counts.skipped++;
    return;
  }
  const series = read.fields.timing;
  const title = read.fields.title;
  if (prop(event, "RDATE")) reading.warnings.push({ kind: "EXTRA_DATES_IGNORED", title });

  const ruleLine = prop(event, "RRULE");
  let check: RruleCheck | null = null;
  if (ruleLine) {
    check = convertRule(reading, ruleLine.value, series);
    if (check === null) {
      reading.warnings.push({ kind: "UNSUPPORTED_RULE", title, detail: ruleLine.value.replace(/^rrule:/i, "") });
    }
  }
  // A DTSTART off its rule is the first of the series' dates in iCalendar and
  // the first its COUNT counts: kept as an event of its own (the store has no
  // added dates), it takes one date off the series, and a COUNT of one leaves
  // no series at all.
  //
  // The series itself then starts on its rule's first date, so that it means
  // the same dates to every reader of an export, those that drop an off-rule
  // start included. Where the rule gives no date within reach the series stays
  // whole: its start counts as its first date here too.
  const first = firstStartOf(series);
  let offRule = check !== null && !startsOnItsRule(check, series);
  let rule: string | null = check?.rule ?? null;
  let movedTiming: ImportTiming | null = null;
  if (check && offRule) {
    const moved = check.count === 1 ? "none" : timingOnRule(check, series);
    if (moved === "none") {
      rule = null;
    } else if (moved === null) {
      offRule = false;
    } else {
      if (check.count !== null) rule = withCountLess(check);
      movedTiming = moved;
    }
  }

  const excluded: string[] = [];
  for (const line of event.props) {
    if (line.name !== "EXDATE") continue;
    const tzid = param(line, "TZID");
    const isDate = isDateParam(line);
    for (const piece of line.value.split(",")) {
      const key = safeKey(reading, parseDateTimeValue(piece, tzid, isDate), series);
      if (key !== null) excluded.push(key);
    }
  }
  const keyOf = (instance: Component) => {
    const line = prop(instance, "RECURRENCE-ID");
    return safeKey(reading, valueOf(line), series);
  };

  if (rule === null) {
    const firstInstance = group.instances.find((i) => keyOf(i) === first);
    const detail = ruleLine && check === null ? "a repetição da série não pôde ser importada" : "o evento não se repete";
    // A changed first date stands in for the master, as it would over an EXDATE.
    if (firstInstance && !isCancelled(firstInstance)) {
      addItem(a, group.uid, readEventFields(reading, firstInstance, null) ?? read);
    } else if (firstInstance || excluded.includes(first)) {
      a.counts.skipped++;
    } else {
      addItem(a, group.uid, read);
    }
    for (const instance of group.instances) {
      if (instance === firstInstance || isCancelled(instance)) continue;
      instanceAsEvent(a, group.uid, instance, detail);
    }
    return;
  }

  // The kept DTSTART stands beside the series unless the file cancels or
  // excludes it; a changed first date gives that event its fields.
  if (offRule) {
    const firstInstance = group.instances.find((i) => keyOf(i) === first);
    if (!excluded.includes(first) && !(firstInstance && isCancelled(firstInstance))) {
      const own = (firstInstance && readEventFields(reading, firstInstance, series.timezoneId)) || read;
      addItem(a, instanceUid(group.uid, prop(event, "DTSTART")?.value ?? first), { ...own, fields: { ...own.fields, rrule: null } });
    }
  }

  read.fields.rrule = rule;
  if (movedTiming) {
    read.fields.timing = movedTiming;
    read.firstDate = movedTiming.isAllDay ? movedTiming.startDate : datePart(movedTiming.startLocal);
  }
  a.counts.series++;
  const overrides = new Map<string, ImportOverride>();
  for (const key of excluded) if (!offRule || key !== first) overrides.set(key, { originalStart: key, overrideType: "CANCELLED" });
  for (const instance of group.instances) {
    const key = keyOf(instance);
    if (key === null || (offRule && key === first)) continue;
    if (isCancelled(instance)) {
      overrides.set(key, { originalStart: key, overrideType: "CANCELLED" });
      continue;
    }
    const startValue = valueOf(prop(instance, "DTSTART"));
    if (startValue && (startValue.kind === "DATE") !== series.isAllDay) {
      overrides.set(key, { originalStart: key, overrideType: "CANCELLED" });
      instanceAsEvent(a, group.uid, instance, "a ocorrência mudou de tipo");
      continue;
    }
    const changed = readEventFields(reading, instance, series.timezoneId);
    if (!changed) {
      a.counts.skipped++;
      continue;
    }
    const override: ImportOverride = { originalStart: key, overrideType: "MODIFIED", timing: changed.fields.timing };
    if (changed.fields.title !== read.fields.title) override.title = changed.fields.title;
    if (changed.fields.description !== read.fields.description) override.description = changed.fields.description;
    if (changed.fields.location !== read.fields.location) override.location = changed.fields.location;
    overrides.set(key, override);
  }
  const sorted = [...overrides.values()].sort((x, y) => (x.originalStart < y.originalStart ? -1 : x.originalStart > y.originalStart ? 1 : 0));
  a.counts.overrides += sorted.length;
  addItem(a, group.uid, read, sorted);
}

/**
 * Reads one iCalendar text into an import plan. `defaultTimeZone` is the
 * target calendar's zone and must be known; nothing else raises.
 */
export function readICalendar(text: string, fileName: string | null | undefined, options: ReadICalendarOptions): ImportPlan {
  const defaultZone = options.defaultTimeZone;
  requireKnownTimeZone(defaultZone);
  const root = parseComponents(typeof text === "string" ? text : "");
  const calendars = root.children.filter((c) => c.name === "VCALENDAR");
  const events: Component[] = [];
  for (const cal of calendars) for (const child of cal.children) if (child.name === "VEVENT") events.push(child);

  const first = calendars[0];
  const calName = first ? withoutControls(unescapeText(prop(first, "X-WR-CALNAME")?.value ?? ""), "name").trim() : "";
  const file = typeof fileName === "string" ? fileName : null;
  const fromFile = file ? withoutControls(file, "name").replace(EXTENSION_RE, "").trim() : "";
  const name = calName || fromFile || "Calendário importado";
  const calendarZone = (first && resolveTimeZoneName(prop(first, "X-WR-TIMEZONE")?.value)) || defaultZone;

  const reading: Reading = { calendarZone, zones: new Map(), warnings: [], fileZones: new Map(), tzidYears: new Map() };
  if (calendars.some((c) => c.children.some((child) => child.name === "VTIMEZONE"))) {
    for (const event of events) {
      for (const line of event.props) {
        const tzid = param(line, "TZID");
        const year = tzid === null ? -1 : digitsAt(line.value.trim(), 0, 4);
        if (tzid === null || year < 1000) continue;
        const seen = reading.tzidYears.get(tzid);
        if (!seen) reading.tzidYears.set(tzid, [year, year]);
        else if (year < seen[0]) seen[0] = year;
        else if (year > seen[1]) seen[1] = year;
      }
    }
    const used = new Set([...reading.tzidYears.keys()].map((tzid) => tzid.trim()));
    reading.fileZones = readFileZones(calendars, (tzid) => used.has(tzid) && resolveTimeZoneName(tzid) === null);
  }
  const groups = new Map<string, Group>();
  events.forEach((event, position) => {
    const uid = importUid(prop(event, "UID")?.value, position, prop(event, "SUMMARY")?.value ?? "", prop(event, "DTSTART")?.value ?? "");
    let group = groups.get(uid);
    if (!group) {
      group = { uid, masters: [], instances: [] };
      groups.set(uid, group);
    }
    if (prop(event, "RECURRENCE-ID")) group.instances.push(event);
    else group.masters.push({ event, sequence: sequenceOf(event) });
  });

  const a: Assembly = { reading, items: [], counts: { events: 0, series: 0, overrides: 0, skipped: 0 } };
  for (const group of groups.values()) assembleGroup(a, group);

  const items = a.items
    .map((item, i) => ({ item, i }))
    .sort((x, y) => (x.item.firstDate < y.item.firstDate ? -1 : x.item.firstDate > y.item.firstDate ? 1 : x.i - y.i))
    .map((x) => x.item);
  a.counts.events = items.length;
  return {
    name,
    fileName: file,
    items,
    warnings: reading.warnings,
    counts: a.counts,
    firstDate: items.length > 0 ? items[0].firstDate : null,
    lastDate: items.length > 0 ? items[items.length - 1].firstDate : null,
    looksLikeHolidays: looksLikeHolidaySource(name) || looksLikeHolidaySource(file),
  };
}

/** The item as the native side takes it. */
export function importItemOf(item: ImportPlanItem): ImportItemDto {
  return { externalUid: item.externalUid, fields: item.fields, overrides: item.overrides };
}
