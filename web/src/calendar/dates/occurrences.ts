// An event turned into its dates within a range of days: the series' starts,
// its changed and cancelled dates, and the holiday policy. The native side
// stores each event once and never expands it; every view works on this.
import { invokeCommand } from "../../bridge/errors";
import { CalendarEngineError, isCalendarEngineError } from "../errors";
import type { HolidayCalendar } from "./holidays";
import { validateRrule } from "./recurrence";
import { SeriesCursor } from "./seriesCursor";
import {
  MS_PER_DAY,
  addDays,
  datePart,
  daysBetween,
  deviceTimeZone,
  formatDate,
  formatInstant,
  formatLocal,
  parseDate,
  parseInstant,
  parseLocal,
  requireKnownTimeZone,
  resolveWallClock,
  timePart,
} from "./time";
import type { CalendarDto, EventDto, EventOccurrence, EventOverrideDto, HolidayPolicy, Occurrence } from "../types";

export const MAX_RANGE_DAYS = 400;
export const MAX_SERIES_STARTS = 5000;
const WINDOW_MARGIN_DAYS = 12;

export interface ExpansionRequest {
  /** First and last day of the range, both included. */
  from: string;
  to: string;
  /** The zone in which the range's days are read. */
  viewerTimeZone: string;
  /** Without one, no holiday policy applies. */
  holidays?: HolidayCalendar | null;
  /** The calendar's default, used when the event has none. */
  calendarHolidayPolicy?: HolidayPolicy | string | null;
  overrides?: readonly EventOverrideDto[] | null;
  /** Most starts taken from the series, at most 5000. */
  limit?: number;
}

export type EventsExpansionRequest = Omit<ExpansionRequest, "overrides">;

/** The range as instants: 00:00 of `from` to 00:00 of the day after `to`, in the viewer's zone. */
interface ResolvedRange {
  /** Wall-clock ms of the first and last day. */
  fromDay: number;
  toDay: number;
  /** Instants of the range's start and end. */
  start: number;
  end: number;
}

function resolveRange(request: ExpansionRequest): ResolvedRange {
  const { from, to, viewerTimeZone } = request;
  requireKnownTimeZone(viewerTimeZone);
  const days = daysBetween(from, to);
  if (days < 0) throw new CalendarEngineError("Intervalo com fim antes do início");
  if (days > MAX_RANGE_DAYS) throw new CalendarEngineError("Intervalo maior que 400 dias");
  const fromDay = parseDate(from);
  const toDay = parseDate(to);
  return {
    fromDay,
    toDay,
    start: resolveWallClock(fromDay, viewerTimeZone).ms,
    end: resolveWallClock(toDay + MS_PER_DAY, viewerTimeZone).ms,
  };
}

function required(record: object, field: string): string {
  const value = (record as Record<string, unknown>)[field];
  if (typeof value !== "string" || value === "") throw new CalendarEngineError(`Campo obrigatório ausente: ${field}`);
  return value;
}

function blankOccurrence(occurrenceId: string, isAllDay: boolean, origin: Occurrence["origin"]): Occurrence {
  return {
    occurrenceId,
    isAllDay,
    startUtc: null,
    endUtc: null,
    startLocal: null,
    endLocal: null,
    startDate: null,
    endDate: null,
    status: "ACTIVE",
    origin,
    holidays: [],
    movedByHoliday: null,
    needsHolidayOverride: false,
    title: null,
    description: null,
    location: null,
  };
}

/**
 * An occurrence being built, with its bounds as numbers so that the overlap
 * test and the sort need not read its texts back: instants for timed
 * occurrences, the wall-clock ms of its first and last day for all-day ones.
 */
interface Built {
  o: Occurrence;
  start: number;
  end: number;
}

function overlaps(b: Built, range: ResolvedRange): boolean {
  if (b.o.isAllDay) return b.start <= range.toDay && b.end >= range.fromDay;
  if (b.start === b.end) return b.start >= range.start && b.start < range.end;
  return b.start < range.end && b.end > range.start;
}

// The order of the texts "startDate + T00:00:00Z" / startUtc, as numbers.
function compareBuilt(a: Built, b: Built): number {
  if (a.start !== b.start) return a.start - b.start;
  return a.o.occurrenceId < b.o.occurrenceId ? -1 : a.o.occurrenceId > b.o.occurrenceId ? 1 : 0;
}

/** How one event's occurrences are built; shared by the series loop and the holiday moves. */
class EventShape {
  readonly zone: string;
  readonly isAllDay: boolean;
  /** Days from start to end (all-day). */
  readonly span: number;
  /** Absolute duration in ms (timed). */
  readonly duration: number;

