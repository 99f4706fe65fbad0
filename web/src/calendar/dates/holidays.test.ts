import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppEvents, onAppEvent } from "../../bridge/events";
import { installFakeShell, reject, type FakeShell } from "../../testing/fakeShell";
import { CalendarEngineError } from "../errors";
import {
  HolidayCalendar,
  easterSunday,
  foldAccents,
  holidayCalendarFor,
  loadHolidayCalendar,
  nationalHolidays,
  resetHolidayRefreshes,
  searchHolidays,
} from "./holidays";
import { expandEvent } from "./occurrences";
import { localToInstant } from "./time";
import type { EventDto, HolidayDto, HolidaySettingsDto, HolidayYearDto } from "../types";

const SP = "America/Sao_Paulo";
const NO_SETTINGS: HolidaySettingsDto = { regions: [], optionalAsHoliday: false, disabledRuleIds: [], cities: [] };

function datesOf(year: number, ruleId: string): string[] {
  return nationalHolidays(year)
    .filter((h) => h.ruleId === ruleId)
    .map((h) => h.date);
}

describe("national holidays", () => {
  it.each([
    [2024, "2024-03-31", ["2024-02-12", "2024-02-13"], "2024-03-29", "2024-05-30"],
    [2025, "2025-04-20", ["2025-03-03", "2025-03-04"], "2025-04-18", "2025-06-19"],
  ])("%i: Easter %s, Carnaval %o, Paixão %s, Corpus Christi %s", (year, easter, carnaval, paixao, corpus) => {
    expect(easterSunday(year)).toBe(easter);
    expect(datesOf(year, "br.carnaval")).toEqual(carnaval);
    expect(datesOf(year, "br.paixao")).toEqual([paixao]);
    expect(datesOf(year, "br.corpus-christi")).toEqual([corpus]);
  });

  it("adds Aparecida from 1980 and Consciência Negra from 2024", () => {
    expect(datesOf(1979, "br.aparecida")).toEqual([]);
    expect(datesOf(1980, "br.aparecida")).toEqual(["1980-10-12"]);
    expect(datesOf(2023, "br.consciencia-negra")).toEqual([]);
    expect(nationalHolidays(2024).find((h) => h.ruleId === "br.consciencia-negra")).toEqual({
      ruleId: "br.consciencia-negra",
      date: "2024-11-20",
      name: "Dia Nacional de Zumbi e da Consciência Negra",
      kind: "HOLIDAY",
      legalSource: "Lei 14.759/2023",
      region: "BR",
    });
  });

  it("sorts by date, the fixed rules before the movable ones on a shared day", () => {
    // Easter 2000 was on 23 April, so Good Friday fell on Tiradentes.
    const list = nationalHolidays(2000);
    expect(list.filter((h) => h.date === "2000-04-21").map((h) => h.ruleId)).toEqual(["br.tiradentes", "br.paixao"]);
    expect(list.map((h) => h.date)).toEqual([...list.map((h) => h.date)].sort());
    expect(list[0].ruleId).toBe("br.confraternizacao");
  });

  it.each([1949, 2201])("refuses the year %i", (year) => {
    expect(() => nationalHolidays(year)).toThrow(new CalendarEngineError(`Ano fora do intervalo dos feriados: ${year}`));
  });
});

function holiday(date: string, name: string, region = "BR", kind = "HOLIDAY", ruleId = `x.${date}`): HolidayDto {
  return { ruleId, date, name, kind, legalSource: "", region };
}

function storedYear(year: number, holidays: HolidayDto[], extra: Partial<HolidayYearDto> = {}): HolidayYearDto {
  return { year, catalogVersion: "v1", fetchedAt: new Date().toISOString(), holidays, municipalVersion: "m1", ...extra };
}

