import { describe, expect, it } from "vitest";
import {
  addMonths,
  datesBetween,
  layoutBanners,
  layoutDays,
  layoutTimedColumns,
  monthGrid,
  visibleRange,
  weekOf,
  type DayItem,
  type WeekStart,
} from "./grid";
import { localToInstant } from "../dates/time";
import type { AreaOccurrence, EventDto } from "../types";

const SP = "America/Sao_Paulo";

let serial = 0;
function timed(startLocal: string, endLocal: string, title = `T${++serial}`): AreaOccurrence {
  const event: EventDto = { id: `e-${title}`, title, isAllDay: false, timezoneId: SP, startLocal, endLocal };
  return {
    occurrenceId: startLocal,
    isAllDay: false,
    startUtc: localToInstant(startLocal, SP).utc,
    endUtc: localToInstant(endLocal, SP).utc,
    startLocal,
    endLocal,
    startDate: null,
    endDate: null,
    status: "ACTIVE",
    origin: "SINGLE",
    holidays: [],
    movedByHoliday: null,
    needsHolidayOverride: false,
    title: null,
    description: null,
    location: null,
    event,
  };
}

function allDay(startDate: string, endDate: string, title = `A${++serial}`): AreaOccurrence {
  const base = timed(`${startDate}T00:00:00`, `${startDate}T01:00:00`, title);
  return { ...base, occurrenceId: startDate, isAllDay: true, startUtc: null, endUtc: null, startLocal: null, endLocal: null, startDate, endDate, event: { ...base.event, isAllDay: true } };
}

const titleOf = (i: DayItem) => i.occurrence.event.title;

describe("weeks, months and ranges", () => {
  it.each<[string, WeekStart, string, string]>([
    ["2025-03-09", 1, "2025-03-03", "2025-03-09"],
    ["2025-03-09", 0, "2025-03-09", "2025-03-15"],
    ["2025-03-10", 1, "2025-03-10", "2025-03-16"],
    ["2025-03-01", 0, "2025-02-23", "2025-03-01"],
  ])("the week of %s starting on %i runs from %s to %s", (date, start, first, last) => {
    const week = weekOf(date, start);
    expect(week).toHaveLength(7);
    expect([week[0], week[6]]).toEqual([first, last]);
  });

  it("covers a month with whole weeks: February 2026 in 4, March 2025 in 6", () => {
    const february = monthGrid("2026-02-17", 0);
    expect(february).toHaveLength(4);
    expect([february[0][0], february[3][6]]).toEqual(["2026-02-01", "2026-02-28"]);
    const march = monthGrid("2025-03-31", 0);
    expect(march).toHaveLength(6);
    expect([march[0][0], march[5][6]]).toEqual(["2025-02-23", "2025-04-05"]);
    expect(visibleRange("month", "2025-03-10", 0)).toEqual({ from: "2025-02-23", to: "2025-04-05" });
  });

  it.each([
    ["2025-03-31", 1, "2025-04-01"],
    ["2025-12-15", 1, "2026-01-01"],
    ["2025-01-31", -1, "2024-12-01"],
    ["2025-03-10", -15, "2023-12-01"],
    ["2025-03-10", 24, "2027-03-01"],
  ])("moves %s by %i months to %s", (date, n, expected) => {
    expect(addMonths(date, n)).toBe(expected);
  });

  it("gives the week, and 60 days from the date for the list", () => {
    expect(visibleRange("week", "2025-03-12", 0)).toEqual({ from: "2025-03-09", to: "2025-03-15" });
    expect(visibleRange("list", "2025-03-10", 0)).toEqual({ from: "2025-03-10", to: "2025-05-08" });
    expect(datesBetween("2025-03-10", "2025-05-08")).toHaveLength(60);
  });
});

describe("layoutDays", () => {
  const days = datesBetween("2025-03-09", "2025-03-15");

  it("keeps 22:00 to midnight on one day, and makes 22:00 to 02:00 a bar over both", () => {
    const map = layoutDays([timed("2025-03-10T22:00:00", "2025-03-11T00:00:00", "late"), timed("2025-03-12T22:00:00", "2025-03-13T02:00:00", "night")], days, SP);
    expect(map.get("2025-03-10")).toEqual([
      expect.objectContaining({ startMinute: 1320, endMinute: 1440, banner: false, spansDay: false, firstDay: "2025-03-10", lastDay: "2025-03-10" }),
    ]);
    expect(map.get("2025-03-11")).toEqual([]);
    expect(map.get("2025-03-12")).toEqual([expect.objectContaining({ startMinute: 1320, endMinute: 1440, banner: true })]);
    expect(map.get("2025-03-13")).toEqual([
      expect.objectContaining({ startMinute: 0, endMinute: 120, banner: true, startLocal: "2025-03-12T22:00:00", endLocal: "2025-03-13T02:00:00" }),
    ]);
  });

  it("reads times in the viewer's zone: 20:00 in São Paulo is the next day in Lisbon", () => {
    const map = layoutDays([timed("2025-03-10T21:30:00", "2025-03-10T23:00:00")], days, "Europe/Lisbon");
    expect(map.get("2025-03-10")).toEqual([]);
    expect(map.get("2025-03-11")).toEqual([expect.objectContaining({ startMinute: 30, endMinute: 120, startLocal: "2025-03-11T00:30:00" })]);
  });

  it("clips days outside the range and sorts all-day first, then by start, then by title in Portuguese order", () => {
    const map = layoutDays(
      [
        timed("2025-03-11T19:00:00", "2025-03-11T20:00:00", "Zumbis"),
        timed("2025-03-11T19:00:00", "2025-03-11T20:00:00", "Águia"),
        timed("2025-03-11T08:00:00", "2025-03-11T09:00:00", "Café"),
        allDay("2025-03-01", "2025-03-11", "Festival"),
      ],
      days,
      SP,
    );
    expect(map.get("2025-03-11")!.map(titleOf)).toEqual(["Festival", "Café", "Águia", "Zumbis"]);
    expect(map.get("2025-03-09")!.map(titleOf)).toEqual(["Festival"]);
    expect(map.get("2025-03-09")![0]).toMatchObject({ firstDay: "2025-03-01", lastDay: "2025-03-11", banner: true, startLocal: null });
    expect(map.get("2025-03-12")).toEqual([]);
  });
});

