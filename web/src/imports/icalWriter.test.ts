import { describe, expect, it } from "vitest";
import { readICalendar } from "./icalReader";
import { escapeText, exportFileName, foldLine, timeZoneBlock, writeICalendar } from "./icalWriter";
import { localToInstant } from "../calendar/dates/time";
import type { EventDto, EventOverrideDto } from "../calendar/types";

const NOW = Date.UTC(2025, 5, 1, 12, 30, 45, 500);
const SP = "America/Sao_Paulo";

function timed(id: string, startLocal: string, endLocal: string, zone = SP, extra: Partial<EventDto> = {}): EventDto {
  return {
    id,
    title: `Evento ${id}`,
    description: "",
    location: "",
    isAllDay: false,
    timezoneId: zone,
    startLocal,
    endLocal,
    startUtc: localToInstant(startLocal, zone).utc,
    endUtc: localToInstant(endLocal, zone).utc,
    rrule: null,
    status: "CONFIRMED",
    availability: "BUSY",
    createdAt: "2025-01-10T12:00:00.123Z",
    updatedAt: "2025-01-11T08:30:00-03:00",
    overrides: [],
    ...extra,
  };
}

function allDay(id: string, startDate: string, endDate: string, extra: Partial<EventDto> = {}): EventDto {
  return { ...timed(id, "2025-01-01T00:00:00", "2025-01-01T00:00:00"), startLocal: null, endLocal: null, startUtc: null, endUtc: null, isAllDay: true, startDate, endDate, ...extra };
}

function write(events: EventDto[], timezoneId = SP) {
  return writeICalendar(events, { calendarName: "Mesa de quinta", timezoneId, now: NOW });
}

/** The physical lines of a text, which must end with CRLF. */
function linesOf(text: string): string[] {
  expect(text.endsWith("\r\n")).toBe(true);
  return text.slice(0, -2).split("\r\n");
}

function blocks(text: string, name: string): string[][] {
  const out: string[][] = [];
  let current: string[] | null = null;
  for (const line of linesOf(text)) {
    if (line === `BEGIN:${name}`) current = [];
    else if (line === `END:${name}` && current) {
      out.push(current);
      current = null;
    } else current?.push(line);
  }
  return out;
}

