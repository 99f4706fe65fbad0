// A file's own time zones: the VTIMEZONE blocks of a calendar file whose
// TZID names no zone the platform knows (a zone a program made up, with its
// own STANDARD and DAYLIGHT rules). Such a zone is read by its own offsets
// and their changes, or replaced by a known zone that keeps the same offsets
// over the years the file's events use.
import { RRule } from "rrule";
import { MS_PER_DAY, MS_PER_HOUR, isKnownTimeZone, zoneOffsetAt } from "../calendar/dates/time";
import { dayMs, digitsAt } from "./icalText";

/** The parts of a parsed component the zones need. */
export interface ZoneComponent {
  name: string;
  props: readonly { name: string; value: string }[];
  children: readonly ZoneComponent[];
}

interface Onset {
  /** The instant the offset starts. */
  at: number;
  offset: number;
}

// The years whose changes are worked out: wide enough for any event a
// calendar shows, narrow enough that a rule is walked at once.
const FIRST_YEAR = 1900;
const LAST_YEAR = 2200;
const MOST_ONSETS = 2000;
const OFFSET_RE = /^([+-])(\d{2})(\d{2})(\d{2})?$/;

function offsetOf(text: string | undefined): number | null {
  const m = OFFSET_RE.exec((text ?? "").trim());
  if (!m) return null;
  const ms = (Number(m[2]) * 3600 + Number(m[3]) * 60 + Number(m[4] ?? 0)) * 1000;
  if (ms > 18 * MS_PER_HOUR) return null;
  return m[1] === "-" ? -ms : ms;
}

// Wall-clock ms of a "YYYYMMDDTHHMMSS" (a trailing Z ignored) or "YYYYMMDD", or null.
function wallOf(text: string): number | null {
  const t = text.trim();
  const day = dayMs(digitsAt(t, 0, 4), digitsAt(t, 4, 2), digitsAt(t, 6, 2));
  if (Number.isNaN(day)) return null;
  if (t.length === 8) return day;
  if (t.charCodeAt(8) !== 84 /* T */) return null;
  const h = digitsAt(t, 9, 2);
  const mi = digitsAt(t, 11, 2);
  const s = digitsAt(t, 13, 2);
  if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return null;
  return day + ((h * 60 + mi) * 60 + s) * 1000;
}

function propValue(c: ZoneComponent, name: string): string | undefined {
  for (const p of c.props) if (p.name === name) return p.value;
  return undefined;
}

// The onsets of one STANDARD or DAYLIGHT block within the years worked out.
function onsetsOf(block: ZoneComponent): Onset[] | null {
  const from = offsetOf(propValue(block, "TZOFFSETFROM"));
  const to = offsetOf(propValue(block, "TZOFFSETTO"));
  const startText = propValue(block, "DTSTART");
  const start = startText === undefined ? null : wallOf(startText);
  if (from === null || to === null || start === null) return null;
  const walls = [start];
  for (const p of block.props) {
    if (p.name !== "RDATE") continue;
    for (const piece of p.value.split(",")) {
      const wall = wallOf(piece);
      if (wall !== null) walls.push(wall);
    }
  }
  // Zones change their offsets by yearly rules; another frequency walked
  // from a start centuries back would only cost time.
  const rule = propValue(block, "RRULE");
  if (rule !== undefined && /(?:^|;)FREQ=YEARLY(?:;|$)/i.test(rule.replace(/^rrule:/i, ""))) {
    try {
      const options = RRule.parseString(rule.replace(/^rrule:/i, ""));
      const first = Math.max(start, Date.UTC(FIRST_YEAR, 0, 1));
      const r = new RRule({ ...options, dtstart: new Date(start), tzid: null }, true);
      r.between(new Date(first), new Date(Date.UTC(LAST_YEAR, 0, 1)), true, (_d, taken) => taken < MOST_ONSETS).forEach((d) =>
        walls.push(d.getTime()),
      );
    } catch {
      // A rule the library cannot read leaves the block its written dates.
    }
  }
  // Each onset's wall time is read in the offset before it.
  return walls.map((wall) => ({ at: wall - from, offset: to }));
}