describe("the holiday calendar", () => {
  it("counts optional days only with optionalAsHoliday", () => {
    const plain = HolidayCalendar.computedOnly();
    expect(plain.entriesOn("2025-03-04").map((h) => h.name)).toEqual(["Carnaval"]);
    expect([plain.isHoliday("2025-03-04"), plain.isBusinessDay("2025-03-04")]).toEqual([false, true]);
    const generous = HolidayCalendar.computedOnly({ regions: [], disabledRuleIds: [], optionalAsHoliday: true });
    expect([generous.isHoliday("2025-03-04"), generous.nextBusinessDay("2025-03-03")]).toEqual([true, "2025-03-05"]);
  });

  it("ignores a disabled rule everywhere", () => {
    const calendar = HolidayCalendar.computedOnly({ regions: [], disabledRuleIds: ["br.finados"], optionalAsHoliday: false });
    expect(calendar.entriesOn("2026-11-02")).toEqual([]);
    expect(calendar.isBusinessDay("2026-11-02")).toBe(true);
  });

  it("lets a catalog year replace the computed one, keeping only the chosen regions and cities", () => {
    const catalog2025 = [
      holiday("2025-01-01", "Confraternização Universal"),
      holiday("2025-01-25", "Aniversário de São Paulo", "BR-SP-3550308"),
      holiday("2025-04-23", "São Jorge", "BR-RJ"),
      holiday("2025-07-09", "Revolução Constitucionalista", "BR-SP"),
    ];
    const calendar = holidayCalendarFor([storedYear(2025, catalog2025)], { ...NO_SETTINGS, regions: ["BR-SP"], cities: ["BR-SP-3550308"] });
    expect(calendar.isHoliday("2025-07-09")).toBe(true);
    expect(calendar.isHoliday("2025-01-25")).toBe(true);
    expect(calendar.isHoliday("2025-04-23")).toBe(false);
    // The catalog of 2025 lacks Christmas; 2026 has no catalog and is computed.
    expect(calendar.isHoliday("2025-12-25")).toBe(false);
    expect(calendar.isHoliday("2026-12-25")).toBe(true);
    expect(calendar.isHoliday("2026-07-09")).toBe(false);
  });

  it.each(["SP", "BR-sp", "BR-SP-355030", "BR-SP-3550308-1", "BR "])("refuses the region %s", (region) => {
    expect(() => holidayCalendarFor([], { ...NO_SETTINGS, regions: [region] })).toThrow(
      new CalendarEngineError(`Região inválida: "${region}"`),
    );
  });

  it("walks to the neighbouring business day and gives up after a year", () => {
    const calendar = HolidayCalendar.computedOnly();
    // Friday 2025-04-18 is Good Friday; Monday 2025-04-21 is Tiradentes.
    expect(calendar.nextBusinessDay("2025-04-17")).toBe("2025-04-22");
    expect(calendar.previousBusinessDay("2025-04-22")).toBe("2025-04-17");
    const everyDay = new Map<number, HolidayDto[]>();
    for (const year of [2025, 2026]) {
      const days: HolidayDto[] = [];
      for (let t = Date.UTC(year, 0, 1); new Date(t).getUTCFullYear() === year; t += 86_400_000) {
        days.push(holiday(new Date(t).toISOString().slice(0, 10), "Folga"));
      }
      everyDay.set(year, days);
    }
    expect(() => new HolidayCalendar(everyDay).nextBusinessDay("2025-06-01")).toThrow(
      new CalendarEngineError("Nenhum dia útil num ano a partir de 2025-06-01"),
    );
  });
});

