// Calendar time for the page: the three text forms, wall-clock milliseconds,
// and every conversion between a wall-clock time in a named zone and an
// instant. No other calendar module does zone arithmetic of its own.
//
// A date or local date-time is held as "wall-clock milliseconds": the count the
// same calendar fields would give if read as UTC. Zones come from the web
// view's own time-zone database through Intl.
import { CalendarEngineError } from "../errors";
import type { CalendarPreferencesDto } from "../types";

export const MS_PER_SECOND = 1000;
export const MS_PER_MINUTE = 60_000;
export const MS_PER_HOUR = 3_600_000;
export const MS_PER_DAY = 86_400_000;

// --- the three text forms ----------------------------------------------------

const DATE_RE = /^(\d{4})-(\d{2})-(\d{2})$/;
const LOCAL_RE = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})$/;
const INSTANT_RE = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})Z$/;

/** UTC milliseconds of calendar fields, also for years 0–99 (Date.UTC maps those to 19xx). */
export function fieldsToMs(year: number, month: number, day: number, hour = 0, minute = 0, second = 0): number {
  if (year >= 0 && year < 100) {
    const d = new Date(Date.UTC(2000, 0, 1, hour, minute, second));
    d.setUTCFullYear(year, month - 1, day);
    return d.getTime();
  }
  return Date.UTC(year, month - 1, day, hour, minute, second);
}

function quoted(text: unknown): string {
  return `"${String(text)}"`;
}

function parseForm(text: unknown, pattern: RegExp, label: string): number {
  const match = typeof text === "string" ? pattern.exec(text) : null;
  if (!match) throw new CalendarEngineError(`${label} em formato inválido: ${quoted(text)}`);
  const year = Number(match[1]);
  const month = Number(match[2]);
  const day = Number(match[3]);
  const hour = match[4] === undefined ? 0 : Number(match[4]);
  const minute = match[5] === undefined ? 0 : Number(match[5]);
  const second = match[6] === undefined ? 0 : Number(match[6]);
  if (year < 1000) throw new CalendarEngineError(`${label} com ano inválido: ${quoted(text)}`);
  const ms = fieldsToMs(year, month, day, hour, minute, second);
  const back = new Date(ms);
  if (
    back.getUTCFullYear() !== year ||
    back.getUTCMonth() + 1 !== month ||
    back.getUTCDate() !== day ||
    back.getUTCHours() !== hour ||
    back.getUTCMinutes() !== minute ||
    back.getUTCSeconds() !== second
  ) {
    throw new CalendarEngineError(`${label} inexistente: ${quoted(text)}`);
  }
  return ms;
}

/** A date text → wall-clock ms of 00:00 of that day. */
export function parseDate(text: string): number {
  return parseForm(text, DATE_RE, "Data");
}

/** A local date-time text → wall-clock ms. */
export function parseLocal(text: string): number {
  return parseForm(text, LOCAL_RE, "Data e hora");
}

/** A UTC instant text → ms since the epoch. */
export function parseInstant(text: string): number {
  return parseForm(text, INSTANT_RE, "Instante UTC");
}

export function isValidDate(text: unknown): boolean {
  try {
    parseDate(text as string);
    return true;
  } catch {
    return false;
  }
}

export function isValidLocal(text: unknown): boolean {
  try {
    parseLocal(text as string);
    return true;
  } catch {
    return false;
  }
}

function pad2(n: number): string {
  return n < 10 ? `0${n}` : String(n);
}

function pad4(n: number): string {
  const s = String(Math.abs(n)).padStart(4, "0");
  return n < 0 ? `-${s}` : s;
}

function truncated(ms: number): Date {
  return new Date(Math.floor(ms / MS_PER_SECOND) * MS_PER_SECOND);
}

function dateText(d: Date): string {
  return `${pad4(d.getUTCFullYear())}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())}`;
}

function localText(d: Date): string {
  return `${dateText(d)}T${pad2(d.getUTCHours())}:${pad2(d.getUTCMinutes())}:${pad2(d.getUTCSeconds())}`;
}

export function formatDate(ms: number): string {
  return dateText(truncated(ms));
}

export function formatLocal(ms: number): string {
  return localText(truncated(ms));
}

export function formatInstant(ms: number): string {
  return `${localText(truncated(ms))}Z`;
}