  constructor(readonly event: EventDto) {
    this.zone = event.timezoneId;
    this.isAllDay = event.isAllDay === true;
    if (this.isAllDay) {
      this.span = daysBetween(required(event, "startDate"), required(event, "endDate"));
      this.duration = 0;
    } else {
      required(event, "startLocal");
      required(event, "endLocal");
      this.span = 0;
      this.duration = parseInstant(required(event, "endUtc")) - parseInstant(required(event, "startUtc"));
    }
    if (this.span < 0 || this.duration < 0) throw new CalendarEngineError("Evento termina antes de começar");
  }

  /** The first start as wall-clock ms. */
  firstStart(): number {
    return this.isAllDay ? parseDate(this.event.startDate as string) : parseLocal(this.event.startLocal as string);
  }

  /** Puts the occurrence's start on wall-clock `wall`, keeping its length. */
  place(b: Built, wall: number): void {
    const o = b.o;
    if (this.isAllDay) {
      b.start = wall;
      b.end = wall + this.span * MS_PER_DAY;
      o.startDate = formatDate(b.start);
      o.endDate = formatDate(b.end);
    } else {
      b.start = resolveWallClock(wall, this.zone).ms;
      b.end = b.start + this.duration;
      o.startLocal = formatLocal(wall);
      o.startUtc = formatInstant(b.start);
      o.endUtc = formatInstant(b.end);
      o.endLocal = formatLocal(wall + this.duration);
    }
  }

  seriesOccurrence(wall: number): Built {
    const b: Built = { o: blankOccurrence(this.isAllDay ? formatDate(wall) : formatLocal(wall), this.isAllDay, "SERIES"), start: 0, end: 0 };
    this.place(b, wall);
    return b;
  }
}

function applyOverride(b: Built, override: EventOverrideDto): void {
  const o = b.o;
  if (override.overrideType === "CANCELLED") {
    o.status = "CANCELLED";
    return;
  }
  o.origin = "OVERRIDE";
  if (o.isAllDay) {
    o.startDate = required(override, "startDate");
    o.endDate = required(override, "endDate");
    b.start = parseDate(o.startDate);
    b.end = parseDate(o.endDate);
  } else {
    o.startLocal = required(override, "startLocal");
    o.endLocal = required(override, "endLocal");
    o.startUtc = required(override, "startUtc");
    o.endUtc = required(override, "endUtc");
    b.start = parseInstant(o.startUtc);
    b.end = parseInstant(o.endUtc);
  }
  o.title = override.title ?? null;
  o.description = override.description ?? null;
  o.location = override.location ?? null;
}

function applyHolidayPolicy(b: Built, shape: EventShape, policy: string, holidays: HolidayCalendar): void {
  if (policy === "IGNORE") return;
  const o = b.o;
  const day = o.isAllDay ? (o.startDate as string) : datePart(o.startLocal as string);
  const found = holidays.holidaysOn(day);
  if (found.length === 0) return;
  o.holidays = found.slice();
  switch (policy) {
    case "NON_WORKING":
      o.status = "SKIPPED_HOLIDAY";
      break;
    case "CANCEL_OCCURRENCE":
      o.status = "CANCELLED";
      o.needsHolidayOverride = true;
      break;
    case "ASK":
      o.status = "HOLIDAY_DECISION_PENDING";
      break;
    case "MOVE_BEFORE":
    case "MOVE_AFTER": {
      const target = policy === "MOVE_BEFORE" ? holidays.previousBusinessDay(day) : holidays.nextBusinessDay(day);
      const wall = o.isAllDay ? parseDate(target) : parseLocal(`${target}T${timePart(o.startLocal as string)}`);
      shape.place(b, wall);
      o.movedByHoliday = policy === "MOVE_BEFORE" ? "BEFORE" : "AFTER";
      break;
    }
  }
}

