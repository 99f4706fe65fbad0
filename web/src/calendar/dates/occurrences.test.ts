import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, reject, type FakeShell } from "../../testing/fakeShell";
import { CalendarEngineError } from "../errors";
import { HolidayCalendar } from "./holidays";
import { expandEvent, expandEvents, loadOccurrences, type ExpansionRequest } from "./occurrences";
import { addDays, localToInstant, todayIn } from "./time";
import type { EventDto, EventOverrideDto } from "../types";

const SP = "America/Sao_Paulo";

function timed(id: string, startLocal: string, hours: number, rrule: string | null, extra: Partial<EventDto> = {}): EventDto {
  const startUtc = localToInstant(startLocal, SP).utc;
  const endUtc = new Date(Date.parse(startUtc) + hours * 3_600_000).toISOString().replace(".000", "");
  const endLocal = new Date(Date.parse(`${startLocal}Z`) + hours * 3_600_000).toISOString().slice(0, 19);
  return { id, title: `Sessão ${id}`, isAllDay: false, timezoneId: SP, startLocal, endLocal, startUtc, endUtc, rrule, ...extra };
}

function allDay(id: string, startDate: string, endDate: string, rrule: string | null, extra: Partial<EventDto> = {}): EventDto {
  return { id, title: `Dia ${id}`, isAllDay: true, timezoneId: SP, startDate, endDate, rrule, ...extra };
}

function request(from: string, to: string, extra: Partial<ExpansionRequest> = {}): ExpansionRequest {
  return { from, to, viewerTimeZone: SP, ...extra };
}

const ids = (list: { occurrenceId: string }[]) => list.map((o) => o.occurrenceId);

describe("series", () => {
  it("still gives today for a daily series begun years ago: the limit counts only starts in the window", () => {
    const today = todayIn(SP);
    const event = timed("d", "2005-01-01T09:00:00", 1, "FREQ=DAILY");
    const occurrences = expandEvent(event, request(today, today));
    expect(ids(occurrences)).toEqual([`${today}T09:00:00`]);
    expect(occurrences[0]).toMatchObject({ status: "ACTIVE", origin: "SERIES", startLocal: `${today}T09:00:00` });
    const fresh = timed("d", `${today}T09:00:00`, 1, "FREQ=DAILY");
    expect(expandEvent(fresh, request(today, addDays(today, 9), { limit: 3 }))).toHaveLength(3);
  });

  it("counts COUNT from the series' first start, not from the range", () => {
    const event = timed("c", "2025-06-03T19:00:00", 3, "FREQ=WEEKLY;BYDAY=TU;COUNT=3");
    expect(ids(expandEvent(event, request("2025-06-10", "2025-07-31")))).toEqual(["2025-06-10T19:00:00", "2025-06-17T19:00:00"]);
    expect(expandEvent(event, request("2025-06-18", "2025-07-31"))).toEqual([]);
  });

  it("ends a timed series at its UNTIL instant read in the event's zone", () => {
    // 2025-06-17T22:00:00Z is 19:00 in São Paulo: that start is the last.
    const event = timed("u", "2025-06-03T19:00:00", 3, "FREQ=WEEKLY;BYDAY=TU;UNTIL=20250617T220000Z");
    expect(ids(expandEvent(event, request("2025-06-01", "2025-06-30")))).toEqual([
      "2025-06-03T19:00:00",
      "2025-06-10T19:00:00",
      "2025-06-17T19:00:00",
    ]);
    const days = allDay("ud", "2025-06-28", "2025-06-28", "FREQ=DAILY;UNTIL=20250630");
    expect(ids(expandEvent(days, request("2025-06-01", "2025-07-31")))).toEqual(["2025-06-28", "2025-06-29", "2025-06-30"]);
  });

  it("keeps 4 hours of absolute time across a clock change, the end read as start plus 4 wall-clock hours", () => {
    // São Paulo skipped from 00:00 to 01:00 on 2018-11-04.
    const event = timed("n", "2018-11-01T22:00:00", 4, "FREQ=DAILY");
    const night = expandEvent(event, request("2018-11-03", "2018-11-03")).find((o) => o.occurrenceId.startsWith("2018-11-03"));
    expect(night).toMatchObject({
      occurrenceId: "2018-11-03T22:00:00",
      startUtc: "2018-11-04T01:00:00Z",
      endUtc: "2018-11-04T05:00:00Z",
      startLocal: "2018-11-03T22:00:00",
      endLocal: "2018-11-04T02:00:00",
    });
    const [after] = expandEvent(event, request("2018-11-05", "2018-11-05")).filter((o) => o.startLocal?.startsWith("2018-11-05"));
    expect(after.startUtc).toBe("2018-11-06T00:00:00Z");
  });

  it("brings in an occurrence that started before the range and runs into it", () => {
    const event = allDay("w", "2025-05-30", "2025-06-02", "FREQ=MONTHLY;BYMONTHDAY=30");
    expect(expandEvent(event, request("2025-06-01", "2025-06-10")).map((o) => [o.startDate, o.endDate])).toEqual([
      ["2025-05-30", "2025-06-02"],
    ]);
    // Viewed from Tokyo, 22:00–01:00 in São Paulo lies wholly on the next day.
    const night = timed("t", "2025-06-03T22:00:00", 3, "FREQ=WEEKLY;BYDAY=TU");
    expect(ids(expandEvent(night, request("2025-06-04", "2025-06-04", { viewerTimeZone: "Asia/Tokyo" })))).toEqual([
      "2025-06-03T22:00:00",
    ]);
    expect(expandEvent(night, request("2025-06-03", "2025-06-03", { viewerTimeZone: "Asia/Tokyo" }))).toEqual([]);
  });
});

