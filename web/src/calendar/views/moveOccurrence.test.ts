import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, reject, type FakeShell } from "../../testing/fakeShell";
import { moveOccurrence, removedOverridesSuffix } from "./moveOccurrence";
import { expandEvent } from "../dates/occurrences";
import { CUSTOM_RULE_HINT, moveOccurrenceTiming } from "../dates/recurrence";
import { localToInstant } from "../dates/time";
import type { EventDto, EventOccurrence, EventOverrideDto } from "../types";

const SP = "America/Sao_Paulo";
let shell: FakeShell;

beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => shell.uninstall());

function timedEvent(id: string, title: string, startLocal: string, endLocal: string, rrule: string | null, extra: Partial<EventDto> = {}): EventDto {
  return {
    id,
    calendarId: "cal",
    title,
    description: "Trazer dados",
    location: "Casa do Rui",
    isAllDay: false,
    timezoneId: SP,
    startLocal,
    endLocal,
    startUtc: localToInstant(startLocal, SP).utc,
    endUtc: localToInstant(endLocal, SP).utc,
    startDate: null,
    endDate: null,
    rrule,
    holidayPolicy: null,
    availability: "BUSY",
    status: "CONFIRMED",
    color: "#4fb36b",
    syncRevision: 4,
    overrides: [],
    ...extra,
  };
}

function occurrenceOn(event: EventDto, date: string): EventOccurrence {
  const found = expandEvent(event, { from: date, to: date, viewerTimeZone: SP, overrides: event.overrides }).find((o) => o.occurrenceId.startsWith(date));
  if (!found) throw new Error(`no occurrence on ${date}`);
  return { ...found, event };
}

const nextDay = (o: EventOccurrence) => moveOccurrenceTiming(o, { dayShift: 1 }, SP)!;
const series = () => timedEvent("s", "Campanha", "2025-11-04T20:00:00", "2025-11-04T23:00:00", "FREQ=WEEKLY;BYDAY=TU");

describe("notices of a move", () => {
  it.each([
    [0, ""],
    [1, " Uma mudança feita numa ocorrência isolada foi desfeita porque a hora da série mudou."],
    [3, " 3 mudanças feitas em ocorrências isoladas foram desfeitas porque a hora da série mudou."],
  ])("say how many changed dates a new series time dropped (%i)", (n, suffix) => {
    expect(removedOverridesSuffix(n)).toBe(suffix);
  });

  it("moves an event without a rule, tells where it went in the viewer's zone, and undoes to the fields kept before", async () => {
    const event = timedEvent("e", "Sessão zero", "2025-11-06T20:00:00", "2025-11-06T23:00:00", null);
    const moved = { ...event, syncRevision: 5, startLocal: "2025-11-07T20:00:00" };
    shell.on("db_update_event", () => ({ event: moved, removedOverrides: 1 }));
    const occurrence = occurrenceOn(event, "2025-11-06");
    const outcome = await moveOccurrence("ws", occurrence, nextDay(occurrence), "all", SP);
    expect(outcome.notice).toBe(`"Sessão zero" foi para sex, 7 de nov, 20:00.${removedOverridesSuffix(1)}`);
    const [sent] = shell.callsOf("db_update_event");
    expect(sent).toMatchObject({ workspaceId: "ws", eventId: "e", payload: { expectedSyncRevision: 4 } });
    const fields = (sent.payload as { fields: Record<string, unknown> }).fields;
    expect(fields).toMatchObject({ title: "Sessão zero", location: "Casa do Rui", color: "#4fb36b", rrule: null });
    expect(fields.timing).toMatchObject({ startLocal: "2025-11-07T20:00:00", endUtc: "2025-11-08T02:00:00Z" });

    await outcome.undo!();
    const back = shell.callsOf("db_update_event")[1].payload as { expectedSyncRevision: number; fields: { timing: unknown } };
    expect(back.expectedSyncRevision).toBe(5);
    expect(back.fields.timing).toMatchObject({ startLocal: "2025-11-06T20:00:00", startUtc: "2025-11-06T23:00:00Z" });
  });

  it("writes WHEN in the viewer's zone and as a day for all-day events", async () => {
    const event: EventDto = { ...series(), id: "d", title: "Feira", isAllDay: true, startDate: "2025-11-06", endDate: "2025-11-06", rrule: null };
    shell.on("db_update_event", () => ({ event, removedOverrides: 0 }));
    const occurrence = occurrenceOn(event, "2025-11-06");
    expect((await moveOccurrence("ws", occurrence, nextDay(occurrence), "all", "Europe/Lisbon")).notice).toBe('"Feira" foi para sex, 7 de nov.');
    const single = timedEvent("e", "Sessão zero", "2025-11-06T20:00:00", "2025-11-06T23:00:00", null);
    const timedOccurrence = occurrenceOn(single, "2025-11-06");
    expect((await moveOccurrence("ws", timedOccurrence, nextDay(timedOccurrence), "all", "Asia/Tokyo")).notice).toBe('"Sessão zero" foi para sáb, 8 de nov, 08:00.');
  });
});