/** The date `n` days after `date` (n may be negative). */
export function addDays(date: string, n: number): string {
  return formatDate(parseDate(date) + n * MS_PER_DAY);
}

/** Whole days from `a` to `b`, negative when `b` comes first. */
export function daysBetween(a: string, b: string): number {
  return Math.round((parseDate(b) - parseDate(a)) / MS_PER_DAY);
}

/** 0 for Sunday … 6 for Saturday. */
export function weekdayOf(date: string): number {
  return new Date(parseDate(date)).getUTCDay();
}

export function datePart(local: string): string {
  return local.slice(0, 10);
}

export function timePart(local: string): string {
  return local.slice(11);
}

export function yearOf(local: string): number {
  return Number(local.slice(0, 4));
}

/** "YYYYMMDDTHHMMSSZ", the compact instant of recurrence rules. */
export function compactInstant(ms: number): string {
  return formatInstant(ms).replace(/[-:]/g, "");
}

/** "YYYYMMDD", the compact date of recurrence rules. */
export function compactDate(date: string): string {
  return date.replace(/-/g, "");
}

// --- zones -------------------------------------------------------------------

const ZONE_NAME_RE = /^[A-Za-z0-9/_+-]{1,64}$/;

// One formatter per zone for the page's life: creating one is far dearer than
// formatting with it, and conversions run for every occurrence of every series.
const formatters = new Map<string, Intl.DateTimeFormat>();
// Names the database refused; kept so a bad name in imported data costs one
// failed construction, bounded so odd input cannot grow it without end.
const unknownZones = new Set<string>();
const UNKNOWN_ZONES_KEPT = 1000;

function formatterFor(zone: string): Intl.DateTimeFormat | null {
  const cached = formatters.get(zone);
  if (cached) return cached;
  if (typeof zone !== "string" || !ZONE_NAME_RE.test(zone) || zone[0] === "+" || zone[0] === "-") return null;
  if (unknownZones.has(zone)) return null;
  try {
    const formatter = new Intl.DateTimeFormat("en-US", {
      timeZone: zone,
      hourCycle: "h23",
      era: "short",
      year: "numeric",
      month: "numeric",
      day: "numeric",
      hour: "numeric",
      minute: "numeric",
      second: "numeric",
    });
    // Kept under the name as given: the formatter may report another spelling.
    formatters.set(zone, formatter);
    return formatter;
  } catch {
    if (unknownZones.size >= UNKNOWN_ZONES_KEPT) unknownZones.clear();
    unknownZones.add(zone);
    return null;
  }
}

export function isKnownTimeZone(zone: unknown): boolean {
  try {
    return typeof zone === "string" && formatterFor(zone) !== null;
  } catch {
    return false;
  }
}

function unknownZone(zone: unknown): CalendarEngineError {
  return new CalendarEngineError(`Fuso horário desconhecido: ${quoted(zone)}`);
}

export function requireKnownTimeZone(zone: string): void {
  if (!isKnownTimeZone(zone)) throw unknownZone(zone);
}

function checkedFormatter(zone: string): Intl.DateTimeFormat {
  const formatter = formatterFor(zone);
  if (!formatter) throw unknownZone(zone);
  return formatter;
}

// "6/1/2024 AD, 20:00:00" — read with a loose pattern so spacing or separators
// of another engine still parse; anything else goes through formatToParts.
const FORMATTED_RE = /^(\d+)\D+(\d+)\D+(\d+)\s*([A-Za-z]+)\D+(\d+)\D+(\d+)\D+(\d+)$/;

function fieldsFromParts(formatter: Intl.DateTimeFormat, date: Date): number {
  let year = 0;
  let month = 1;
  let day = 1;
  let hour = 0;
  let minute = 0;
  let second = 0;
  let era = "";
  for (const part of formatter.formatToParts(date)) {
    switch (part.type) {
      case "year":
        year = Number(part.value);
        break;
      case "month":
        month = Number(part.value);
        break;
      case "day":
        day = Number(part.value);
        break;
      case "hour":
        hour = Number(part.value);
        break;
      case "minute":
        minute = Number(part.value);
        break;
      case "second":
        second = Number(part.value);
        break;
      case "era":
        era = part.value;
        break;
    }
  }
  return wallFields(year, month, day, hour, minute, second, era);
}

