import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { fetchGoogleCalendars, googleCalendarToICalendar, type GoogleCalendarDto, type GoogleEvent } from "./googleCalendar";
import { readICalendar } from "./icalReader";

const SP = "America/Sao_Paulo";

function calendar(events: GoogleEvent[], extra: Partial<GoogleCalendarDto> = {}): GoogleCalendarDto {
  return { id: "mesa@group.calendar.google.com", summary: "Mesa", timeZone: null, primary: false, events, ...extra };
}

/** The VEVENT lines of the converted text, one list per event. */
function events(cal: GoogleCalendarDto): string[][] {
  const text = googleCalendarToICalendar(cal);
  expect(text.endsWith("END:VCALENDAR")).toBe(true);
  const out: string[][] = [];
  for (const block of text.split("\r\nBEGIN:VEVENT\r\n").slice(1)) out.push(block.split("\r\nEND:VEVENT")[0].split("\r\n"));
  return out;
}

function readBack(cal: GoogleCalendarDto) {
  return readICalendar(googleCalendarToICalendar(cal), cal.id, { defaultTimeZone: SP });
}

let shell: FakeShell | undefined;
afterEach(() => shell?.uninstall());

describe("the service's events as iCalendar", () => {
  it("writes the calendar's header", () => {
    const text = googleCalendarToICalendar(calendar([], { summary: "Mesa, quinta; às 20h", timeZone: "Europe/Lisbon" }));
    expect(text).toBe(["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Quorvelden//Norvo//PT", "X-WR-CALNAME:Mesa\\, quinta\\; às 20h", "X-WR-TIMEZONE:Europe/Lisbon", "END:VCALENDAR"].join("\r\n"));
  });

  it.each<[string, GoogleEvent, string | null, string[]]>([
    ["an all-day event", { id: "a", start: { date: "2025-03-10" }, end: { date: "2025-03-11" } }, null, ["DTSTART;VALUE=DATE:20250310", "DTEND;VALUE=DATE:20250311"]],
    [
      "a timed event in its own zone, whatever the offset written",
      { id: "b", start: { dateTime: "2025-03-10T23:00:00.500Z", timeZone: SP }, end: { dateTime: "2025-03-11T02:00:00+00:00", timeZone: SP } },
      "Europe/Lisbon",
      ["DTSTART;TZID=America/Sao_Paulo:20250310T200000", "DTEND;TZID=America/Sao_Paulo:20250310T230000"],
    ],
    ["a timed event in the calendar's zone", { id: "c", start: { dateTime: "2025-07-10T20:00:00-03:00" } }, "Europe/Lisbon", ["DTSTART;TZID=Europe/Lisbon:20250711T000000"]],
    ["a timed event in an unknown zone, without the calendar's", { id: "d", start: { dateTime: "2025-07-10T20:00:00-03:00", timeZone: "Mars/Olympus" } }, null, ["DTSTART:20250710T230000Z"]],
    ["an unreadable end", { id: "e", start: { date: "2025-03-10" }, end: { dateTime: "amanhã" } }, null, ["DTSTART;VALUE=DATE:20250310"]],
  ])("%s", (_label, event, zone, times) => {
    const [lines] = events(calendar([event], { timeZone: zone }));
    expect(lines.slice(1, 1 + times.length)).toEqual(times);
    expect(lines.filter((l) => l.startsWith("DT"))).toHaveLength(times.length);
  });

  it("reads an all-day event back as one day", () => {
    const plan = readBack(calendar([{ id: "a", start: { date: "2025-03-10" }, end: { date: "2025-03-11" }, summary: "Feira" }]));
    expect(plan.items[0].fields.timing).toEqual({ isAllDay: true, timezoneId: SP, startDate: "2025-03-10", endDate: "2025-03-10" });
  });

  it("leaves out working locations and events without an identity or a start", () => {
    const list = events(
      calendar([
        { eventType: "workingLocation", id: "w", start: { date: "2025-03-10" } },
        { start: { date: "2025-03-10" } },
        { id: "sem-inicio", start: { dateTime: "ontem" } },
        { id: "ok", iCalUID: "ok@google.com", start: { date: "2025-03-10" } },
      ]),
    );
    expect(list.map((l) => l[0])).toEqual(["UID:ok@google.com"]);
  });

  it("copies the series' rule lines, drops the others, and turns a cancelled date into an exception", () => {
    const cal = calendar(
      [
        {
          id: "serie",
          iCalUID: "serie@google.com",
          summary: "Mesa, terça",
          start: { dateTime: "2025-03-04T20:00:00-03:00", timeZone: SP },
          end: { dateTime: "2025-03-04T23:00:00-03:00", timeZone: SP },
          recurrence: ["RRULE:FREQ=WEEKLY;BYDAY=TU", "EXDATE;TZID=America/Sao_Paulo:20250311T200000", "EXRULE:FREQ=MONTHLY", "rdate:20250401T200000", "X-OUTRA:1"],
          sequence: 3,
          transparency: "transparent",
          status: "confirmed",
        },
        {
          id: "serie_20250318",
          iCalUID: "serie@google.com",
          recurringEventId: "serie",
          originalStartTime: { dateTime: "2025-03-18T20:00:00-03:00", timeZone: SP },
          status: "cancelled",
        },
      ],
      { timeZone: SP },
    );
    const [master, cancelled] = events(cal);
    expect(master).toEqual([
      "UID:serie@google.com",
      "DTSTART;TZID=America/Sao_Paulo:20250304T200000",
      "DTEND;TZID=America/Sao_Paulo:20250304T230000",
      "RRULE:FREQ=WEEKLY;BYDAY=TU",
      "EXDATE;TZID=America/Sao_Paulo:20250311T200000",
      "rdate:20250401T200000",
      "SUMMARY:Mesa\\, terça",
      "STATUS:CONFIRMED",
      "TRANSP:TRANSPARENT",
      "SEQUENCE:3",
    ]);
    expect(cancelled).toEqual([
      "UID:serie@google.com",
      "DTSTART;TZID=America/Sao_Paulo:20250318T200000",
      "RECURRENCE-ID;TZID=America/Sao_Paulo:20250318T200000",
      "STATUS:CANCELLED",
    ]);
    const plan = readBack(cal);
    expect(plan.items).toHaveLength(1);
    expect(plan.items[0].fields).toMatchObject({ title: "Mesa, terça", rrule: "FREQ=WEEKLY;BYDAY=TU", availability: "FREE" });
    expect(plan.items[0].overrides).toEqual([
      { originalStart: "2025-03-11T20:00:00", overrideType: "CANCELLED" },
      { originalStart: "2025-03-18T20:00:00", overrideType: "CANCELLED" },
    ]);
    expect(plan.warnings.map((w) => w.kind)).toEqual(["EXTRA_DATES_IGNORED"]);
  });

  it("lets no record add lines or events of its own", () => {
    const sneaky = "\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:intrusa\r\nDTSTART;VALUE=DATE:20250101\r\nSUMMARY:Intrusa";
    const cal = calendar(
      [
        {
          id: `x${sneaky}`,
          summary: `título\rBEGIN:VEVENT${sneaky}`,
          description: `linha\r\rdescrição${sneaky}`,
          location: `sala\n${sneaky}`,
          status: `confirmed${sneaky}`,
          start: { date: "2025-03-10" },
          recurrence: [`RRULE:FREQ=DAILY;COUNT=2${sneaky}`],
        },
      ],
      { timeZone: `America/Sao_Paulo${sneaky}`, summary: `Mesa${sneaky}` },
    );
    const plan = readBack(cal);
    expect(plan.items).toHaveLength(1);
    expect(plan.items[0].fields.title.startsWith("título\nBEGIN:VEVENT\nEND:VEVENT")).toBe(true);
    expect(plan.items[0].fields.description.startsWith("linha\n\ndescrição\nEND:VEVENT")).toBe(true);
    expect(plan.name.startsWith("Mesa END:VEVENT")).toBe(true);
    const text = googleCalendarToICalendar(cal);
    expect(text.match(/\r\nBEGIN:VEVENT\r\n/g)).toHaveLength(1);
    expect(text.split(/\r\n|\r|\n/).filter((l) => l.startsWith("UID:"))).toEqual([`UID:xEND:VEVENTBEGIN:VEVENTUID:intrusaDTSTART;VALUE=DATE:20250101SUMMARY:Intrusa`]);
  });

  it("writes a summary with a comma so that it reads back unchanged, and names an unnamed calendar by its id", () => {
    const plan = readBack(calendar([{ id: "a", summary: "Sessão 1, parte 2", start: { date: "2025-03-10" } }], { summary: "" }));
    expect(plan.items[0].fields.title).toBe("Sessão 1, parte 2");
    expect(plan.name).toBe("mesa@group.calendar.google.com");
  });
});

describe("fetching the service's calendars", () => {
  it("makes one text per calendar, named by its id", async () => {
    shell = installFakeShell().on("google_calendar_fetch", () => [
      calendar([{ id: "a", start: { date: "2025-03-10" } }], { id: "c1", summary: "Um" }),
      calendar([], { id: "c2", summary: "Dois" }),
    ]);
    const source = await fetchGoogleCalendars();
    expect(source.fileName).toBe("Google Agenda");
    expect(source.files.map((f) => [f.name, f.text.includes("X-WR-CALNAME:")])).toEqual([
      ["c1", true],
      ["c2", true],
    ]);
    expect(shell.callsOf("google_calendar_fetch")).toEqual([{}]);
  });

  it("passes the native refusal on", async () => {
    shell = installFakeShell().on("google_calendar_fetch", () => reject({ code: "VALIDATION_ERROR", message: "Conexão com o Google cancelada." }));
    await expect(fetchGoogleCalendars()).rejects.toMatchObject({ message: "Conexão com o Google cancelada." });
  });
});