describe("writing events", () => {
  it("writes the header, one all-day event with its exclusive end, and the counts", () => {
    const { text, exported, skipped } = write([allDay("a1", "2025-03-10", "2025-03-10")]);
    expect(linesOf(text)).toEqual([
      "BEGIN:VCALENDAR",
      "VERSION:2.0",
      "PRODID:-//Quorvelden//Norvo//PT",
      "CALSCALE:GREGORIAN",
      "METHOD:PUBLISH",
      "X-WR-CALNAME:Mesa de quinta",
      "X-WR-TIMEZONE:America/Sao_Paulo",
      "BEGIN:VEVENT",
      "UID:a1@norvo.quorvelden",
      "DTSTART;VALUE=DATE:20250310",
      "DTEND;VALUE=DATE:20250311",
      "SUMMARY:Evento a1",
      "DTSTAMP:20250601T123045Z",
      "CREATED:20250110T120000Z",
      "LAST-MODIFIED:20250111T113000Z",
      "STATUS:CONFIRMED",
      "TRANSP:OPAQUE",
      "END:VEVENT",
      "END:VCALENDAR",
    ]);
    expect([exported, skipped]).toEqual([1, 0]);
  });

  it("writes a timed single event in UTC even in a known zone, with no zone block", () => {
    const { text } = write([timed("t1", "2025-03-10T20:00:00", "2025-03-10T23:00:00", SP, { status: "TENTATIVE", availability: "FREE", location: "Loja", description: "Trazer dados" })]);
    expect(blocks(text, "VEVENT")[0]).toEqual([
      "UID:t1@norvo.quorvelden",
      "DTSTART:20250310T230000Z",
      "DTEND:20250311T020000Z",
      "SUMMARY:Evento t1",
      "DESCRIPTION:Trazer dados",
      "LOCATION:Loja",
      "DTSTAMP:20250601T123045Z",
      "CREATED:20250110T120000Z",
      "LAST-MODIFIED:20250111T113000Z",
      "STATUS:TENTATIVE",
      "TRANSP:TRANSPARENT",
    ]);
    expect(text).not.toContain("VTIMEZONE");
  });

  it("writes a series once, with its rule, EXDATEs and changed dates under the same UID", () => {
    const overrides: EventOverrideDto[] = [
      { originalStart: "2025-03-11T20:00:00", overrideType: "CANCELLED" },
      {
        originalStart: "2025-03-18T20:00:00",
        overrideType: "MODIFIED",
        startLocal: "2025-03-19T20:00:00",
        endLocal: "2025-03-19T23:00:00",
        title: "Na quarta",
        location: "Outra loja",
      },
      { originalStart: "2025-03-25T20:00:00", overrideType: "MODIFIED", title: "Sem horário" },
    ];
    const series = timed("s1", "2025-03-04T20:00:00", "2025-03-04T23:00:00", SP, { rrule: "RRULE:FREQ=WEEKLY;BYDAY=TU", overrides, description: "Campanha" });
    const { text, exported, skipped } = write([series]);
    const events = blocks(text, "VEVENT");
    expect(events).toHaveLength(2);
    expect(events[0].slice(0, 5)).toEqual([
      "UID:s1@norvo.quorvelden",
      "DTSTART;TZID=America/Sao_Paulo:20250304T200000",
      "DTEND;TZID=America/Sao_Paulo:20250304T230000",
      "RRULE:FREQ=WEEKLY;BYDAY=TU",
      "EXDATE;TZID=America/Sao_Paulo:20250311T200000",
    ]);
    expect(events[1].slice(0, 7)).toEqual([
      "UID:s1@norvo.quorvelden",
      "RECURRENCE-ID;TZID=America/Sao_Paulo:20250318T200000",
      "DTSTART;TZID=America/Sao_Paulo:20250319T200000",
      "DTEND;TZID=America/Sao_Paulo:20250319T230000",
      "SUMMARY:Na quarta",
      "DESCRIPTION:Campanha",
      "LOCATION:Outra loja",
    ]);
    expect([exported, skipped]).toEqual([1, 0]);
  });

  it("writes a series in an unknown zone in UTC, with its dates as plain local times", () => {
    const series: EventDto = {
      ...timed("u1", "2025-03-04T20:00:00", "2025-03-04T23:00:00"),
      timezoneId: "Mars/Olympus",
      rrule: "FREQ=WEEKLY",
      overrides: [
        { originalStart: "2025-03-11T20:00:00", overrideType: "CANCELLED" },
        { originalStart: "2025-03-18T20:00:00", overrideType: "MODIFIED", startUtc: "2025-03-19T23:00:00Z", endUtc: "2025-03-20T02:00:00Z" },
      ],
    };
    const { text } = write([series]);
    expect(text).not.toContain("VTIMEZONE");
    expect(text).toContain("\r\nDTSTART:20250304T230000Z\r\n");
    expect(text).toContain("\r\nEXDATE:20250311T200000\r\n");
    expect(text).toContain("\r\nRECURRENCE-ID:20250318T200000\r\nDTSTART:20250319T230000Z\r\n");
  });

  it.each<[string, EventDto]>([
    ["a cancelled event", timed("c", "2025-03-10T20:00:00", "2025-03-10T21:00:00", SP, { status: "CANCELLED" })],
    ["an all-day event without its end", allDay("d", "2025-03-10", "")],
    ["an all-day event on a day that does not exist", allDay("d", "2025-02-30", "2025-02-30")],
    ["a timed event without instants", { ...timed("e", "2025-03-10T20:00:00", "2025-03-10T21:00:00"), startUtc: null }],
    ["a timed event with an unreadable instant", { ...timed("e", "2025-03-10T20:00:00", "2025-03-10T21:00:00"), endUtc: "amanhã" }],
  ])("skips %s without raising", (_label, event) => {
    const { text, exported, skipped } = write([event, allDay("ok", "2025-03-10", "2025-03-10")]);
    expect([exported, skipped]).toEqual([1, 1]);
    expect(blocks(text, "VEVENT")).toHaveLength(1);
  });

  it("writes record times in UTC, whole seconds, and the epoch when they cannot be read", () => {
    const { text } = write([allDay("r", "2025-03-10", "2025-03-10", { createdAt: "2025-01-10T12:00:00.999+02:00", updatedAt: "ontem" })]);
    expect(text).toContain("\r\nCREATED:20250110T100000Z\r\nLAST-MODIFIED:19700101T000000Z\r\n");
  });

  it("leaves out the calendar's zone when this computer does not know it", () => {
    expect(write([], "Mars/Olympus").text).not.toContain("X-WR-TIMEZONE");
  });
});

