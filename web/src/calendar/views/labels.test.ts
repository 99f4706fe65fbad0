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
import { localToInstant, todayIn } from "../dates/time";
import type { AreaOccurrence, EventDto } from "../types";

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

  // Friday 18 December 2026, 22:00 to 01:00 in Lisbon; asked on Saturday the 19th at 10:00 UTC.
  const friday: EventDto = {
    id: "f",
    title: "Mesa de sexta",
    isAllDay: false,
    timezoneId: "Europe/Lisbon",
    startLocal: "2026-12-18T22:00:00",
    endLocal: "2026-12-19T01:00:00",
    startUtc: "2026-12-18T22:00:00Z",
    endUtc: "2026-12-19T01:00:00Z",
    rrule: "FREQ=WEEKLY;BYDAY=FR",
  };
  const allDay: EventDto = { id: "a", title: "Feriado", isAllDay: true, timezoneId: SP, startDate: "2026-12-18", endDate: "2026-12-18" };
  const asked = Date.parse("2026-12-19T10:00:00Z");
  it.each<[string, EventDto, string, string]>([
    ["Lisbon: last night's session is over", friday, "Europe/Lisbon", "Próxima: sex 25 de dez, 22:00"],
    ["São Paulo: it was on Friday evening there", friday, SP, "Próxima: sex 25 de dez, 19:00"],
    ["Tokyo: it was this morning, over by now", friday, "Asia/Tokyo", "Próxima: sáb 26 de dez, 07:00"],
    ["Manaus", friday, "America/Manaus", "Próxima: sex 25 de dez, 18:00"],
    ["Lisbon: yesterday's all-day event of a zone behind", allDay, "Europe/Lisbon", "Já passou: 18 de dez de 2026"],
    ["Tokyo: the same", allDay, "Asia/Tokyo", "Já passou: 18 de dez de 2026"],
  ])("from now, never before today in the viewer's zone — %s", (_what, event, zone, label) => {
    const today = todayIn(zone, asked);
    const next = nextOccurrenceLabel({ relationType: "PREPARATION", event }, today, zone, asked);
    expect(next.label).toBe(label);
    expect(next.label.startsWith("Já passou") || next.date >= today).toBe(true);
  });

  // Still under way when asked: Friday 22:00 to Saturday 12:00 in Lisbon, and
  // the same Friday and Saturday all day; asked on Saturday the 19th at 10:00 UTC.
  const running: EventDto = { ...friday, id: "r", endLocal: "2026-12-19T12:00:00", endUtc: "2026-12-19T12:00:00Z" };
  const longer: EventDto = { ...friday, id: "l", endLocal: "2026-12-20T02:00:00", endUtc: "2026-12-20T02:00:00Z" };
  const weekend: EventDto = { ...allDay, id: "w", endDate: "2026-12-19", rrule: "FREQ=WEEKLY;BYDAY=FR" };
  const weekendOnce: EventDto = { ...weekend, id: "o", rrule: null };
  it.each<[string, EventDto, string, string]>([
    ["Lisbon: begun last night, ends at noon", running, "Europe/Lisbon", "Próxima: sáb 19 de dez, até 12:00"],
    ["São Paulo: begun on Friday evening there", running, SP, "Próxima: sáb 19 de dez, até 09:00"],
    ["Honolulu: begun on Friday at noon there", running, "Pacific/Honolulu", "Próxima: sáb 19 de dez, até 02:00"],
    ["Tokyo: begun this morning, its own start", running, "Asia/Tokyo", "Próxima: sáb 19 de dez, 07:00"],
    ["Lisbon: going on past today", longer, "Europe/Lisbon", "Próxima: sáb 19 de dez, o dia todo"],
    ["Lisbon: all day Friday and Saturday", weekend, "Europe/Lisbon", "Próxima: sáb 19 de dez, dia inteiro"],
    ["Tokyo: the same", weekend, "Asia/Tokyo", "Próxima: sáb 19 de dez, dia inteiro"],
    ["São Paulo: a single one", weekendOnce, SP, "sáb 19 de dez, dia inteiro"],
  ])("an occurrence under way reads with today's date — %s", (_what, event, zone, label) => {
    const today = todayIn(zone, asked);
    const next = nextOccurrenceLabel({ relationType: "PREPARATION", event }, today, zone, asked);
    expect(next).toMatchObject({ date: today, label });
  });

  it("says when a single event is, or that it passed", () => {
    const single: EventDto = { id: "d", title: "Feira", isAllDay: true, timezoneId: SP, startDate: "2025-03-14", endDate: "2025-03-15" };
    expect(nextOccurrenceLabel({ relationType: "REFERENCE", event: single }, "2025-03-14", SP).label).toBe("sex 14 de mar, dia inteiro");
    expect(nextOccurrenceLabel({ relationType: "REFERENCE", event: single }, "2025-03-15", SP).label).toBe("sáb 15 de mar, dia inteiro");
    expect(nextOccurrenceLabel({ relationType: "REFERENCE", event: single }, "2025-03-16", SP)).toMatchObject({
      date: "2025-03-14",
      label: "Já passou: 14 de mar de 2025",
    });
    const ended = { ...series, rrule: "FREQ=WEEKLY;BYDAY=MO;COUNT=1" };
    expect(nextOccurrenceLabel({ relationType: "SUMMARY", event: ended }, "2025-03-05", SP).label).toBe("Já passou: 3 de mar de 2025");
  });
});
