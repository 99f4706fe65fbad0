import { describe, expect, it, vi } from "vitest";
import {
  addDays,
  daysBetween,
  deviceTimeZone,
  effectiveTimeZone,
  formatInstant,
  formatLocal,
  instantToLocal,
  isKnownTimeZone,
  isValidDate,
  isValidLocal,
  localToInstant,
  offsetLabel,
  parseDate,
  parseInstant,
  parseLocal,
  requireKnownTimeZone,
  timeZoneOptions,
  todayIn,
  weekdayOf,
  zoneLabel,
  zoneOffsetAt,
  resolveWallClock,
  wallClockAt,
  wallClockOf,
} from "./time";
import { CalendarEngineError } from "../errors";

describe("text forms", () => {
  it.each([
    [parseDate, "2023-02-29", 'Data inexistente: "2023-02-29"'],
    [parseDate, "2025-04-31", 'Data inexistente: "2025-04-31"'],
    [parseDate, "2025-13-01", 'Data inexistente: "2025-13-01"'],
    [parseDate, "0999-01-01", 'Data com ano inválido: "0999-01-01"'],
    [parseDate, "2024-1-01", 'Data em formato inválido: "2024-1-01"'],
    [parseDate, "2024-01-01T00:00:00", 'Data em formato inválido: "2024-01-01T00:00:00"'],
    [parseLocal, "2024-05-10T24:00:00", 'Data e hora inexistente: "2024-05-10T24:00:00"'],
    [parseLocal, "2024-05-10T23:59:60", 'Data e hora inexistente: "2024-05-10T23:59:60"'],
    [parseLocal, "0999-05-10T10:00:00", 'Data e hora com ano inválido: "0999-05-10T10:00:00"'],
    [parseLocal, "2024-05-10 10:00:00", 'Data e hora em formato inválido: "2024-05-10 10:00:00"'],
    [parseInstant, "2024-05-10T10:00:00", 'Instante UTC em formato inválido: "2024-05-10T10:00:00"'],
    [parseInstant, "2024-02-30T10:00:00Z", 'Instante UTC inexistente: "2024-02-30T10:00:00Z"'],
    [parseInstant, "0999-05-10T10:00:00Z", 'Instante UTC com ano inválido: "0999-05-10T10:00:00Z"'],
  ])("%o refuses %s", (parse, text, message) => {
    expect(() => parse(text)).toThrow(new CalendarEngineError(message));
  });

  it("reads valid forms as wall-clock milliseconds and writes them back truncated to seconds", () => {
    expect(parseDate("2024-02-29")).toBe(Date.UTC(2024, 1, 29));
    expect(parseLocal("2024-06-01T20:05:09")).toBe(Date.UTC(2024, 5, 1, 20, 5, 9));
    expect(parseInstant("1000-01-01T00:00:00Z")).toBe(Date.UTC(1000, 0, 1));
    expect(formatLocal(Date.UTC(2024, 5, 1, 20, 5, 9, 999))).toBe("2024-06-01T20:05:09");
    expect(formatInstant(-1)).toBe("1969-12-31T23:59:59Z");
    expect([isValidDate("2024-02-29"), isValidDate("2023-02-29"), isValidDate(20240229), isValidLocal(null)]).toEqual([
      true,
      false,
      false,
      false,
    ]);
    const error = (() => {
      try {
        parseDate("x");
      } catch (e) {
        return e;
      }
    })();
    expect(error).toBeInstanceOf(CalendarEngineError);
    expect((error as Error).name).toBe("CalendarEngineError");
  });

  it("counts days across months, years and leap days", () => {
    expect(addDays("2024-12-31", 1)).toBe("2025-01-01");
    expect(addDays("2024-03-01", -1)).toBe("2024-02-29");
    expect(daysBetween("2024-03-01", "2024-02-28")).toBe(-2);
    expect(daysBetween("2024-01-01", "2025-01-01")).toBe(366);
    expect([weekdayOf("2025-05-04"), weekdayOf("2025-05-10")]).toEqual([0, 6]);
  });
});