describe("overrides", () => {
  const friday = timed("f", "2025-01-03T19:00:00", 3, "FREQ=WEEKLY;BYDAY=FR");
  const moved: EventOverrideDto = {
    originalStart: "2025-01-10T19:00:00",
    overrideType: "MODIFIED",
    startLocal: "2025-03-05T20:00:00",
    endLocal: "2025-03-05T23:00:00",
    startUtc: "2025-03-05T23:00:00Z",
    endUtc: "2025-03-06T02:00:00Z",
    title: "Sessão remarcada",
  };

  it("lists an occurrence moved into the range from a day far outside the window", () => {
    const march = expandEvent(friday, request("2025-03-01", "2025-03-31", { overrides: [moved] }));
    expect(march[0]).toEqual({
      occurrenceId: "2025-01-10T19:00:00",
      isAllDay: false,
      startUtc: "2025-03-05T23:00:00Z",
      endUtc: "2025-03-06T02:00:00Z",
      startLocal: "2025-03-05T20:00:00",
      endLocal: "2025-03-05T23:00:00",
      startDate: null,
      endDate: null,
      status: "ACTIVE",
      origin: "OVERRIDE",
      holidays: [],
      movedByHoliday: null,
      needsHolidayOverride: false,
      title: "Sessão remarcada",
      description: null,
      location: null,
    });
    expect(ids(march)).toEqual(["2025-01-10T19:00:00", "2025-03-07T19:00:00", "2025-03-14T19:00:00", "2025-03-21T19:00:00", "2025-03-28T19:00:00"]);
    // January no longer shows it on its own day.
    expect(ids(expandEvent(friday, request("2025-01-01", "2025-01-31", { overrides: [moved] })))).not.toContain("2025-01-10T19:00:00");
  });

  it("keeps cancelled occurrences in the list and ignores overrides of days the series never had", () => {
    const overrides: EventOverrideDto[] = [
      { originalStart: "2025-01-17T19:00:00", overrideType: "CANCELLED" },
      { ...moved, originalStart: "2025-01-11T19:00:00" },
      { ...moved, originalStart: "ontem" },
    ];
    const january = expandEvent(friday, request("2025-01-01", "2025-01-31", { overrides }));
    expect(january.map((o) => [o.occurrenceId, o.status])).toEqual([
      ["2025-01-03T19:00:00", "ACTIVE"],
      ["2025-01-10T19:00:00", "ACTIVE"],
      ["2025-01-17T19:00:00", "CANCELLED"],
      ["2025-01-24T19:00:00", "ACTIVE"],
      ["2025-01-31T19:00:00", "ACTIVE"],
    ]);
    expect(expandEvent(friday, request("2025-03-01", "2025-03-31", { overrides })).some((o) => o.origin === "OVERRIDE")).toBe(false);
  });

  it("refuses a changed occurrence without its new times", () => {
    const broken = { ...moved, startUtc: null };
    expect(() => expandEvent(friday, request("2025-01-01", "2025-01-31", { overrides: [broken] }))).toThrow(
      new CalendarEngineError("Campo obrigatório ausente: startUtc"),
    );
  });
});

