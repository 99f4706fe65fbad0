// A series whose start is off its rule means one set of dates on every road:
// the window, its export read back, and export and import again into a
// fresh calendar, round after round.
import { RRule } from "rrule";
import { describe, expect, it } from "vitest";
import { readICalendar, type ImportPlan } from "./icalReader";
import { writeICalendar } from "./icalWriter";
import { expandEvents } from "../calendar/dates/occurrences";
import { addDays, formatDate, formatLocal, instantToLocal, localToInstant, parseDate, parseLocal } from "../calendar/dates/time";
import type { EventDto } from "../calendar/types";

// 5 March 2025 is a Wednesday: off every rule below.
const START_DATE = "2025-03-05";
const START_LOCAL = "2025-03-05T20:00:00";

const RULES = [
  ["weekly", "FREQ=WEEKLY;BYDAY=TH", { timed: "UNTIL=20250328T000000Z", allDay: "UNTIL=20250327" }],
  ["monthly by day", "FREQ=MONTHLY;BYDAY=2FR", { timed: "UNTIL=20250701T000000Z", allDay: "UNTIL=20250630" }],
  ["yearly", "FREQ=YEARLY;BYMONTH=6;BYMONTHDAY=10", { timed: "UNTIL=20280101T000000Z", allDay: "UNTIL=20271231" }],
] as const;
const ZONES = ["America/Sao_Paulo", "Europe/Lisbon", "Asia/Tokyo"];

interface Case {
  name: string;
  event: EventDto;
  expected: string[];
}

// iCalendar's meaning, from the library alone: the start, then the rule's
// own dates, the start taken from COUNT.
function meant(rule: string, first: number, format: (ms: number) => string): string[] {
  const options = RRule.parseString(rule);
  if (options.count) options.count -= 1;
  const rest = options.count === 0 ? [] : new RRule({ ...options, dtstart: new Date(first), tzid: null }, true).all((_d, i) => i < 100);
  return [format(first), ...rest.map((d) => format(d.getTime()))];
}

function cases(): Case[] {
  const out: Case[] = [];
  for (const zone of ZONES) {
    for (const [what, base, untils] of RULES) {
      for (const allDay of [false, true]) {
        // Every UNTIL below falls days away from a date, so the oracle may read a
        // timed one as a wall-clock time.
        for (const end of ["COUNT=4", allDay ? untils.allDay : untils.timed]) {
          const rule = `${base};${end}`;
          const event: EventDto = allDay
            ? { id: "criado", title: "Mesa", isAllDay: true, timezoneId: zone, startDate: START_DATE, endDate: START_DATE, rrule: rule }
            : {
                id: "criado",
                title: "Mesa",
                isAllDay: false,
                timezoneId: zone,
                startLocal: START_LOCAL,
                endLocal: "2025-03-05T23:00:00",
                startUtc: localToInstant(START_LOCAL, zone).utc,
                endUtc: localToInstant("2025-03-05T23:00:00", zone).utc,
                rrule: rule,
              };
          const untilRule = end.startsWith("UNTIL") && !allDay ? rule.replace(/UNTIL=(\d{8})T\d{6}Z/, "UNTIL=$1T000000") : rule;
          const expected = allDay ? meant(untilRule, parseDate(START_DATE), formatDate) : meant(untilRule, parseLocal(START_LOCAL), formatLocal);
          out.push({ name: `${what}, ${end.split("=")[0]}, ${allDay ? "all-day" : "timed"}, ${zone}`, event, expected });
        }
      }
    }
  }
  return out;
}

// The dates of stored events as the window shows them, year by year, in the events' own zone.
function windowDates(events: readonly EventDto[]): string[] {
  const dates: string[] = [];
  for (let from = "2025-01-01"; from < "2030-01-01"; from = addDays(from, 365)) {
    const to = addDays(from, 364);
    for (const o of expandEvents(events, { from, to, viewerTimeZone: events[0].timezoneId })) {
      if (o.status === "CANCELLED") continue;
      dates.push(o.isAllDay ? (o.startDate as string) : instantToLocal(o.startUtc as string, o.event.timezoneId));
    }
  }
  return dates.sort();
}

// What a fresh calendar stores of a plan.
function stored(plan: ImportPlan, round: number): EventDto[] {
  return plan.items.map((item, i) => ({
    id: `volta-${round}-${i}`,
    title: item.fields.title,
    ...item.fields.timing,
    rrule: item.fields.rrule,
    overrides: item.overrides.map((o) => (o.overrideType === "CANCELLED" ? o : { ...o, ...o.timing })),
  }));
}

function exported(events: readonly EventDto[], zone: string): string {
  return writeICalendar(events, { calendarName: "Mesa", timezoneId: zone, now: Date.UTC(2025, 0, 1) }).text;
}

describe("a series whose start is off its rule", () => {
  it.each(cases().map((c) => [c.name, c] as const))("means the same dates on every road: %s", (_name, { event, expected }) => {
    const zone = event.timezoneId;
    expect(windowDates([event])).toEqual(expected);

    let events: EventDto[] = [event];
    for (let round = 1; round <= 3; round++) {
      const text = exported(events, zone);
      const plan = readICalendar(text, "mesa.ics", { defaultTimeZone: zone });
      expect(plan.warnings).toEqual([]);
      events = stored(plan, round);
      expect([round, windowDates(events)]).toEqual([round, expected]);
      // Each stored series starts on its rule: its meaning needs no reader to count an off-rule start.
      for (const e of events.filter((x) => x.rrule)) {
        const first = e.isAllDay ? (e.startDate as string) : (e.startLocal as string);
        expect(first).not.toBe(e.isAllDay ? START_DATE : START_LOCAL);
      }
    }
  });
});