function wallFields(year: number, month: number, day: number, hour: number, minute: number, second: number, era: string): number {
  const y = era === "BC" || era === "B" ? 1 - year : year;
  // Some engines wrote midnight as 24:00 of the same day.
  return fieldsToMs(y, month, day, hour === 24 ? 0 : hour, minute, second);
}

/** The wall clock, in `zone`, of the instant `instantMs` (seconds and coarser). */
export function wallClockAt(instantMs: number, zone: string): number {
  const formatter = checkedFormatter(zone);
  const date = new Date(instantMs);
  const m = FORMATTED_RE.exec(formatter.format(date));
  if (!m) return fieldsFromParts(formatter, date);
  return wallFields(Number(m[3]), Number(m[1]), Number(m[2]), Number(m[5]), Number(m[6]), Number(m[7]), m[4]);
}

function offsetAt(instantMs: number, zone: string): number {
  const t = Math.floor(instantMs / MS_PER_SECOND) * MS_PER_SECOND;
  return wallClockAt(t, zone) - t;
}

// Offsets on whole UTC hours, per zone; bounded so a long session cannot grow them without end.
const probes = new Map<string, Map<number, number>>();
const PROBES_KEPT = 200_000;
let probesHeld = 0;

function probeOffset(hour: number, zone: string): number {
  let byHour = probes.get(zone);
  if (!byHour) {
    byHour = new Map();
    probes.set(zone, byHour);
  }
  let offset = byHour.get(hour);
  if (offset === undefined) {
    if (probesHeld >= PROBES_KEPT) {
      for (const m of probes.values()) m.clear();
      probesHeld = 0;
    }
    offset = offsetAt(hour * MS_PER_HOUR, zone);
    byHour.set(hour, offset);
    probesHeld++;
  }
  return offset;
}

// The offset at an instant from the whole hours around it when they agree:
// clocks never change twice within an hour. Near a change, a look-up.
function nearOffset(instantMs: number, zone: string): number {
  const hour = Math.floor(instantMs / MS_PER_HOUR);
  const offset = probeOffset(hour, zone);
  return probeOffset(hour + 1, zone) === offset ? offset : offsetAt(instantMs, zone);
}

/** `wallClockAt` for a known zone, from the kept hourly offsets where they tell it. */
export function wallClockOf(instantMs: number, zone: string): number {
  const t = Math.floor(instantMs / MS_PER_SECOND) * MS_PER_SECOND;
  return t + nearOffset(t, zone);
}

/** Offset (wall clock minus instant) in whole seconds' worth of ms. */
export function zoneOffsetAt(instantMs: number, zone: string): number {
  requireKnownTimeZone(zone);
  if (instantMs % MS_PER_HOUR === 0) return probeOffset(instantMs / MS_PER_HOUR, zone);
  return offsetAt(instantMs, zone);
}

export function instantToLocal(instant: string, zone: string): string {
  requireKnownTimeZone(zone);
  return formatLocal(wallClockAt(parseInstant(instant), zone));
}

export type LocalResolution = "EXACT" | "AMBIGUOUS_EARLIER" | "GAP_SHIFTED";

export interface LocalToInstantResult {
  utc: string;
  resolution: LocalResolution;
}

/**
 * The one place where a wall-clock time becomes an instant. A time that
 * happens twice gives the earlier instant; a time skipped by the clocks is
 * moved later by the length of the gap.
 */
export function localToInstant(local: string, zone: string): LocalToInstantResult {
  requireKnownTimeZone(zone);
  const { ms, resolution } = resolveWallClock(parseLocal(local), zone);
  return { utc: formatInstant(ms), resolution };
}