describe("single events and bad data", () => {
  it("returns a single event only when it overlaps the range, with its stored times", () => {
    const party = allDay("p", "2025-06-10", "2025-06-12", null);
    expect(expandEvent(party, request("2025-06-12", "2025-06-20"))).toMatchObject([
      { occurrenceId: "2025-06-10", origin: "SINGLE", startDate: "2025-06-10", endDate: "2025-06-12" },
    ]);
    expect(expandEvent(party, request("2025-06-13", "2025-06-20"))).toEqual([]);
    // A zero-length event at the range's end instant lies outside it.
    const instant = timed("i", "2025-06-11T00:00:00", 0, null);
    expect(expandEvent(instant, request("2025-06-10", "2025-06-10"))).toEqual([]);
    expect(ids(expandEvent(instant, request("2025-06-11", "2025-06-11")))).toEqual(["2025-06-11T00:00:00"]);
  });

  it.each([
    ["a range of 401 days", request("2025-01-01", "2026-02-06"), "Intervalo maior que 400 dias"],
    ["a reversed range", request("2025-06-10", "2025-06-09"), "Intervalo com fim antes do início"],
    ["an unknown viewer zone", request("2025-06-10", "2025-06-10", { viewerTimeZone: "Mars/Base" }), 'Fuso horário desconhecido: "Mars/Base"'],
    ["an unreadable range", request("2025-06-10", "amanhã"), 'Data em formato inválido: "amanhã"'],
  ])("refuses %s", (_what, req, message) => {
    const event = allDay("a", "2025-01-01", "2025-01-01", "FREQ=DAILY");
    expect(() => expandEvent(event, req)).toThrow(new CalendarEngineError(message));
    expect(() => expandEvents([event], req)).toThrow(new CalendarEngineError(message));
  });

  it("accepts 400 days", () => {
    expect(expandEvent(allDay("a", "2025-01-01", "2025-01-01", "FREQ=DAILY"), request("2025-01-01", "2026-02-05"))).toHaveLength(401);
  });

  it.each([
    [{ ...allDay("b", "2025-01-02", "2025-01-01", null) }, "Evento termina antes de começar"],
    [{ ...timed("b", "2025-01-02T10:00:00", -1, null) }, "Evento termina antes de começar"],
    [{ ...allDay("b", "2025-01-02", "2025-01-02", null), endDate: null }, "Campo obrigatório ausente: endDate"],
    [{ ...timed("b", "2025-01-02T10:00:00", 1, null), startUtc: undefined }, "Campo obrigatório ausente: startUtc"],
    [{ ...timed("b", "2025-01-02T10:00:00", 1, null), timezoneId: "Mars/Base" }, 'Fuso horário desconhecido: "Mars/Base"'],
    [{ ...timed("b", "2025-01-02T10:00:00", 1, "FREQ=DAILY;") }, 'Regra de repetição inválida: ""'],
  ])("refuses the event %#", (event, message) => {
    expect(() => expandEvent(event, request("2025-01-01", "2025-01-31"))).toThrow(new CalendarEngineError(message));
  });
});