export class FileZone {
  private readonly onsets: Onset[];
  private readonly before: number;

  constructor(onsets: Onset[], before: number) {
    this.onsets = onsets.sort((a, b) => a.at - b.at);
    this.before = before;
  }

  /** Wall clock minus instant, in ms, at `instant`. */
  offsetAt(instant: number): number {
    let lo = 0;
    let hi = this.onsets.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.onsets[mid].at <= instant) lo = mid + 1;
      else hi = mid;
    }
    return lo === 0 ? this.before : this.onsets[lo - 1].offset;
  }

  /** The instant of a wall-clock time; in a gap, the time read with the offset before it. */
  instantOf(wall: number): number {
    const guess = wall - this.offsetAt(wall - this.offsetAt(wall));
    const offset = this.offsetAt(guess);
    return wall - offset;
  }

  /** Instants worth comparing with another zone from `fromYear` to `toYear`. */
  samples(fromYear: number, toYear: number): number[] {
    const a = Date.UTC(fromYear, 0, 1);
    const b = Date.UTC(toYear + 1, 0, 1);
    const out: number[] = [];
    for (let t = a + 12 * MS_PER_HOUR; t < b; t += 14 * MS_PER_DAY) out.push(t);
    for (const o of this.onsets) {
      if (o.at < a || o.at >= b) continue;
      out.push(o.at - MS_PER_HOUR, o.at + MS_PER_HOUR);
    }
    return out;
  }
}

// The most blocks of one file read: a file naming more zones of its own
// than this is not a calendar program's.
const MOST_FILE_ZONES = 100;

/**
 * The file's own zones by TZID, each from its VTIMEZONE block, for the TZIDs
 * `wanted` accepts (those its events use and no known zone answers to);
 * blocks without a readable rule are left out.
 */
export function readFileZones(calendars: readonly ZoneComponent[], wanted: (tzid: string) => boolean): Map<string, FileZone> {
  const zones = new Map<string, FileZone>();
  let read = 0;
  for (const calendar of calendars) {
    for (const block of calendar.children) {
      if (block.name !== "VTIMEZONE") continue;
      const tzid = (propValue(block, "TZID") ?? "").trim();
      if (tzid === "" || zones.has(tzid) || !wanted(tzid)) continue;
      if (++read > MOST_FILE_ZONES) return zones;
      const onsets: Onset[] = [];
      let earliest: { at: number; before: number } | null = null;
      for (const part of block.children) {
        if (part.name !== "STANDARD" && part.name !== "DAYLIGHT") continue;
        const found = onsetsOf(part);
        if (!found) continue;
        const before = offsetOf(propValue(part, "TZOFFSETFROM")) as number;
        for (const o of found) if (earliest === null || o.at < earliest.at) earliest = { at: o.at, before };
        onsets.push(...found);
      }
      if (earliest !== null) zones.set(tzid, new FileZone(onsets, earliest.before));
    }
  }
  return zones;
}

function candidateZones(preferred: readonly string[]): string[] {
  let all: string[] = [];
  try {
    all = (Intl as { supportedValuesOf?: (key: string) => string[] }).supportedValuesOf?.("timeZone") ?? [];
  } catch {
    all = [];
  }
  return [...new Set([...preferred, ...all])].filter((z) => isKnownTimeZone(z));
}

/**
 * The first known zone (the preferred ones first) with the file zone's
 * offsets all through `fromYear` … `toYear`, or null.
 */
export function matchingKnownZone(zone: FileZone, fromYear: number, toYear: number, preferred: readonly string[]): string | null {
  const samples = zone.samples(fromYear, toYear);
  const expected = samples.map((t) => zone.offsetAt(t));
  for (const candidate of candidateZones(preferred)) {
    let same = true;
    for (let i = 0; i < samples.length && same; i++) same = zoneOffsetAt(samples[i], candidate) === expected[i];
    if (same) return candidate;
  }
  return null;
}
