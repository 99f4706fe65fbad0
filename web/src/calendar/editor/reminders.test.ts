import { afterEach, describe, expect, it, vi } from "vitest";
import { allDayEvent, SP, timedEvent } from "../calendarFixtures";
import { installFakeShell, reject, type FakeShell } from "../../testing/fakeShell";
import { HolidayCalendar, resetHolidayRefreshes } from "../dates/holidays";
import { planReminders, reminderLabel, runReminderPlanning, type ReminderTargetDto } from "./reminders";
import type { EventDto } from "../types";

const at = (iso: string) => Date.parse(iso);

function target(event: EventDto, minutes: number[], extra: Partial<ReminderTargetDto> = {}): ReminderTargetDto {
  return { workspaceId: "w1", workspaceName: "Mesa de Quinta", event, calendarHolidayPolicy: "IGNORE", minutes, ...extra };
}

describe("reminderLabel", () => {
  it.each([
    [0, false, "Na hora"],
    [1, false, "1 minuto antes"],
    [15, false, "15 minutos antes"],
    [60, false, "1 hora antes"],
    [120, false, "2 horas antes"],
    [90, false, "1 h 30 min antes"],
    [1440, false, "1 dia antes"],
    [2880, false, "2 dias antes"],
    [10080, false, "1 semana antes"],
    [40320, false, "4 semanas antes"],
    [-540, true, "No dia, às 9h"],
    [0, true, "No dia, às 0h"],
    [900, true, "1 dia antes, às 9h"],
    [2340, true, "2 dias antes, às 9h"],
    [9540, true, "1 semana antes, às 9h"],
    [1410, true, "1 dia antes, às 0h30"],
    [-570, true, "No dia, às 9h30"],
  ])("%i minutes (all-day %s) reads %s", (minutes, allDay, label) => {
    expect(reminderLabel(minutes, allDay)).toBe(label);
  });
});

describe("planReminders", () => {
  it("fires an all-day reminder of 900 at 09:00 the day before, in the person's zone", () => {
    const event = allDayEvent("e", "Feira de dados", "2026-11-05", "2026-11-05", { location: "  Praça  " });
    const items = planReminders([target(event, [900])], { now: at("2026-11-04T10:00:00Z"), personZone: SP });
    expect(items).toEqual([
      {
        key: "e|2026-11-05|900|2026-11-05T03:00:00Z",
        fireAt: "2026-11-04T12:00:00Z",
        endsAt: "2026-11-06T03:00:00Z",
        title: "Feira de dados",
        body: "Amanhã, dia inteiro · Praça · Mesa de Quinta",
        workspaceId: "w1",
        eventId: "e",
        date: "2026-11-05",
      },
    ]);
  });

  it("plans a start of up to an hour ago while the event runs, and nothing past 48 hours", () => {
    const event = timedEvent("t", "Sessão", "2026-11-04T19:00:00", "2026-11-04T23:00:00");
    const plan = (now: string, minutes: number[]) =>
      planReminders([target(event, minutes)], { now: at(now), personZone: SP }).map((i) => [i.fireAt, i.body]);
    // 19:00 in São Paulo is 22:00Z.
    expect(plan("2026-11-04T22:30:00Z", [0])).toEqual([["2026-11-04T22:00:00Z", "Começa agora (19:00) · Mesa de Quinta"]]);
    expect(plan("2026-11-04T23:30:00Z", [0])).toEqual([]);
    // Three days before: only once the fire time comes within 48 hours.
    expect(plan("2026-10-30T21:59:00Z", [4320])).toEqual([]);
    expect(plan("2026-10-30T22:00:00Z", [4320])).toEqual([["2026-11-01T22:00:00Z", "Começa qua, 4 de nov às 19:00 · Mesa de Quinta"]]);
    expect(plan("2026-11-03T12:00:00Z", [1440, 60])).toEqual([
      ["2026-11-03T22:00:00Z", "Começa amanhã às 19:00 · Mesa de Quinta"],
      ["2026-11-04T21:00:00Z", "Começa hoje às 19:00 · Mesa de Quinta"],
    ]);
  });

  it("leaves out cancelled dates, dates skipped for a holiday and cancelled events", () => {
    // Daily at 20:00 (23:00Z); 2026-11-02 is a national holiday, 2026-11-03 is cancelled.
    const series = timedEvent("s", "Treino", "2026-10-30T20:00:00", "2026-10-30T21:00:00", {
      rrule: "FREQ=DAILY",
      holidayPolicy: "NON_WORKING",
      overrides: [{ originalStart: "2026-11-03T20:00:00", overrideType: "CANCELLED" }],
    });
    const cancelled = timedEvent("c", "Desmarcado", "2026-11-01T21:00:00", "2026-11-01T22:00:00", { status: "CANCELLED" });
    const items = planReminders([target(series, [0, 1440]), target(cancelled, [0])], {
      now: at("2026-11-01T12:00:00Z"),
      personZone: SP,
      holidays: HolidayCalendar.computedOnly(),
    });
    expect(items.map((i) => i.key)).toEqual(["s|2026-11-01T20:00:00|0|2026-11-01T23:00:00Z"]);
  });

  it("gives the same keys in passes a minute apart, sorted by time then key", () => {
    const a = timedEvent("a", "A", "2026-11-05T20:00:00", "2026-11-05T21:00:00", { rrule: "FREQ=DAILY" });
    const b = timedEvent("b", "B", "2026-11-05T20:00:00", "2026-11-05T21:00:00");
    const targets = [target(b, [30]), target(a, [30, 1440])];
    const first = planReminders(targets, { now: at("2026-11-05T12:00:00Z"), personZone: SP });
    const second = planReminders(targets, { now: at("2026-11-05T12:01:00Z"), personZone: SP });
    expect(second.map((i) => i.key)).toEqual(first.map((i) => i.key));
    expect(first.map((i) => i.key)).toEqual([
      "a|2026-11-05T20:00:00|30|2026-11-05T23:00:00Z",
      "b|2026-11-05T20:00:00|30|2026-11-05T23:00:00Z",
      "a|2026-11-06T20:00:00|1440|2026-11-06T23:00:00Z",
      "a|2026-11-06T20:00:00|30|2026-11-06T23:00:00Z",
      "a|2026-11-07T20:00:00|1440|2026-11-07T23:00:00Z",
    ]);
  });

  it("skips an event that cannot be expanded, naming it in a warning, and plans the rest", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const broken = { ...timedEvent("ruim", "Quebrado", "2026-11-05T20:00:00", "2026-11-05T21:00:00"), timezoneId: "Marte/Olimpo" };
    const good = timedEvent("bom", "Sessão", "2026-11-05T20:00:00", "2026-11-05T21:00:00");
    const items = planReminders([target(broken, [0]), target(good, [0])], { now: at("2026-11-05T12:00:00Z"), personZone: SP });
    expect(items.map((i) => i.eventId)).toEqual(["bom"]);
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0][0])).toContain("ruim");
    warn.mockRestore();
  });
});