describe("zone blocks", () => {
  it("gives a São Paulo series begun in 2024 one block from 2023 to 2035 with only its standard offset", () => {
    const { text } = write([timed("s", "2024-05-07T20:00:00", "2024-05-07T23:00:00", SP, { rrule: "FREQ=WEEKLY" })]);
    expect(blocks(text, "VTIMEZONE")).toEqual([
      ["TZID:America/Sao_Paulo", "BEGIN:STANDARD", "DTSTART:19700101T000000", "TZOFFSETFROM:-0300", "TZOFFSETTO:-0300", "END:STANDARD"],
    ]);
    expect(timeZoneBlock(SP, 2023, 2035)).toEqual(["BEGIN:VTIMEZONE", ...blocks(text, "VTIMEZONE")[0], "END:VTIMEZONE"]);
    // Before 2019 the zone still changed its clocks.
    expect(timeZoneBlock(SP, 2018, 2018).filter((l) => l.startsWith("DTSTART"))).toEqual(["DTSTART:19700101T000000", "DTSTART:20180218T000000", "DTSTART:20181104T000000"]);
  });

  it("lists Lisbon's changes one by one: summer time at 01:00 in March, back at 02:00 in October", () => {
    const block = timeZoneBlock("Europe/Lisbon", 2024, 2025);
    expect(block.slice(2)).toEqual([
      "BEGIN:STANDARD",
      "DTSTART:19700101T000000",
      "TZOFFSETFROM:+0000",
      "TZOFFSETTO:+0000",
      "END:STANDARD",
      ...[
        ["20240331T010000", "20241027T020000"],
        ["20250330T010000", "20251026T020000"],
      ].flatMap(([spring, autumn]) => [
        "BEGIN:DAYLIGHT",
        `DTSTART:${spring}`,
        "TZOFFSETFROM:+0000",
        "TZOFFSETTO:+0100",
        "END:DAYLIGHT",
        "BEGIN:STANDARD",
        `DTSTART:${autumn}`,
        "TZOFFSETFROM:+0100",
        "TZOFFSETTO:+0000",
        "END:STANDARD",
      ]),
      "END:VTIMEZONE",
    ]);
  });

  it("writes half-hour offsets and one block per zone, widened by every series in it", () => {
    const { text } = write([
      timed("k1", "2020-01-06T10:00:00", "2020-01-06T11:00:00", "Asia/Kolkata", { rrule: "FREQ=DAILY" }),
      timed("l1", "2024-01-06T10:00:00", "2024-01-06T11:00:00", "Europe/Lisbon", { rrule: "FREQ=DAILY" }),
      timed("k2", "2030-01-06T10:00:00", "2030-01-06T11:00:00", "Asia/Kolkata", { rrule: "FREQ=DAILY" }),
    ]);
    const zones = blocks(text, "VTIMEZONE");
    expect(zones.map((z) => z[0])).toEqual(["TZID:Asia/Kolkata", "TZID:Europe/Lisbon"]);
    expect(zones[0]).toContain("TZOFFSETTO:+0530");
    // Lisbon from 2023 to 2035: two changes a year.
    expect(zones[1].filter((l) => l === "BEGIN:DAYLIGHT")).toHaveLength(13);
    expect(text.indexOf("BEGIN:VTIMEZONE")).toBeLessThan(text.indexOf("BEGIN:VEVENT"));
  });
});

describe("text", () => {
  it.each([
    ["Sessão 12; mesa A, sala 3", "Sessão 12\\; mesa A\\, sala 3"],
    ["C:\\mapas", "C:\\\\mapas"],
    ["a\r\nb\rc\nd", "a\\nb\\nc\\nd"],
    ["sem nada: igual", "sem nada: igual"],
  ])("escapes %j", (text, escaped) => {
    expect(escapeText(text)).toBe(escaped);
  });

  it("folds at 75 octets without splitting a character, and the reader joins the pieces back", () => {
    const description = "Preparação: ação, emoção e 🎲 dados — ".repeat(6).slice(0, 200);
    const line = `DESCRIPTION:${escapeText(description)}`;
    const folded = foldLine(line);
    const physical = folded.split("\r\n");
    expect(physical.length).toBeGreaterThan(3);
    for (const [i, p] of physical.entries()) {
      expect(new TextEncoder().encode(p).length).toBeLessThanOrEqual(75);
      expect(p.startsWith(" ")).toBe(i > 0);
      expect(p.startsWith("  ")).toBe(false);
      expect(/[\uD800-\uDBFF]$/.test(p)).toBe(false);
    }
    expect(physical.map((p, i) => (i === 0 ? p : p.slice(1))).join("")).toBe(line);
    expect(foldLine("x".repeat(75))).toBe("x".repeat(75));
    expect(foldLine("x".repeat(76))).toBe(`${"x".repeat(75)}\r\n x`);
    expect(foldLine("ç".repeat(38))).toBe(`${"ç".repeat(37)}\r\n ç`);
  });

  it.each([
    ['Mesa: "Quinta" <A>', new Date(2025, 2, 9), "Mesa Quinta A 2025-03-09.ics"],
    ["a/b\\c|d?e*f\u0001g\tfim", new Date(2025, 11, 31, 23, 59), "a b c d e f g fim 2025-12-31.ics"],
    ["   ", new Date(2025, 0, 5), "Calendário 2025-01-05.ics"],
    ["x".repeat(90), new Date(2025, 0, 5), `${"x".repeat(80)} 2025-01-05.ics`],
  ])("names the file of %j", (name, date, fileName) => {
    expect(exportFileName(name, date)).toBe(fileName);
  });
});