describe("holiday policies", () => {
  // Thursdays at 19:00; Thursday 2025-11-20 is a national holiday, the days around it are not.
  function thursdays(policy: string | null): EventDto {
    const startUtc = localToInstant("2025-11-06T19:00:00", SP).utc;
    return {
      id: "q",
      isAllDay: false,
      timezoneId: SP,
      startLocal: "2025-11-06T19:00:00",
      endLocal: "2025-11-06T22:00:00",
      startUtc,
      endUtc: new Date(Date.parse(startUtc) + 3 * 3_600_000).toISOString().replace(".000", ""),
      rrule: "FREQ=WEEKLY;BYDAY=TH",
      holidayPolicy: policy,
    };
  }
  const holidays = HolidayCalendar.computedOnly();
  const ofTheHoliday = (policy: string | null, calendarPolicy: string | null = null) =>
    expandEvent(thursdays(policy), {
      from: "2025-11-19",
      to: "2025-11-22",
      viewerTimeZone: SP,
      holidays,
      calendarHolidayPolicy: calendarPolicy,
    }).find((o) => o.occurrenceId === "2025-11-20T19:00:00");

  it.each([
    ["IGNORE", { status: "ACTIVE", holidays: [], startLocal: "2025-11-20T19:00:00" }],
    ["NON_WORKING", { status: "SKIPPED_HOLIDAY", needsHolidayOverride: false, startLocal: "2025-11-20T19:00:00" }],
    ["CANCEL_OCCURRENCE", { status: "CANCELLED", needsHolidayOverride: true }],
    ["ASK", { status: "HOLIDAY_DECISION_PENDING" }],
    ["MOVE_BEFORE", { status: "ACTIVE", movedByHoliday: "BEFORE", startLocal: "2025-11-19T19:00:00", endLocal: "2025-11-19T22:00:00", startUtc: "2025-11-19T22:00:00Z", endUtc: "2025-11-20T01:00:00Z" }],
    ["MOVE_AFTER", { status: "ACTIVE", movedByHoliday: "AFTER", startLocal: "2025-11-21T19:00:00", startUtc: "2025-11-21T22:00:00Z" }],
  ])("%s", (policy, expected) => {
    const o = ofTheHoliday(policy);
    expect(o).toMatchObject({ occurrenceId: "2025-11-20T19:00:00", ...expected });
    if (policy !== "IGNORE") expect(o?.holidays.map((h) => h.ruleId)).toEqual(["br.consciencia-negra"]);
  });

  it("takes the calendar's policy when the event has none, and none without a holiday calendar", () => {
    expect(ofTheHoliday(null, "NON_WORKING")?.status).toBe("SKIPPED_HOLIDAY");
    expect(ofTheHoliday("IGNORE", "NON_WORKING")?.status).toBe("ACTIVE");
    const withoutHolidays = expandEvent(thursdays("NON_WORKING"), { from: "2025-11-20", to: "2025-11-20", viewerTimeZone: SP });
    expect(withoutHolidays.map((o) => o.status)).toEqual(["ACTIVE"]);
  });

  it("moves an all-day last-business-day series before a holiday, keeping its length", () => {
    // The last weekday of October 2025 is Friday the 31st; with the 31st a holiday it moves to the 30th.
    const catalog = new Map([[2025, [...nationalHolidays(2025), holiday("2025-10-31", "Dia do Servidor")]]]);
    const event: EventDto = {
      id: "m",
      isAllDay: true,
      timezoneId: SP,
      startDate: "2025-01-31",
      endDate: "2025-02-01",
      rrule: "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
      holidayPolicy: "MOVE_BEFORE",
    };
    const october = expandEvent(event, { from: "2025-10-01", to: "2025-10-31", viewerTimeZone: SP, holidays: new HolidayCalendar(catalog) });
    expect(october.map((o) => o.occurrenceId)).toEqual(["2025-09-30", "2025-10-31"]);
    expect(october[1]).toMatchObject({ occurrenceId: "2025-10-31", startDate: "2025-10-30", endDate: "2025-10-31", movedByHoliday: "BEFORE" });
  });

  it("lets a Carnaval Tuesday trigger the policy only when optional days count", () => {
    const tuesdays: EventDto = { id: "t", isAllDay: true, timezoneId: SP, startDate: "2025-03-04", endDate: "2025-03-04", rrule: "FREQ=WEEKLY", holidayPolicy: "NON_WORKING" };
    const req = { from: "2025-03-04", to: "2025-03-04", viewerTimeZone: SP };
    expect(expandEvent(tuesdays, { ...req, holidays: HolidayCalendar.computedOnly() })[0].status).toBe("ACTIVE");
    const generous = HolidayCalendar.computedOnly({ regions: [], disabledRuleIds: [], optionalAsHoliday: true });
    expect(expandEvent(tuesdays, { ...req, holidays: generous })[0].status).toBe("SKIPPED_HOLIDAY");
  });
});

