// The days the views show and where occurrences sit on them: weeks, month
// grids, the visible range, and the layout of one day's entries (bars across
// days, lanes, side-by-side columns for overlapping timed events).
import { addDays, daysBetween, formatDate, formatLocal, parseInstant, wallClockAt, weekdayOf } from "../dates/time";
import type { AreaOccurrence, EventOccurrence } from "../types";

export type WeekStart = 0 | 1;
export type CalendarView = "month" | "week" | "list";

export const LIST_DAYS = 60;
const MINUTES_PER_DAY = 1440;

export interface DayItem {
  occurrence: AreaOccurrence;
  spansDay: boolean;
  /** 0 to 1440 within the day, in the viewer's zone. */
  startMinute: number;
  endMinute: number;
  /** Start and end read in the viewer's zone; null for all-day occurrences. */
  startLocal: string | null;
  endLocal: string | null;
  firstDay: string;
  lastDay: string;
  /** Drawn as a bar across days. */
  banner: boolean;
}

export interface BarSegment {
  item: DayItem;
  /** Index of the first day of the row it covers. */
  start: number;
  span: number;
  lane: number;
  startsHere: boolean;
  endsHere: boolean;
}

export interface TimedEntry extends DayItem {
  column: number;
  columns: number;
}

export type DayMap = Map<string, DayItem[]>;

/** The 7 dates of the week holding `date`, the week beginning on `weekStart`. */
export function weekOf(date: string, weekStart: WeekStart): string[] {
  const first = addDays(date, -((weekdayOf(date) - weekStart + 7) % 7));
  return Array.from({ length: 7 }, (_, i) => addDays(first, i));
}

function monthBounds(date: string): { first: string; last: string } {
  const first = `${date.slice(0, 7)}-01`;
  return { first, last: addDays(addMonths(first, 1), -1) };
}

/** The weeks that cover the month of `date`. */
export function monthGrid(date: string, weekStart: WeekStart): string[][] {
  const { first, last } = monthBounds(date);
  const weeks: string[][] = [];
  for (let week = weekOf(first, weekStart); week[0] <= last; week = weekOf(addDays(week[0], 7), weekStart)) {
    weeks.push(week);
  }
  return weeks;
}

/** The first day of the month `n` months away from the month of `date`. */
export function addMonths(date: string, n: number): string {
  const total = Number(date.slice(0, 4)) * 12 + (Number(date.slice(5, 7)) - 1) + n;
  const year = Math.floor(total / 12);
  const month = total - year * 12 + 1;
  return `${String(year).padStart(4, "0")}-${String(month).padStart(2, "0")}-01`;
}

export function visibleRange(view: CalendarView, date: string, weekStart: WeekStart): { from: string; to: string } {
  if (view === "month") {
    const weeks = monthGrid(date, weekStart);
    return { from: weeks[0][0], to: weeks[weeks.length - 1][6] };
  }
  if (view === "week") {
    const week = weekOf(date, weekStart);
    return { from: week[0], to: week[6] };
  }
  return { from: date, to: addDays(date, LIST_DAYS - 1) };
}

/** Every date from `from` to `to`, both included. */
export function datesBetween(from: string, to: string): string[] {
  const n = daysBetween(from, to);
  return Array.from({ length: Math.max(0, n + 1) }, (_, i) => addDays(from, i));
}

// --- day layout ---------------------------------------------------------------

let collator: Intl.Collator | null = null;
function compareTitles(a: string, b: string): number {
  collator ??= new Intl.Collator("pt-BR");
  return collator.compare(a, b);
}

export function occurrenceTitle(o: Pick<EventOccurrence, "title" | "event">): string {
  return o.title || o.event.title || "";
}

const MS_PER_MINUTE = 60_000;
const MS_PER_DAY = 86_400_000;

function minutesOf(wall: number): number {
  return Math.floor((((wall % MS_PER_DAY) + MS_PER_DAY) % MS_PER_DAY) / MS_PER_MINUTE);
}

