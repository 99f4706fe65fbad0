import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { AppEvents, onAppEvent } from "../bridge/events";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { holidayDay, holidayScope, listedHolidays, savePreferences } from "./calendarSettings";
import type { HolidayYearDto } from "./types";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => shell.uninstall());

describe("savePreferences", () => {
  it("refuses a zone this computer does not know before any command", async () => {
    await expect(savePreferences({ timezoneId: "America/Atlantida" })).rejects.toThrow('Fuso horário desconhecido: "America/Atlantida"');
    expect(shell.calls).toEqual([]);
  });

  it("sends only the keys it was given and tells the views", async () => {
    shell.on("calendar_set_preferences", ({ preferences }) => ({ hiddenSpaceIds: [], personalSpaceId: null, ...(preferences as object) }));
    let told = 0;
    const stop = onAppEvent(AppEvents.calendarPrefsChanged, () => (told += 1));
    const stored = await savePreferences({ timezoneId: null, hiddenSpaceIds: ["s2"] });
    stop();
    expect(shell.callsOf("calendar_set_preferences")).toEqual([{ preferences: { timezoneId: null, hiddenSpaceIds: ["s2"] } }]);
    expect(stored.hiddenSpaceIds).toEqual(["s2"]);
    expect(told).toBe(1);
  });
});

describe("stored holidays", () => {
  const year: HolidayYearDto = {
    year: 2026,
    catalogVersion: "2026.1",
    fetchedAt: "2026-01-02T10:00:00Z",
    municipalVersion: "m1",
    holidays: [
      { ruleId: "br.confraternizacao", date: "2026-01-01", name: "Confraternização Universal", kind: "HOLIDAY", legalSource: "Lei", region: "BR" },
      { ruleId: "sp.revolucao", date: "2026-07-09", name: "Revolução Constitucionalista", kind: "HOLIDAY", legalSource: "Lei", region: "BR-SP" },
      { ruleId: "rj.sao-jorge", date: "2026-04-23", name: "São Jorge", kind: "HOLIDAY", legalSource: "Lei", region: "BR-RJ" },
      { ruleId: "campinas.aniversario", date: "2026-07-14", name: "Aniversário", kind: "HOLIDAY", legalSource: "Lei", region: "BR-SP-3509502" },
    ],
  };

  it("lists national ones and those of the chosen states and cities, with their scope", () => {
    const listed = listedHolidays(year, { regions: ["BR-SP"], cities: ["BR-SP-3509502"], disabledRuleIds: [], optionalAsHoliday: false });
    expect(listed.map((h) => [holidayDay(h.date), holidayScope(h.region)])).toEqual([
      ["qui., 01/01", "Nacional"],
      ["qui., 09/07", "SP"],
      ["ter., 14/07", "Municipal"],
    ]);
    expect(listedHolidays(undefined, { regions: ["BR-SP"], cities: [], disabledRuleIds: [], optionalAsHoliday: false })).toEqual([]);
  });
});