describe("loading and refreshing holidays", () => {
  let shell: FakeShell;
  beforeEach(() => {
    resetHolidayRefreshes();
    shell = installFakeShell();
  });
  afterEach(() => shell.uninstall());

  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it("refreshes, once per load of the page, the years missing, older than a week or without municipal data", async () => {
    const old = new Date(Date.now() - 169 * 3_600_000).toISOString();
    const recent = new Date(Date.now() - 167 * 3_600_000).toISOString();
    shell
      .on("holidays_get_settings", () => ({ ...NO_SETTINGS, regions: ["BR-SP"] }))
      .on("holidays_list", () => [
        storedYear(2024, nationalHolidays(2024), { fetchedAt: old }),
        storedYear(2025, [holiday("2025-07-09", "Revolução Constitucionalista", "BR-SP")], { fetchedAt: recent }),
        storedYear(2026, nationalHolidays(2026), { municipalVersion: null }),
      ])
      .on("holidays_refresh", () => ({ catalogVersion: "v2", updatedYears: [2027], unchangedYears: [], missingYears: [], fetchedAt: recent }));
    const changed = vi.fn();
    const stop = onAppEvent(AppEvents.holidaysChanged, changed);

    const calendar = await loadHolidayCalendar([2024, 2025, 2026, 2027]);
    expect(calendar.isHoliday("2025-07-09")).toBe(true);
    expect(shell.callsOf("holidays_list")).toEqual([{ years: [2024, 2025, 2026, 2027] }]);
    expect(shell.callsOf("holidays_refresh")).toEqual([{ years: [2024, 2026, 2027] }]);
    await settle();
    expect(changed).toHaveBeenCalledTimes(1);

    await loadHolidayCalendar([2024, 2025, 2026, 2027, 2028]);
    expect(shell.callsOf("holidays_refresh")).toEqual([{ years: [2024, 2026, 2027] }, { years: [2028] }]);
    stop();
  });

  it("stays quiet when nothing changed and only warns when the refresh fails", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    shell
      .on("holidays_get_settings", () => NO_SETTINGS)
      .on("holidays_list", () => [])
      .on("holidays_refresh", (args) =>
        (args.years as number[])[0] === 2030
          ? { catalogVersion: "v1", updatedYears: [], unchangedYears: [2030], missingYears: [], fetchedAt: "" }
          : reject({ code: "STORAGE_ERROR", message: "Sem internet agora." }),
      );
    const changed = vi.fn();
    const stop = onAppEvent(AppEvents.holidaysChanged, changed);
    await loadHolidayCalendar([2030]);
    const calendar = await loadHolidayCalendar([2031]);
    await settle();
    expect(changed).not.toHaveBeenCalled();
    expect(warn).toHaveBeenCalledWith("Feriados não atualizados agora:", "Sem internet agora.");
    expect(calendar.isHoliday("2031-12-25")).toBe(true);
    stop();
  });

  it("finds holidays by name without accents, from a day on", async () => {
    shell.on("holidays_get_settings", () => NO_SETTINGS).on("holidays_list", () => []);
    expect((await searchHolidays("  consciencia ", "2025-06-01")).map((h) => h.date)).toEqual(["2025-11-20"]);
    expect((await searchHolidays("CARNAVAL", "2025-03-04", 2)).map((h) => h.date)).toEqual(["2025-03-04", "2026-02-16"]);
    expect(shell.callsOf("holidays_list")).toEqual([{ years: [2025, 2026] }, { years: [2025, 2026] }]);
    expect(await searchHolidays("  ", "2025-06-01")).toEqual([]);
    expect(shell.callsOf("holidays_list")).toHaveLength(2);
    expect(foldAccents("Paixão de Cristo")).toBe("paixao de cristo");
  });
});