describe("round trip", () => {
  it("gives the reader back the same events", () => {
    const events: EventDto[] = [
      timed("s", "2025-03-04T20:00:00", "2025-03-04T23:00:00", SP, {
        title: "Mesa; de terça, com \\ barra",
        description: "Linha 1\nLinha 2",
        rrule: "FREQ=WEEKLY;BYDAY=TU;COUNT=8",
        overrides: [
          { originalStart: "2025-03-11T20:00:00", overrideType: "CANCELLED" },
          { originalStart: "2025-03-18T20:00:00", overrideType: "MODIFIED", startLocal: "2025-03-19T20:00:00", endLocal: "2025-03-19T22:00:00", title: "Na quarta" },
        ],
      }),
      allDay("d", "2025-04-21", "2025-04-22", { title: "Feriado prolongado", availability: "FREE" }),
      timed("l", "2025-06-10T09:00:00", "2025-06-10T10:00:00", "Europe/Lisbon", { status: "TENTATIVE", location: "Lisboa" }),
    ];
    const plan = readICalendar(write(events).text, "Mesa.ics", { defaultTimeZone: SP });
    expect(plan.name).toBe("Mesa de quinta");
    expect(plan.items.map((i) => [i.externalUid, i.fields, i.overrides])).toEqual([
      [
        "s@norvo.quorvelden",
        {
          title: "Mesa; de terça, com \\ barra",
          description: "Linha 1\nLinha 2",
          location: "",
          timing: { isAllDay: false, timezoneId: SP, startLocal: "2025-03-04T20:00:00", endLocal: "2025-03-04T23:00:00", startUtc: "2025-03-04T23:00:00Z", endUtc: "2025-03-05T02:00:00Z" },
          rrule: "FREQ=WEEKLY;BYDAY=TU;COUNT=8",
          availability: "BUSY",
          status: "CONFIRMED",
        },
        [
          { originalStart: "2025-03-11T20:00:00", overrideType: "CANCELLED" },
          {
            originalStart: "2025-03-18T20:00:00",
            overrideType: "MODIFIED",
            timing: { isAllDay: false, timezoneId: SP, startLocal: "2025-03-19T20:00:00", endLocal: "2025-03-19T22:00:00", startUtc: "2025-03-19T23:00:00Z", endUtc: "2025-03-20T01:00:00Z" },
            title: "Na quarta",
          },
        ],
      ],
      [
        "d@norvo.quorvelden",
        {
          title: "Feriado prolongado",
          description: "",
          location: "",
          timing: { isAllDay: true, timezoneId: SP, startDate: "2025-04-21", endDate: "2025-04-22" },
          rrule: null,
          availability: "FREE",
          status: "CONFIRMED",
        },
        [],
      ],
      [
        "l@norvo.quorvelden",
        {
          title: "Evento l",
          description: "",
          location: "Lisboa",
          // A single timed event travels in UTC and comes back in the calendar's zone, at the same instant.
          timing: { isAllDay: false, timezoneId: SP, startLocal: "2025-06-10T05:00:00", endLocal: "2025-06-10T06:00:00", startUtc: "2025-06-10T08:00:00Z", endUtc: "2025-06-10T09:00:00Z" },
          rrule: null,
          availability: "BUSY",
          status: "TENTATIVE",
        },
        [],
      ],
    ]);
    expect(plan.warnings).toEqual([]);
  });
});