describe("layoutBanners", () => {
  it("puts bars in the first free lane and marks which ends lie in the row", () => {
    const days = datesBetween("2025-03-09", "2025-03-15");
    const map = layoutDays(
      [
        allDay("2025-03-05", "2025-03-10", "Long"),
        allDay("2025-03-10", "2025-03-12", "Mid"),
        allDay("2025-03-11", "2025-03-11", "Short"),
        allDay("2025-03-14", "2025-03-20", "Tail"),
        timed("2025-03-12T22:00:00", "2025-03-13T02:00:00", "Night"),
      ],
      days,
      SP,
    );
    const { segments, lanesByDay } = layoutBanners(days, map);
    const bars = Object.fromEntries(segments.map((s) => [titleOf(s.item), [s.start, s.span, s.lane, s.startsHere, s.endsHere]]));
    expect(bars).toEqual({
      Long: [0, 2, 0, false, true],
      Mid: [1, 3, 1, true, true],
      Short: [2, 1, 0, true, true],
      Night: [3, 2, 0, true, true],
      Tail: [5, 2, 0, true, false],
    });
    expect(lanesByDay).toEqual([1, 2, 2, 2, 1, 1, 1]);
  });

  it("orders by start, then the longer span, then all-day before timed", () => {
    const days = datesBetween("2025-03-09", "2025-03-15");
    const map = layoutDays(
      [timed("2025-03-10T22:00:00", "2025-03-11T02:00:00", "Timed"), allDay("2025-03-10", "2025-03-11", "Day"), allDay("2025-03-10", "2025-03-13", "Longer")],
      days,
      SP,
    );
    expect(layoutBanners(days, map).segments.map((s) => [titleOf(s.item), s.lane])).toEqual([
      ["Longer", 0],
      ["Day", 1],
      ["Timed", 2],
    ]);
  });
});

describe("layoutTimedColumns", () => {
  const day = ["2025-03-11"];
  const columnsOf = (occurrences: AreaOccurrence[]) =>
    layoutTimedColumns(layoutDays(occurrences, day, SP).get("2025-03-11")!).map((e) => [titleOf(e), e.column, e.columns]);

  it("puts overlapping events side by side and starts a new cluster after them", () => {
    expect(
      columnsOf([
        timed("2025-03-11T19:00:00", "2025-03-11T20:00:00", "a"),
        timed("2025-03-11T19:30:00", "2025-03-11T21:00:00", "b"),
        timed("2025-03-11T21:00:00", "2025-03-11T22:00:00", "c"),
      ]),
    ).toEqual([
      ["a", 0, 2],
      ["b", 1, 2],
      ["c", 0, 1],
    ]);
  });

  it("gives a 5-minute event 15 minutes of height, so one 10 minutes later goes beside it", () => {
    expect(columnsOf([timed("2025-03-11T19:00:00", "2025-03-11T19:05:00", "short"), timed("2025-03-11T19:10:00", "2025-03-11T19:40:00", "next")])).toEqual([
      ["short", 0, 2],
      ["next", 1, 2],
    ]);
    expect(columnsOf([timed("2025-03-11T19:00:00", "2025-03-11T19:05:00", "short"), timed("2025-03-11T19:15:00", "2025-03-11T19:40:00", "after")])).toEqual([
      ["short", 0, 1],
      ["after", 0, 1],
    ]);
  });

  it("reuses a column freed inside a cluster and leaves out bars and whole days", () => {
    expect(
      columnsOf([
        timed("2025-03-11T18:00:00", "2025-03-11T22:00:00", "long"),
        timed("2025-03-11T18:30:00", "2025-03-11T19:00:00", "first"),
        timed("2025-03-11T20:00:00", "2025-03-11T21:00:00", "second"),
        timed("2025-03-11T00:00:00", "2025-03-12T00:00:00", "whole"),
        allDay("2025-03-11", "2025-03-11", "holiday"),
      ]),
    ).toEqual([
      ["long", 0, 2],
      ["first", 1, 2],
      ["second", 1, 2],
    ]);
  });
});