/** `localToInstant` on wall-clock ms already parsed, giving the instant in ms; the zone must be known. */
export function resolveWallClock(n: number, zone: string): { ms: number; resolution: LocalResolution } {
  // Most times lie far from any change of offset: when the offsets on whole
  // hours a little over a day before and after agree, and the hours around
  // the instant that offset gives agree too, that instant is the answer. The
  // hourly offsets repeat across events and are kept.
  const wideBefore = probeOffset(Math.floor((n - MS_PER_DAY) / MS_PER_HOUR) - 1, zone);
  const wideAfter = probeOffset(Math.ceil((n + MS_PER_DAY) / MS_PER_HOUR) + 1, zone);
  if (wideBefore === wideAfter && nearOffset(n - wideBefore, zone) === wideBefore) return { ms: n - wideBefore, resolution: "EXACT" };
  // The candidates are the offsets a day before, a day after and at n itself.
  // With one change of offset in those two days, the offset at n is one of the
  // other two, so it is read only when they agree: four look-ups, five only
  // where the offset changed twice within the two days.
  const before = offsetAt(n - MS_PER_DAY, zone);
  const after = offsetAt(n + MS_PER_DAY, zone);
  const candidates = before === after ? [before, offsetAt(n, zone)] : [before, after];
  const found: number[] = [];
  for (const o of candidates[0] === candidates[1] ? [candidates[0]] : candidates) {
    const d = n - o;
    if (!found.includes(d) && wallClockAt(d, zone) === n) found.push(d);
  }
  found.sort((a, b) => a - b);
  if (found.length === 1) return { ms: found[0], resolution: "EXACT" };
  if (found.length >= 2) return { ms: found[0], resolution: "AMBIGUOUS_EARLIER" };
  return { ms: n - before, resolution: "GAP_SHIFTED" };
}

/** The zone the platform reports for this computer. */
export function deviceTimeZone(): string {
  try {
    const zone = new Intl.DateTimeFormat().resolvedOptions().timeZone;
    if (zone && isKnownTimeZone(zone)) return zone;
  } catch {
    // falls through to UTC
  }
  return "UTC";
}

/** The date of `now` (default: this moment) in `zone`. */
export function todayIn(zone: string, now: number | Date = Date.now()): string {
  const ms = typeof now === "number" ? now : now.getTime();
  return datePart(instantToLocal(formatInstant(ms), zone));
}

/** The zone the viewer sees: the chosen one when this computer knows it, else the device's. */
export function effectiveTimeZone(preferences?: Pick<CalendarPreferencesDto, "timezoneId"> | null): string {
  const chosen = preferences?.timezoneId;
  if (chosen) {
    if (isKnownTimeZone(chosen)) return chosen;
    console.warn(`Fuso escolhido desconhecido neste computador (${chosen}); usando o do sistema.`);
  }
  return deviceTimeZone();
}

/** "UTC+05:30", "UTC−03:00" (with U+2212) at `instant` (default: now). */
export function offsetLabel(zone: string, instant: number = Date.now()): string {
  const minutes = Math.round(zoneOffsetAt(instant, zone) / MS_PER_MINUTE);
  const abs = Math.abs(minutes);
  return `UTC${minutes >= 0 ? "+" : "\u2212"}${pad2(Math.floor(abs / 60))}:${pad2(abs % 60)}`;
}

export interface ZoneOption {
  id: string;
  label: string;
  group: "Brasil" | "Outros";
}

export const brazilTimeZones: readonly { id: string; label: string }[] = [
  { id: "America/Sao_Paulo", label: "São Paulo e Brasília (Sul, Sudeste, GO, DF)" },
  { id: "America/Bahia", label: "Salvador (BA)" },
  { id: "America/Fortaleza", label: "Fortaleza (CE, MA, PI, RN, PB)" },
  { id: "America/Recife", label: "Recife (PE)" },
  { id: "America/Maceio", label: "Maceió (AL, SE)" },
  { id: "America/Belem", label: "Belém (PA leste, AP)" },
  { id: "America/Santarem", label: "Santarém (PA oeste)" },
  { id: "America/Araguaina", label: "Palmas (TO)" },
  { id: "America/Cuiaba", label: "Cuiabá (MT)" },
  { id: "America/Campo_Grande", label: "Campo Grande (MS)" },
  { id: "America/Manaus", label: "Manaus (AM)" },
  { id: "America/Porto_Velho", label: "Porto Velho (RO)" },
  { id: "America/Boa_Vista", label: "Boa Vista (RR)" },
  { id: "America/Rio_Branco", label: "Rio Branco (AC)" },
  { id: "America/Eirunepe", label: "Eirunepé (AM oeste)" },
  { id: "America/Noronha", label: "Fernando de Noronha" },
];

export const fallbackTimeZones: readonly string[] = [
  "UTC",
  "Europe/Lisbon",
  "Europe/London",
  "Europe/Paris",
  "America/New_York",
  "America/Los_Angeles",
  "Asia/Tokyo",
];

