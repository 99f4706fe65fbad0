import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { changeOccurrence, createEvent, eventFields, listNotesToLink, overrideTiming, splitSeries, updateEvent } from "./adapter";
import { CalendarEngineError } from "./errors";
import type { EventDto } from "./types";

const SP = "America/Sao_Paulo";
let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => shell.uninstall());

const series: EventDto = {
  id: "s",
  title: "Campanha",
  isAllDay: false,
  timezoneId: SP,
  startLocal: "2025-11-04T20:00:00",
  endLocal: "2025-11-04T23:00:00",
  startUtc: "2025-11-04T23:00:00Z",
  endUtc: "2025-11-05T02:00:00Z",
  rrule: "FREQ=WEEKLY;BYDAY=TU",
  syncRevision: 6,
};

describe("the calendar adapter", () => {
  it("refuses a rule outside the subset before sending anything", async () => {
    const fields = { ...eventFields(series), rrule: "FREQ=HOURLY" };
    for (const send of [() => createEvent("ws", "cal", fields), () => updateEvent("ws", series, fields), () => splitSeries("ws", series, "2025-11-18T20:00:00", fields)]) {
      await expect(send()).rejects.toBeInstanceOf(CalendarEngineError);
    }
    expect(shell.calls).toEqual([]);
  });

  it("gives an occurrence's timing its instants, or keeps the dates of an all-day one", () => {
    expect(overrideTiming({ isAllDay: false, timezoneId: SP, startLocal: "2025-11-12T20:00:00", endLocal: "2025-11-12T23:00:00", startUtc: "x" })).toEqual({
      isAllDay: false,
      timezoneId: SP,
      startLocal: "2025-11-12T20:00:00",
      endLocal: "2025-11-12T23:00:00",
      startUtc: "2025-11-12T23:00:00Z",
      endUtc: "2025-11-13T02:00:00Z",
    });
    expect(overrideTiming({ isAllDay: true, timezoneId: SP, startDate: "2025-11-12", endDate: "2025-11-12", startLocal: "2025-11-12T00:00:00" })).toEqual({
      isAllDay: true,
      timezoneId: SP,
      startDate: "2025-11-12",
      endDate: "2025-11-12",
    });
    expect(() => overrideTiming({ isAllDay: false, timezoneId: SP, startLocal: "2025-11-12T20:00:00", endLocal: "2025-11-12T19:00:00" })).toThrow(
      "Evento termina antes de começar",
    );
    expect(() => overrideTiming({ isAllDay: true, timezoneId: "Lua/Cratera" })).toThrow('Fuso horário desconhecido: "Lua/Cratera"');
  });

  it("sends a changed occurrence with only the texts given, and the notes to link as id and title", async () => {
    shell.on("db_set_event_override", () => ({})).on("db_list_notes", () => [{ id: "n", title: "Ata", snippet: "…", tags: [] }]);
    await changeOccurrence("ws", "s", "2025-11-11T20:00:00", { timing: { isAllDay: true, timezoneId: SP, startDate: "2025-11-12", endDate: "2025-11-12" }, location: "Porão" });
    expect(shell.callsOf("db_set_event_override")[0].payload).toEqual({
      originalStart: "2025-11-11T20:00:00",
      overrideType: "MODIFIED",
      timing: { isAllDay: true, timezoneId: SP, startDate: "2025-11-12", endDate: "2025-11-12" },
      location: "Porão",
    });
    expect(await listNotesToLink("ws")).toEqual([{ id: "n", title: "Ata" }]);
    expect(shell.callsOf("db_list_notes")[0]).toEqual({ workspaceId: "ws", notebookId: null, isFavorite: null, isTrashed: false });
  });
});