describe("moving one date of a series", () => {
  it("'Só esta' stores a changed date, and its undo removes it when there was none before", async () => {
    shell.on("db_set_event_override", () => ({})).on("db_delete_event_override", () => ({}));
    const occurrence = occurrenceOn(series(), "2025-11-11");
    const outcome = await moveOccurrence("ws", occurrence, nextDay(occurrence), "this", SP);
    expect(outcome.notice).toBe('Esta ocorrência de "Campanha" foi para qua, 12 de nov, 20:00.');
    expect(shell.callsOf("db_set_event_override")[0]).toEqual({
      workspaceId: "ws",
      eventId: "s",
      payload: {
        originalStart: "2025-11-11T20:00:00",
        overrideType: "MODIFIED",
        timing: {
          isAllDay: false,
          timezoneId: SP,
          startLocal: "2025-11-12T20:00:00",
          endLocal: "2025-11-12T23:00:00",
          startUtc: "2025-11-12T23:00:00Z",
          endUtc: "2025-11-13T02:00:00Z",
        },
        title: null,
        description: null,
        location: null,
      },
    });
    await outcome.undo!();
    expect(shell.callsOf("db_delete_event_override")).toEqual([{ workspaceId: "ws", eventId: "s", originalStart: "2025-11-11T20:00:00" }]);
  });

  it("'Só esta' on a date changed before puts the earlier change back on undo", async () => {
    const former: EventOverrideDto = {
      originalStart: "2025-11-11T20:00:00",
      overrideType: "MODIFIED",
      source: "USER",
      startLocal: "2025-11-11T21:00:00",
      endLocal: "2025-11-11T23:30:00",
      startUtc: "2025-11-12T00:00:00Z",
      endUtc: "2025-11-12T02:30:00Z",
      title: "Campanha (no porão)",
      description: null,
      location: "Porão",
    };
    shell.on("db_set_event_override", () => ({})).on("db_delete_event_override", () => ({}));
    const occurrence = occurrenceOn({ ...series(), overrides: [former] }, "2025-11-11");
    const outcome = await moveOccurrence("ws", occurrence, nextDay(occurrence), "this", SP);
    expect(outcome.notice).toBe('Esta ocorrência de "Campanha (no porão)" foi para qua, 12 de nov, 21:00.');
    expect(shell.callsOf("db_set_event_override")[0].payload).toMatchObject({ title: "Campanha (no porão)", location: "Porão" });
    await outcome.undo!();
    expect(shell.callsOf("db_delete_event_override")).toEqual([]);
    expect(shell.callsOf("db_set_event_override")[1].payload).toEqual({
      originalStart: "2025-11-11T20:00:00",
      overrideType: "MODIFIED",
      timing: {
        isAllDay: false,
        timezoneId: SP,
        startLocal: "2025-11-11T21:00:00",
        endLocal: "2025-11-11T23:30:00",
        startUtc: "2025-11-12T00:00:00Z",
        endUtc: "2025-11-12T02:30:00Z",
      },
      title: "Campanha (no porão)",
      description: null,
      location: "Porão",
      source: "USER",
    });
  });

  it("'Esta e as próximas' splits the series at the date with the rule of the new weekday", async () => {
    shell.on("db_split_event_series", () => ({ previous: series(), created: series(), removedOverrides: 2 }));
    const occurrence = occurrenceOn(series(), "2025-11-18");
    const outcome = await moveOccurrence("ws", occurrence, nextDay(occurrence), "following", SP);
    expect(outcome).toEqual({ notice: `"Campanha" vai para qua, 19 de nov, 20:00 desta ocorrência em diante.${removedOverridesSuffix(2)}` });
    const payload = shell.callsOf("db_split_event_series")[0].payload as Record<string, unknown>;
    expect(payload).toMatchObject({
      expectedSyncRevision: 4,
      splitAt: "2025-11-18T20:00:00",
      previousRrule: "FREQ=WEEKLY;BYDAY=TU;UNTIL=20251118T225959Z",
      fields: { title: "Campanha", rrule: "FREQ=WEEKLY;BYDAY=WE", timing: { startLocal: "2025-11-19T20:00:00" } },
    });
  });

  it.each(["following", "all"] as const)("'%s' from the first date, and 'all' from any, shift the whole series", async (scope) => {
    shell.on("db_update_event", () => ({ event: series(), removedOverrides: 0 }));
    const occurrence = occurrenceOn(series(), scope === "following" ? "2025-11-04" : "2025-11-18");
    const outcome = await moveOccurrence("ws", occurrence, nextDay(occurrence), scope, SP);
    expect(outcome).toEqual({ notice: 'A série "Campanha" mudou: agora começa qua, 5 de nov, 20:00.' });
    const fields = (shell.callsOf("db_update_event")[0].payload as { fields: Record<string, unknown> }).fields;
    expect(fields).toMatchObject({ rrule: "FREQ=WEEKLY;BYDAY=WE", timing: { startLocal: "2025-11-05T20:00:00", endLocal: "2025-11-05T23:00:00" } });
    expect(shell.callsOf("db_split_event_series")).toEqual([]);
  });

  it("refuses to move the day of a custom rule's series before asking the native side", async () => {
    const custom = { ...series(), rrule: "FREQ=WEEKLY;BYDAY=TU,TH" };
    const occurrence = occurrenceOn(custom, "2025-11-18");
    await expect(moveOccurrence("ws", occurrence, nextDay(occurrence), "following", SP)).rejects.toThrow(CUSTOM_RULE_HINT);
    await expect(moveOccurrence("ws", occurrence, nextDay(occurrence), "all", SP)).rejects.toThrow(CUSTOM_RULE_HINT);
    expect(shell.calls.filter((c) => !c.name.startsWith("shell:"))).toEqual([]);
  });

  it("passes the native side's refusal on", async () => {
    shell.on("db_set_event_override", () => reject({ code: "CONFLICT", message: "O evento foi alterado em outro lugar." }));
    const occurrence = occurrenceOn(series(), "2025-11-11");
    await expect(moveOccurrence("ws", occurrence, nextDay(occurrence), "this", SP)).rejects.toMatchObject({ code: "CONFLICT" });
  });
});