describe("many events", () => {
  it("sorts every event's occurrences together, ties by event id, and carries each event", () => {
    const events = [
      timed("z", "2025-06-10T19:00:00", 2, null),
      allDay("y", "2025-06-10", "2025-06-10", "FREQ=DAILY;COUNT=2"),
      timed("a", "2025-06-10T19:00:00", 1, null),
    ];
    const all = expandEvents(events, request("2025-06-01", "2025-06-30"));
    expect(all.map((o) => [o.event.id, o.occurrenceId])).toEqual([
      ["y", "2025-06-10"],
      ["a", "2025-06-10T19:00:00"],
      ["z", "2025-06-10T19:00:00"],
      ["y", "2025-06-11"],
    ]);
    expect(all[0].event).toBe(events[1]);
    expect(Object.keys(all[0]).slice(-2)).toEqual(["location", "event"]);
  });

  it("leaves out an event that cannot be expanded, warning with its id and not its texts", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const good = timed("bom", "2025-06-10T19:00:00", 1, null);
    const bad = timed("ruim", "2025-06-10T19:00:00", 1, "FREQ=NEVER", { title: "Segredo da mesa" });
    expect(expandEvents([bad, good], request("2025-06-01", "2025-06-30")).map((o) => o.event.id)).toEqual(["bom"]);
    expect(warn).toHaveBeenCalledTimes(1);
    const text = warn.mock.calls[0].join(" ");
    expect(text).toContain("ruim");
    expect(text).not.toContain("Segredo");
    // The editor's preview still hears of it.
    expect(() => expandEvent(bad, request("2025-06-01", "2025-06-30"))).toThrow(CalendarEngineError);
  });
});

describe("loading a calendar's occurrences", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell();
  });
  afterEach(() => shell.uninstall());

  it("lists the range's events and expands them with the calendar's policy and colour", async () => {
    // 2025-11-20 (Thursday) is a national holiday.
    shell.on("db_list_events", () => [
      timed("s", "2025-11-06T19:00:00", 3, "FREQ=WEEKLY;BYDAY=TH", { overrides: [{ originalStart: "2025-11-13T19:00:00", overrideType: "CANCELLED" }] }),
    ]);
    const calendar = { id: "cal", defaultHolidayPolicy: "NON_WORKING", color: "#336699" };
    const occurrences = await loadOccurrences("w1", calendar, "2025-11-01", "2025-11-30", {
      viewerTimeZone: SP,
      holidays: HolidayCalendar.computedOnly(),
    });
    expect(shell.callsOf("db_list_events")).toEqual([{ workspaceId: "w1", calendarId: "cal", from: "2025-11-01", to: "2025-11-30" }]);
    expect(occurrences.map((o) => [o.occurrenceId.slice(0, 10), o.status, o.calendarColor])).toEqual([
      ["2025-11-06", "ACTIVE", "#336699"],
      ["2025-11-13", "CANCELLED", "#336699"],
      ["2025-11-20", "SKIPPED_HOLIDAY", "#336699"],
      ["2025-11-27", "ACTIVE", "#336699"],
    ]);
    const plain = await loadOccurrences("w1", { ...calendar, color: null }, "2025-11-01", "2025-11-30", { viewerTimeZone: SP });
    expect(plain.map((o) => o.status)).toEqual(["ACTIVE", "CANCELLED", "ACTIVE", "ACTIVE"]);
    expect("calendarColor" in plain[0]).toBe(false);
  });

  it("refuses a bad range before asking, and passes on the native side's refusal", async () => {
    shell.on("db_list_events", () => reject({ code: "WORKSPACE_ACCESS_DENIED", message: "Sem acesso a este espaço." }));
    const calendar = { id: "cal", defaultHolidayPolicy: null, color: null };
    await expect(loadOccurrences("w1", calendar, "2025-12-01", "2025-11-01", { viewerTimeZone: SP })).rejects.toThrow(
      "Intervalo com fim antes do início",
    );
    expect(shell.callsOf("db_list_events")).toEqual([]);
    await expect(loadOccurrences("w1", calendar, "2025-11-01", "2025-11-30", { viewerTimeZone: SP })).rejects.toMatchObject({
      code: "WORKSPACE_ACCESS_DENIED",
      message: "Sem acesso a este espaço.",
    });
  });
});