describe("runReminderPlanning", () => {
  let shell: FakeShell;
  afterEach(() => {
    shell.uninstall();
    resetHolidayRefreshes();
  });

  it("sends an empty plan when nobody has reminders, without reading anything else", async () => {
    shell = installFakeShell().on("db_list_reminder_targets", () => []).on("reminders_plan", () => null);
    await runReminderPlanning(at("2026-11-04T10:00:00Z"));
    expect(shell.calls.map((c) => c.name)).toEqual(["db_list_reminder_targets", "reminders_plan"]);
    expect(shell.callsOf("reminders_plan")).toEqual([{ items: [] }]);
  });

  it("plans in the chosen zone with the stored holidays of three years and replaces the queue", async () => {
    const event = allDayEvent("e", "Feira", "2026-11-05", "2026-11-05");
    shell = installFakeShell()
      .on("db_list_reminder_targets", () => [target(event, [900])])
      .on("calendar_get_preferences", () => ({ timezoneId: "America/Manaus", hiddenSpaceIds: [], personalSpaceId: null }))
      .on("holidays_get_settings", () => ({ regions: [], optionalAsHoliday: false, disabledRuleIds: [], cities: [] }))
      .on("holidays_list", () => [])
      .on("holidays_refresh", () => ({ updatedYears: [] }))
      .on("reminders_plan", () => null);
    await runReminderPlanning(at("2026-11-04T10:00:00Z"));
    expect(shell.callsOf("holidays_list")).toEqual([{ years: [2025, 2026, 2027] }]);
    const [{ items }] = shell.callsOf("reminders_plan") as { items: { fireAt: string }[] }[];
    expect(items.map((i) => i.fireAt)).toEqual(["2026-11-04T13:00:00Z"]); // 09:00 in Manaus
  });

  it("fails the pass when the queue refuses the plan", async () => {
    const event = allDayEvent("e", "Feira", "2026-11-05", "2026-11-05");
    shell = installFakeShell()
      .on("db_list_reminder_targets", () => [target(event, [900])])
      .on("calendar_get_preferences", () => reject({ code: "STORAGE_ERROR", message: "x" }))
      .on("holidays_get_settings", () => reject({ code: "STORAGE_ERROR", message: "x" }))
      .on("reminders_plan", () => reject({ code: "VALIDATION_ERROR", message: "Avisos demais de uma vez." }));
    await expect(runReminderPlanning(at("2026-11-04T10:00:00Z"))).rejects.toMatchObject({ message: "Avisos demais de uma vez." });
  });
});
