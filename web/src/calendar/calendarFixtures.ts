// Occurrences for view and area tests, made the way the expansion makes them.
import { expandEvent } from "./dates/occurrences";
import { localToInstant } from "./dates/time";
import type { AreaOccurrence, EventDto } from "./types";

export const SP = "America/Sao_Paulo";

export function timedEvent(id: string, title: string, startLocal: string, endLocal: string, extra: Partial<EventDto> = {}): EventDto {
  return {
    id,
    calendarId: "cal-1",
    title,
    description: "",
    location: "",
    isAllDay: false,
    timezoneId: SP,
    startLocal,
    endLocal,
    startUtc: localToInstant(startLocal, SP).utc,
    endUtc: localToInstant(endLocal, SP).utc,
    startDate: null,
    endDate: null,
    rrule: null,
    availability: "BUSY",
    status: "CONFIRMED",
    color: null,
    syncRevision: 1,
    overrides: [],
    ...extra,
  };
}

export function allDayEvent(id: string, title: string, startDate: string, endDate: string, extra: Partial<EventDto> = {}): EventDto {
  return {
    ...timedEvent(id, title, `${startDate}T00:00:00`, `${startDate}T01:00:00`),
    isAllDay: true,
    startLocal: null,
    endLocal: null,
    startUtc: null,
    endUtc: null,
    startDate,
    endDate,
    ...extra,
  };
}

/** Every occurrence of the events between the two dates, each with its event. */
export function occurrencesOf(events: EventDto[], from: string, to: string): AreaOccurrence[] {
  return events.flatMap((event) =>
    expandEvent(event, { from, to, viewerTimeZone: SP, overrides: event.overrides ?? [] }).map((o) => ({ ...o, event })),
  );
}