/** The Portuguese names of the cities of common foreign zones; the stored value stays the zone id. */
export const portugueseCityNames: Readonly<Record<string, string>> = {
  "Europe/Lisbon": "Lisboa",
  "Atlantic/Azores": "Açores",
  "Atlantic/Madeira": "Madeira",
  "Europe/London": "Londres",
  "Europe/Dublin": "Dublin",
  "Europe/Paris": "Paris",
  "Europe/Madrid": "Madri",
  "Europe/Rome": "Roma",
  "Europe/Berlin": "Berlim",
  "Europe/Amsterdam": "Amsterdã",
  "Europe/Brussels": "Bruxelas",
  "Europe/Zurich": "Zurique",
  "Europe/Vienna": "Viena",
  "Europe/Warsaw": "Varsóvia",
  "Europe/Prague": "Praga",
  "Europe/Athens": "Atenas",
  "Europe/Moscow": "Moscou",
  "America/New_York": "Nova York",
  "America/Chicago": "Chicago",
  "America/Los_Angeles": "Los Angeles",
  "America/Toronto": "Toronto",
  "America/Mexico_City": "Cidade do México",
  "America/Havana": "Havana",
  "America/Bogota": "Bogotá",
  "America/Lima": "Lima",
  "America/Caracas": "Caracas",
  "America/La_Paz": "La Paz",
  "America/Santiago": "Santiago",
  "America/Argentina/Buenos_Aires": "Buenos Aires",
  "America/Montevideo": "Montevidéu",
  "America/Asuncion": "Assunção",
  "Africa/Luanda": "Luanda",
  "Africa/Maputo": "Maputo",
  "Africa/Bissau": "Bissau",
  "Africa/Sao_Tome": "São Tomé",
  "Atlantic/Cape_Verde": "Cabo Verde",
  "Africa/Johannesburg": "Joanesburgo",
  "Africa/Cairo": "Cairo",
  "Asia/Tokyo": "Tóquio",
  "Asia/Seoul": "Seul",
  "Asia/Shanghai": "Xangai",
  "Asia/Hong_Kong": "Hong Kong",
  "Asia/Macau": "Macau",
  "Asia/Dili": "Díli",
  "Asia/Singapore": "Singapura",
  "Asia/Kolkata": "Calcutá",
  "Asia/Dubai": "Dubai",
  "Australia/Sydney": "Sydney",
  "Pacific/Auckland": "Auckland",
};

const brazilLabels = new Map(brazilTimeZones.map((z) => [z.id, z.label]));

/** A short human label: "São Paulo e Brasília", "Nova York", "Kathmandu". */
export function zoneLabel(zone: string): string {
  const brazil = brazilLabels.get(zone);
  if (brazil !== undefined) return brazil.replace(/ \(.*\)$/, "");
  const portuguese = Object.prototype.hasOwnProperty.call(portugueseCityNames, zone) ? portugueseCityNames[zone] : undefined;
  if (portuguese !== undefined) return portuguese;
  return zone.slice(zone.lastIndexOf("/") + 1).replace(/_/g, " ");
}

function platformZones(): string[] {
  try {
    const list = (Intl as { supportedValuesOf?: (key: string) => string[] }).supportedValuesOf?.("timeZone");
    if (Array.isArray(list) && list.length > 0) return list;
  } catch {
    // the fallback list below
  }
  return [...fallbackTimeZones];
}

/** The picker's options: Brazil's zones in their order, then every other zone by name. */
export function timeZoneOptions(instant: number = Date.now()): ZoneOption[] {
  const options: ZoneOption[] = [];
  for (const zone of brazilTimeZones) {
    if (!isKnownTimeZone(zone.id)) continue;
    options.push({ id: zone.id, label: `${zone.label} · ${offsetLabel(zone.id, instant)}`, group: "Brasil" });
  }
  const others = platformZones()
    .filter((id) => !brazilLabels.has(id) && isKnownTimeZone(id))
    .sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  for (const id of new Set(others)) {
    const written = id.replace(/_/g, " ");
    const portuguese = Object.prototype.hasOwnProperty.call(portugueseCityNames, id) ? portugueseCityNames[id] : undefined;
    const name = portuguese !== undefined ? `${portuguese} (${written})` : written;
    options.push({ id, label: `${name} · ${offsetLabel(id, instant)}`, group: "Outros" });
  }
  return options;
}
