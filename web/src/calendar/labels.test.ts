import { describe, expect, it } from "vitest";
import { layoutDays } from "./grid";
import {
  entryRange,
  entryTimeOnDay,
  longDate,
  monthTitle,
  nextOccurrenceLabel,
  shortDate,
  shortWeekday,
  timeLabel,
  weekTitle,
  weekdayHeaders,
} from "./labels";
import { localToInstant } from "./time";
import type { AreaOccurrence, EventDto } from "./types";

const SP = "America/Sao_Paulo";

describe("date labels", () => {
  it.each<[string, () => string, string]>([
    ["month title", () => monthTitle("2025-03-10"), "Março de 2025"],
    ["month title of October", () => monthTitle("2026-10-01"), "Outubro de 2026"],
    ["short date", () => shortDate("2025-03-10"), "10 de mar"],
    ["long date", () => longDate("2025-03-10"), "Segunda-feira, 10 de março de 2025"],
    ["long date of a Saturday", () => longDate("2025-03-01"), "Sábado, 1 de março de 2025"],
    ["short weekday", () => shortWeekday("2025-03-15"), "Sáb"],
    ["week in one month", () => weekTitle(["2025-03-10", "2025-03-16"]), "10 a 16 de mar de 2025"],
    ["week over two months", () => weekTitle(["2025-02-24", "2025-03-02"]), "24 de fev a 2 de mar de 2025"],
    ["week over two years", () => weekTitle(["2025-12-28", "2026-01-03"]), "28 de dez a 3 de jan de 2026"],
    ["time", () => timeLabel("2025-03-10T20:00:00"), "20:00"],
    ["headers from Sunday", () => weekdayHeaders(0).join(" "), "Dom Seg Ter Qua Qui Sex Sáb"],
    ["headers from Monday", () => weekdayHeaders(1).join(" "), "Seg Ter Qua Qui Sex Sáb Dom"],
  ])("%s", (_, make, expected) => {
    expect(make()).toBe(expected);
  });

  it("writes an entry's time per day and its range", () => {
    const event: EventDto = { id: "e", title: "Mesa", isAllDay: false, timezoneId: SP };
    const night: AreaOccurrence = {
      occurrenceId: "2025-03-10T20:00:00",
      isAllDay: false,
      startUtc: localToInstant("2025-03-10T20:00:00", SP).utc,
      endUtc: localToInstant("2025-03-12T02:00:00", SP).utc,
      startLocal: null,
      endLocal: null,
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
    const days = ["2025-03-10", "2025-03-11", "2025-03-12"];
    const map = layoutDays([night, { ...night, isAllDay: true, startDate: "2025-03-10", endDate: "2025-03-11", event: { ...event, id: "d" } }], days, SP);
    const timedItem = (day: string) => map.get(day)!.find((i) => i.occurrence.event.id === "e")!;
    expect(days.map((d) => entryTimeOnDay(timedItem(d), d))).toEqual(["20:00", "o dia todo", "até 02:00"]);
    expect(entryRange(timedItem("2025-03-10"))).toBe("10 de mar, 20:00 até 12 de mar, 02:00");
    const dayItem = map.get("2025-03-10")!.find((i) => i.occurrence.event.id === "d")!;
    expect([entryTimeOnDay(dayItem, "2025-03-10"), entryRange(dayItem)]).toEqual(["Dia inteiro", "10 de mar a 11 de mar"]);
    expect(entryRange({ ...dayItem, lastDay: dayItem.firstDay })).toBe("Dia inteiro");
  });
});

describe("nextOccurrenceLabel", () => {
  const series: EventDto = {
    id: "s",
    title: "Campanha",
    isAllDay: false,
    timezoneId: SP,
    startLocal: "2025-03-03T20:00:00",
    endLocal: "2025-03-03T23:00:00",
    startUtc: localToInstant("2025-03-03T20:00:00", SP).utc,
    endUtc: localToInstant("2025-03-03T23:00:00", SP).utc,
    rrule: "FREQ=WEEKLY;BYDAY=MO",
    overrides: [{ originalStart: "2025-03-10T20:00:00", overrideType: "CANCELLED" }],
  };

  it("names the next date that happens, skipping a cancelled one, read in the viewer's zone", () => {
    const link = { relationType: "PREPARATION", event: series };
    expect(nextOccurrenceLabel(link, "2025-03-05", SP)).toMatchObject({ date: "2025-03-17", label: "Próxima: seg 17 de mar, 20:00" });
    expect(nextOccurrenceLabel(link, "2025-03-05", "Europe/Lisbon")).toMatchObject({ date: "2025-03-17", label: "Próxima: seg 17 de mar, 23:00" });
  });

  it("says when a single event is, or that it passed", () => {
    const single: EventDto = { id: "d", title: "Feira", isAllDay: true, timezoneId: SP, startDate: "2025-03-14", endDate: "2025-03-15" };
    expect(nextOccurrenceLabel({ relationType: "REFERENCE", event: single }, "2025-03-15", SP).label).toBe("sex 14 de mar, dia inteiro");
    expect(nextOccurrenceLabel({ relationType: "REFERENCE", event: single }, "2025-03-16", SP)).toMatchObject({
      date: "2025-03-14",
      label: "Já passou: 14 de mar de 2025",
    });
    const ended = { ...series, rrule: "FREQ=WEEKLY;BYDAY=MO;COUNT=1" };
    expect(nextOccurrenceLabel({ relationType: "SUMMARY", event: ended }, "2025-03-05", SP).label).toBe("Já passou: 3 de mar de 2025");
  });
});