describe("zones", () => {
  it.each([
    // São Paulo had summer time until 2019: a skipped midnight hour and a repeated 23:00 hour.
    ["America/Sao_Paulo", "2018-11-04T00:30:00", "2018-11-04T03:30:00Z", "GAP_SHIFTED"],
    ["America/Sao_Paulo", "2019-02-16T23:30:00", "2019-02-17T01:30:00Z", "AMBIGUOUS_EARLIER"],
    ["America/Sao_Paulo", "2024-06-01T20:00:00", "2024-06-01T23:00:00Z", "EXACT"],
    ["Europe/Lisbon", "2024-03-31T01:30:00", "2024-03-31T01:30:00Z", "GAP_SHIFTED"],
    ["Europe/Lisbon", "2024-10-27T01:30:00", "2024-10-27T00:30:00Z", "AMBIGUOUS_EARLIER"],
    ["Europe/Lisbon", "2024-10-27T02:00:00", "2024-10-27T02:00:00Z", "EXACT"],
    ["UTC", "2024-02-29T23:59:59", "2024-02-29T23:59:59Z", "EXACT"],
  ])("%s %s is %s (%s)", (zone, local, utc, resolution) => {
    expect(localToInstant(local, zone)).toEqual({ utc, resolution });
  });

  it("gives from the kept hourly offsets what a look-up of every time would give", () => {
    // Zones with summer time, a half-hour change, and a change of standard offset.
    for (const [zone, year] of [
      ["America/Sao_Paulo", 2018],
      ["Australia/Lord_Howe", 2024],
      ["America/Caracas", 2016],
    ] as const) {
      const from = Date.UTC(year, 0, 1);
      const times: number[] = [];
      for (let h = from; h < from + 366 * 86_400_000; h += 3_600_000) {
        // Every minute of an hour holding a change, else a few times an hour.
        const changes = zoneOffsetAt(h, zone) !== zoneOffsetAt(h + 3_600_000, zone);
        for (let t = h + 7000; t < h + 3_600_000; t += changes ? 60_000 : 29 * 60_000) times.push(t);
      }
      for (const t of times) {
        expect(wallClockOf(t, zone), `${zone} ${t}`).toBe(wallClockAt(t, zone));
        // The instant of a wall-clock time, found directly: the earliest of those showing it,
        // else (skipped by the clocks) the time read with the offset before the change.
        const n = wallClockAt(t, zone) + ((t / 60_000) % 2) * 30 * 60_000;
        const shown = [-1, 0, 1].map((h) => n - zoneOffsetAt(t + h * 3 * 3_600_000, zone)).filter((d) => wallClockAt(d, zone) === n);
        const expected = shown.length > 0 ? Math.min(...shown) : n - zoneOffsetAt(n - 86_400_000, zone);
        expect(resolveWallClock(n, zone).ms, `${zone} ${n}`).toBe(expected);
      }
    }
  });

  it("reads instants back as wall clocks, midnight as hour 0, and whole-second offsets", () => {
    expect(instantToLocal("2024-06-01T03:00:00Z", "America/Sao_Paulo")).toBe("2024-06-01T00:00:00");
    expect(instantToLocal("2018-11-04T03:30:00Z", "America/Sao_Paulo")).toBe("2018-11-04T01:30:00");
    expect(instantToLocal("2024-12-31T23:30:00Z", "Asia/Tokyo")).toBe("2025-01-01T08:30:00");
    expect(zoneOffsetAt(Date.UTC(2024, 0, 1, 0, 0, 0, 750), "Asia/Kolkata")).toBe(5.5 * 3_600_000);
    expect(todayIn("America/Sao_Paulo", Date.UTC(2024, 0, 1, 2, 59, 59))).toBe("2023-12-31");
    expect(todayIn("America/Sao_Paulo", new Date(Date.UTC(2024, 0, 1, 3)))).toBe("2024-01-01");
  });

  it.each([
    ["UTC", true],
    ["America/Sao_Paulo", true],
    ["Etc/GMT+3", true],
    ["+03:00", false],
    ["-0300", false],
    ["+0300", false],
    ["", false],
    [`America/${"X".repeat(56)}`, false],
    ["Mars/Olympus_Mons", false],
    ["America/Sao Paulo", false],
    [42, false],
    [null, false],
  ])("%s known: %s", (zone, known) => {
    expect(isKnownTimeZone(zone)).toBe(known);
    if (!known && typeof zone === "string") {
      expect(() => requireKnownTimeZone(zone)).toThrow(new CalendarEngineError(`Fuso horário desconhecido: "${zone}"`));
    }
  });

  it("refuses an unknown zone in every checked conversion", () => {
    expect(() => localToInstant("2024-01-01T00:00:00", "Mars/Base")).toThrow('Fuso horário desconhecido: "Mars/Base"');
    expect(() => instantToLocal("2024-01-01T00:00:00Z", "Mars/Base")).toThrow(CalendarEngineError);
    expect(() => zoneOffsetAt(0, "Mars/Base")).toThrow(CalendarEngineError);
  });

  it("writes offsets with the minus sign U+2212 and rounds them to minutes", () => {
    const june2024 = Date.UTC(2024, 5, 1);
    expect(offsetLabel("America/Sao_Paulo", june2024)).toBe("UTC\u221203:00");
    expect(offsetLabel("Asia/Kolkata", june2024)).toBe("UTC+05:30");
    expect(offsetLabel("UTC", june2024)).toBe("UTC+00:00");
    expect(offsetLabel("America/St_Johns", Date.UTC(2024, 0, 1))).toBe("UTC\u221203:30");
  });

  it("labels zones shortly", () => {
    expect(zoneLabel("America/Sao_Paulo")).toBe("São Paulo e Brasília");
    expect(zoneLabel("America/Noronha")).toBe("Fernando de Noronha");
    expect(zoneLabel("America/New_York")).toBe("Nova York");
    expect(zoneLabel("Asia/Kathmandu")).toBe("Kathmandu");
    expect(zoneLabel("America/Argentina/Buenos_Aires")).toBe("Buenos Aires");
    expect(zoneLabel("UTC")).toBe("UTC");
  });

  it("lists Brazil's zones first in their order, then the others by name", () => {
    const june2024 = Date.UTC(2024, 5, 1);
    const options = timeZoneOptions(june2024);
    const brasil = options.filter((o) => o.group === "Brasil");
    expect(brasil[0]).toEqual({
      id: "America/Sao_Paulo",
      label: "São Paulo e Brasília (Sul, Sudeste, GO, DF) · UTC\u221203:00",
      group: "Brasil",
    });
    expect(brasil.map((o) => o.id).slice(-2)).toEqual(["America/Eirunepe", "America/Noronha"]);
    expect(options.findIndex((o) => o.group === "Outros")).toBe(brasil.length);
    const others = options.filter((o) => o.group === "Outros").map((o) => o.id);
    expect(others).toEqual([...others].sort());
    expect(others).not.toContain("America/Manaus");
    expect(options.find((o) => o.id === "America/New_York")?.label).toBe("Nova York (America/New York) · UTC\u221204:00");
    expect(options.find((o) => o.id === "Asia/Kabul")?.label).toBe("Asia/Kabul · UTC+04:30");
  });

  it("falls back to a short list when the platform cannot list its zones", () => {
    vi.spyOn(Intl, "supportedValuesOf").mockImplementation(() => {
      throw new RangeError("no");
    });
    const others = timeZoneOptions(Date.UTC(2024, 5, 1))
      .filter((o) => o.group === "Outros")
      .map((o) => o.id);
    expect(others).toEqual(["America/Los_Angeles", "America/New_York", "Asia/Tokyo", "Europe/Lisbon", "Europe/London", "Europe/Paris", "UTC"]);
  });

  it("shows the chosen zone as given, or the device zone with a warning when this computer does not know it", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    // An old alias stays as written even where the database reports the new name.
    expect(effectiveTimeZone({ timezoneId: "Asia/Calcutta" })).toBe("Asia/Calcutta");
    expect(effectiveTimeZone({ timezoneId: null })).toBe(deviceTimeZone());
    expect(effectiveTimeZone(null)).toBe(deviceTimeZone());
    expect(warn).not.toHaveBeenCalled();
    expect(effectiveTimeZone({ timezoneId: "Mars/Base" })).toBe(deviceTimeZone());
    expect(warn).toHaveBeenCalledWith("Fuso escolhido desconhecido neste computador (Mars/Base); usando o do sistema.");
  });
});