/** Each day of `days` (consecutive dates) with its entries, sorted. */
export function layoutDays(occurrences: readonly AreaOccurrence[], days: readonly string[], zone: string): DayMap {
  const map: DayMap = new Map(days.map((d) => [d, []]));
  if (days.length === 0) return map;
  const first = days[0];
  const count = days.length;
  const place = (fromDay: string, toDay: string, make: (day: string) => DayItem) => {
    const lo = Math.max(0, daysBetween(first, fromDay));
    const hi = Math.min(count - 1, daysBetween(first, toDay));
    for (let i = lo; i <= hi; i++) map.get(days[i])!.push(make(days[i]));
  };

  for (const o of occurrences) {
    if (o.isAllDay) {
      const startDate = o.startDate as string;
      const endDate = o.endDate as string;
      place(startDate, endDate, () => ({
        occurrence: o,
        spansDay: true,
        startMinute: 0,
        endMinute: MINUTES_PER_DAY,
        startLocal: null,
        endLocal: null,
        firstDay: startDate,
        lastDay: endDate,
        banner: true,
      }));
      continue;
    }
    const f = wallClockAt(parseInstant(o.startUtc as string), zone);
    const p = wallClockAt(parseInstant(o.endUtc as string), zone);
    const h = formatDate(f);
    const pDay = formatDate(p);
    const atMidnight = ((p % MS_PER_DAY) + MS_PER_DAY) % MS_PER_DAY === 0;
    let g = atMidnight && p > f ? formatDate(p - MS_PER_DAY) : pDay;
    if (g < h) g = h;
    const startLocal = formatLocal(f);
    const endLocal = formatLocal(p);
    const spans = h !== g;
    place(h, g, (day) => {
      const startMinute = day === h ? minutesOf(f) : 0;
      const endMinute = Math.max(startMinute, day === pDay ? minutesOf(p) : MINUTES_PER_DAY);
      return { occurrence: o, spansDay: spans, startMinute, endMinute, startLocal, endLocal, firstDay: h, lastDay: g, banner: spans };
    });
  }

  for (const list of map.values()) {
    if (list.length < 2) continue;
    list.sort((a, b) => {
      const allDay = Number(b.occurrence.isAllDay) - Number(a.occurrence.isAllDay);
      if (allDay !== 0) return allDay;
      if (a.startMinute !== b.startMinute) return a.startMinute - b.startMinute;
      return compareTitles(occurrenceTitle(a.occurrence), occurrenceTitle(b.occurrence));
    });
  }
  return map;
}

export function occurrenceKey(o: Pick<EventOccurrence, "occurrenceId" | "event">): string {
  return `${o.event.id}\u0000${o.occurrenceId}`;
}

/** The bars of one week row, each in a lane, and how many lanes each day uses. */
export function layoutBanners(days: readonly string[], dayMap: DayMap, isBar: (item: DayItem) => boolean = (i) => i.banner): {
  segments: BarSegment[];
  lanesByDay: number[];
} {
  const found = new Map<string, { item: DayItem; first: number; last: number }>();
  days.forEach((day, index) => {
    for (const item of dayMap.get(day) ?? []) {
      if (!isBar(item)) continue;
      const key = occurrenceKey(item.occurrence);
      const entry = found.get(key);
      if (entry) entry.last = index;
      else found.set(key, { item, first: index, last: index });
    }
  });
  const entries = [...found.values()].sort((a, b) => {
    if (a.first !== b.first) return a.first - b.first;
    const spans = b.last - b.first - (a.last - a.first);
    if (spans !== 0) return spans;
    const allDay = Number(b.item.occurrence.isAllDay) - Number(a.item.occurrence.isAllDay);
    if (allDay !== 0) return allDay;
    if (!a.item.occurrence.isAllDay && a.item.startMinute !== b.item.startMinute) return a.item.startMinute - b.item.startMinute;
    return compareTitles(occurrenceTitle(a.item.occurrence), occurrenceTitle(b.item.occurrence));
  });

  const laneEnds: number[] = [];
  const lanesByDay = days.map(() => 0);
  const segments = entries.map(({ item, first, last }) => {
    let lane = laneEnds.findIndex((end) => end < first);
    if (lane < 0) lane = laneEnds.length;
    laneEnds[lane] = last;
    for (let i = first; i <= last; i++) lanesByDay[i] = Math.max(lanesByDay[i], lane + 1);
    return {
      item,
      start: first,
      span: last - first + 1,
      lane,
      startsHere: item.firstDay === days[first],
      endsHere: item.lastDay === days[last],
    };
  });
  return { segments, lanesByDay };
}

const SHORTEST_VISUAL_MINUTES = 15;

/** One day's timed entries with their column among overlapping ones. */
export function layoutTimedColumns(entries: readonly DayItem[]): TimedEntry[] {
  const kept = entries
    .filter((e) => !e.banner && !(e.startMinute === 0 && e.endMinute === MINUTES_PER_DAY))
    .sort((a, b) => a.startMinute - b.startMinute || b.endMinute - a.endMinute);
  const result: TimedEntry[] = [];
  let cluster: { entry: TimedEntry; visualEnd: number }[] = [];
  let clusterEnd = -1;
  const close = () => {
    const columns = Math.max(1, ...cluster.map((c) => c.entry.column + 1));
    for (const c of cluster) c.entry.columns = columns;
    cluster = [];
  };
  for (const e of kept) {
    const visualEnd = Math.max(e.endMinute, e.startMinute + SHORTEST_VISUAL_MINUTES);
    if (cluster.length > 0 && e.startMinute >= clusterEnd) close();
    const used = new Set(cluster.filter((c) => c.visualEnd > e.startMinute).map((c) => c.entry.column));
    let column = 0;
    while (used.has(column)) column++;
    const entry: TimedEntry = { ...e, column, columns: 1 };
    cluster.push({ entry, visualEnd });
    clusterEnd = cluster.length === 1 ? visualEnd : Math.max(clusterEnd, visualEnd);
    result.push(entry);
  }
  if (cluster.length > 0) close();
  return result;
}
