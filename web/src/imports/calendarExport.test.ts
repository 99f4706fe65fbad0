import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { exportNotice, exportSpaceCalendar } from "./calendarExport";
import { readICalendar } from "./icalReader";
import { exportFileName } from "./icalWriter";
import type { EventDto } from "../calendar/types";

let shell: FakeShell | undefined;
afterEach(() => shell?.uninstall());

const calendar = { id: "cal-1", timezoneId: "America/Sao_Paulo" };

function day(id: string, date: string, status = "CONFIRMED"): EventDto {
  return { id, title: id, isAllDay: true, timezoneId: calendar.timezoneId, startDate: date, endDate: date, status, overrides: [] };
}

describe("calendar export", () => {
  it("lists the calendar, writes it and saves it under the space's name", async () => {
    shell = installFakeShell()
      .on("db_list_all_events", () => [day("a", "2025-03-10"), day("b", "2025-03-11", "CANCELLED")])
      .on("calendar_export_save", () => "/home/ana/Documentos/Mesa 2025-03-09.ics");
    const result = await exportSpaceCalendar("w1", calendar, "Mesa: quinta");
    expect(result).toEqual({ path: "/home/ana/Documentos/Mesa 2025-03-09.ics", exported: 1, skipped: 1 });
    expect(shell.callsOf("db_list_all_events")).toEqual([{ workspaceId: "w1", calendarId: "cal-1" }]);
    const [save] = shell.callsOf("calendar_export_save");
    expect(save.suggestedName).toBe(exportFileName("Mesa: quinta"));
    const plan = readICalendar(save.text as string, null, { defaultTimeZone: calendar.timezoneId });
    expect([plan.name, plan.items.map((i) => i.externalUid)]).toEqual(["Mesa: quinta", ["a@norvo.quorvelden"]]);
  });

  it("answers no path when the user cancels, and passes failures on", async () => {
    shell = installFakeShell().on("db_list_all_events", () => []).on("calendar_export_save", () => null);
    expect(await exportSpaceCalendar("w1", calendar, "Mesa")).toEqual({ path: null, exported: 0, skipped: 0 });
    shell.on("calendar_export_save", () => reject({ code: "STORAGE_ERROR", message: "Escolha uma pasta do computador." }));
    await expect(exportSpaceCalendar("w1", calendar, "Mesa")).rejects.toMatchObject({ message: "Escolha uma pasta do computador." });
  });

  it.each([
    [1497, 3, "1.497 eventos salvos em /d/M.ics. O arquivo abre no Google Agenda, no Outlook e no Calendário da Apple. 3 eventos cancelados ficaram de fora."],
    [0, 0, "0 eventos salvos em /d/M.ics. O arquivo abre no Google Agenda, no Outlook e no Calendário da Apple."],
    [1, 1, "1 evento salvo em /d/M.ics. O arquivo abre no Google Agenda, no Outlook e no Calendário da Apple. 1 evento cancelado ficou de fora."],
    [2, 1200, "2 eventos salvos em /d/M.ics. O arquivo abre no Google Agenda, no Outlook e no Calendário da Apple. 1.200 eventos cancelados ficaram de fora."],
  ])("tells of %i saved and %i left out", (exported, skipped, text) => {
    expect(exportNotice("/d/M.ics", exported, skipped)).toBe(text);
  });
});