/** The event's occurrences in the range, unsorted. */
function expandResolved(event: EventDto, request: ExpansionRequest, range: ResolvedRange): Built[] {
  const limit = Math.min(
    typeof request.limit === "number" && Number.isFinite(request.limit) ? Math.max(0, Math.floor(request.limit)) : MAX_SERIES_STARTS,
    MAX_SERIES_STARTS,
  );
  const policy = event.holidayPolicy || request.calendarHolidayPolicy || "IGNORE";
  const shape = new EventShape(event);

  if (!event.rrule) {
    const o = blankOccurrence(event.isAllDay ? (event.startDate as string) : (event.startLocal as string), shape.isAllDay, "SINGLE");
    let b: Built;
    if (shape.isAllDay) {
      o.startDate = event.startDate as string;
      o.endDate = addDays(o.startDate, shape.span);
      b = { o, start: parseDate(o.startDate), end: parseDate(o.endDate) };
    } else {
      o.startLocal = event.startLocal as string;
      o.endLocal = event.endLocal as string;
      o.startUtc = event.startUtc as string;
      o.endUtc = event.endUtc as string;
      b = { o, start: parseInstant(o.startUtc), end: parseInstant(o.endUtc) };
    }
    return overlaps(b, range) ? [b] : [];
  }

  const check = validateRrule(event.rrule, shape.isAllDay);
  const cursor = new SeriesCursor(check, shape.firstStart(), shape.zone);
  const pending = new Map<string, EventOverrideDto>();
  for (const override of request.overrides ?? []) pending.set(override.originalStart, override);

  // Wide enough that an occurrence starting before the range but still running
  // into it is seen, and that holiday moves of a few days either way are too.
  const margin = shape.duration + (shape.span + WINDOW_MARGIN_DAYS) * MS_PER_DAY;
  const windowStart = range.fromDay - margin;
  const windowEnd = range.toDay + (1 + WINDOW_MARGIN_DAYS) * MS_PER_DAY;

  const result: Built[] = [];
  for (const wall of cursor.between(windowStart, windowEnd, limit)) {
    const b = shape.seriesOccurrence(wall);
    const override = pending.get(b.o.occurrenceId);
    if (override) {
      pending.delete(b.o.occurrenceId);
      applyOverride(b, override);
    } else if (request.holidays) {
      applyHolidayPolicy(b, shape, policy, request.holidays);
    }
    if (overlaps(b, range)) result.push(b);
  }

  // A date changed by an override may come from far outside the window.
  for (const override of pending.values()) {
    if (override.overrideType !== "MODIFIED") continue;
    let wall: number;
    try {
      wall = shape.isAllDay ? parseDate(override.originalStart) : parseLocal(override.originalStart);
    } catch {
      continue;
    }
    if (!cursor.includes(wall)) continue;
    const b = shape.seriesOccurrence(wall);
    applyOverride(b, override);
    if (overlaps(b, range)) result.push(b);
  }
  return result;
}

/** One event's occurrences in the range, sorted; raises `CalendarEngineError` on bad data. */
export function expandEvent(event: EventDto, request: ExpansionRequest): Occurrence[] {
  requireKnownTimeZone(event.timezoneId);
  return expandResolved(event, request, resolveRange(request))
    .sort(compareBuilt)
    .map((b) => b.o);
}

/**
 * Every event's occurrences, each with its event, sorted. An event that
 * cannot be expanded is left out with a console warning naming it, so one bad
 * record does not hide the rest; a bad request still raises.
 */
export function expandEvents(events: readonly EventDto[], request: EventsExpansionRequest): EventOccurrence[] {
  const range = resolveRange(request);
  const all: { b: Built; id: string }[] = [];
  for (const event of events) {
    let built: Built[];
    try {
      requireKnownTimeZone(event.timezoneId);
      built = expandResolved(event, { ...request, overrides: event.overrides ?? [] }, range);
    } catch (error) {
      if (!isCalendarEngineError(error)) throw error;
      console.warn(`Evento ${event.id} deixado de fora da agenda: ${error.message}`);
      continue;
    }
    for (const b of built) {
      (b.o as EventOccurrence).event = event;
      all.push({ b, id: event.id });
    }
  }
  // Ties of time by event id, then by each event's own order.
  all.sort((x, y) => {
    if (x.b.start !== y.b.start) return x.b.start - y.b.start;
    if (x.id !== y.id) return x.id < y.id ? -1 : 1;
    return compareBuilt(x.b, y.b);
  });
  return all.map((x) => x.b.o as EventOccurrence);
}

export interface LoadOccurrencesOptions {
  viewerTimeZone?: string;
  holidays?: HolidayCalendar | null;
}

/** The calendar's occurrences from `from` to `to`, read with `db_list_events`. */
export async function loadOccurrences(
  workspaceId: string,
  calendar: Pick<CalendarDto, "id" | "defaultHolidayPolicy" | "color">,
  from: string,
  to: string,
  options: LoadOccurrencesOptions = {},
): Promise<EventOccurrence[]> {
  const request: EventsExpansionRequest = {
    from,
    to,
    viewerTimeZone: options.viewerTimeZone ?? deviceTimeZone(),
    holidays: options.holidays ?? null,
    calendarHolidayPolicy: calendar.defaultHolidayPolicy,
  };
  resolveRange(request); // a bad range is refused before asking the native side
  const events = await invokeCommand<EventDto[]>("db_list_events", { workspaceId, calendarId: calendar.id, from, to });
  const occurrences = expandEvents(Array.isArray(events) ? events : [], request);
  if (calendar.color) for (const o of occurrences) o.calendarColor = calendar.color;
  return occurrences;
}
