import { describe, expect, it } from "vitest";
import { CalendarEngineError } from "../calendar/errors";
import {
  importUid,
  parseContentLine,
  parseDuration,
  readICalendar,
  resolveTimeZoneName,
  unfoldLines,
  warningText,
  type ImportPlan,
  type ImportTiming,
  type ImportWarning,
} from "./icalReader";
import { htmlToText } from "./htmlText";
import { uidHash } from "./icalText";
import { foldLine } from "./icalWriter";
import { expandEvents } from "../calendar/dates/occurrences";
import { validateRrule } from "../calendar/dates/recurrence";
import { SeriesCursor } from "../calendar/dates/seriesCursor";
import { formatLocal, instantToLocal, parseLocal } from "../calendar/dates/time";
import type { EventDto } from "../calendar/types";

const SP = "America/Sao_Paulo";

/** A calendar of the given VEVENT bodies (each a list of lines), CRLF between lines. */
function ics(events: string[][], head: string[] = []): string {
  const lines = ["BEGIN:VCALENDAR", "VERSION:2.0", ...head];
  for (const e of events) lines.push("BEGIN:VEVENT", ...e, "END:VEVENT");
  lines.push("END:VCALENDAR");
  return lines.join("\r\n");
}

function read(text: string, fileName: string | null = "agenda.ics", zone = SP): ImportPlan {
  return readICalendar(text, fileName, { defaultTimeZone: zone });
}

/** Every date the plan's items give once stored, as the calendar expands them, in order. */
function datesOf(plan: ImportPlan, zone = SP): string[] {
  const events: EventDto[] = plan.items.map((item) => ({
    id: item.externalUid,
    ...item.fields.timing,
    rrule: item.fields.rrule,
    overrides: item.overrides.map((o) => (o.overrideType === "CANCELLED" ? o : { ...o, ...o.timing })),
  }));
  return expandEvents(events, { from: "2025-01-01", to: "2026-01-31", viewerTimeZone: zone })
    .filter((o) => o.status !== "CANCELLED")
    .map((o) => (o.isAllDay ? (o.startDate as string) : instantToLocal(o.startUtc as string, o.event.timezoneId)))
    .sort();
}

function one(lines: string[], zone = SP) {
  const plan = read(ics([lines]), "agenda.ics", zone);
  return { plan, item: plan.items[0], fields: plan.items[0]?.fields };
}

describe("lines and content lines", () => {
  it("joins continuation lines without their first blank and splits at CRLF, LF and CR", () => {
    expect(unfoldLines("\uFEFFBEGIN:A\r\nSUMMARY:Ses\r\n são\n\t longa\rEND:A\r\n\r\n")).toEqual(["BEGIN:A", "SUMMARY:Sessão longa", "END:A"]);
    // At the very top there is nothing to continue: the line stands alone.
    expect(unfoldLines(" X:1\r\nY:2")).toEqual([" X:1", "Y:2"]);
    const { fields } = one(["UID:f", "DTSTART:20250310T200000Z", "SUMMARY:Mesa de", "  quinta"]);
    expect(fields.title).toBe("Mesa de quinta");
  });

  it.each([
    ["DTSTART;TZID=America/Sao_Paulo:20250310T200000", "DTSTART", [["TZID", "America/Sao_Paulo"]], "20250310T200000"],
    ['X-A;P="a:b;c";Q=1:valor:com:dois-pontos', "X-A", [["P", "a:b;c"], ["Q", "1"]], "valor:com:dois-pontos"],
    ["  summary ;x-y = z ; =sem-nome;solto:texto ", "SUMMARY", [["X-Y", " z "], ["", "sem-nome"]], "texto "],
    ['DESCRIPTION:"aspas" não contam depois dos dois-pontos', "DESCRIPTION", [], '"aspas" não contam depois dos dois-pontos'],
  ])("reads %s", (line, name, params, value) => {
    expect(parseContentLine(line)).toEqual({ name, params, value });
  });

  it.each([["sem dois-pontos"], [':sem nome'], ['X;P="a:b']])("ignores %s", (line) => {
    expect(parseContentLine(line)).toBeNull();
  });

  it("ignores lines without a colon, unknown properties and other components", () => {
    const plan = read(
      [
        "BEGIN:VCALENDAR",
        "linha solta",
        "BEGIN:VTODO",
        "UID:t",
        "SUMMARY:Tarefa",
        "DTSTART:20250310T200000Z",
        "END:VTODO",
        "BEGIN:VEVENT",
        "UID:e",
        "X-DESCONHECIDA:1",
        "DTSTART:20250310T200000Z",
        "END:VEVENT",
        "END:VCALENDAR",
        "BEGIN:VEVENT",
        "UID:fora",
        "DTSTART:20250310T200000Z",
        "END:VEVENT",
      ].join("\n"),
    );
    expect(plan.items.map((i) => i.externalUid)).toEqual(["e"]);
  });
});

describe("characters at a fold", () => {
  // What reaches the reader once the bytes are unfolded and decoded: "É" is
  // whole wherever a writer folded its bytes.
  it.each([
    ["CRLF and a blank", "SUMMARY:\u00C9pico\r\n  final"],
    ["LF and a tab", "SUMMARY:\u00C9pi\n\tco final"],
  ])("reads a title folded next to É (%s)", (_what, line) => {
    const text = `BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:e\r\nDTSTART;VALUE=DATE:20250305\r\n${line}\r\nEND:VEVENT\r\nEND:VCALENDAR`;
    expect(read(text).items[0].fields.title).toBe("Épico final");
  });

  it("writes a long title of É folded between characters, and reads it back whole", () => {
    const title = "É".repeat(120);
    const folded = foldLine(`SUMMARY:${title}`);
    const pieces = folded.split("\r\n");
    expect(pieces.length).toBeGreaterThan(2);
    for (const piece of pieces) {
      expect(new TextEncoder().encode(piece).length).toBeLessThanOrEqual(75);
      expect(piece).not.toContain("\uFFFD");
    }
    const text = `BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:e\r\nDTSTART;VALUE=DATE:20250305\r\n${folded}\r\nEND:VEVENT\r\nEND:VCALENDAR`;
    expect(read(text).items[0].fields.title).toBe(title);
  });
});

describe("zone names", () => {
  it.each([
    ['"America/Sao_Paulo"', SP],
    ["  Europe/Lisbon ", "Europe/Lisbon"],
    ["E. South America Standard Time", SP],
    ["UTC-02", "America/Noronha"],
    ["Coordinated Universal Time", "UTC"],
    ["/citadel.example/20050126_1/America/New_York", "America/New_York"],
    ["/fornecedor/zonas/America/Argentina/Buenos_Aires", "America/Argentina/Buenos_Aires"],
    ["Mars/Olympus", null],
    ["Horário de Brasília", null],
    ["", null],
    [null, null],
  ])("%s → %s", (name, zone) => {
    expect(resolveTimeZoneName(name)).toBe(zone);
  });
});

describe("a file's own time zones", () => {
  // A zone written by a program under a name of its own, with yearly rules.
  const block = (tzid: string, standard: string, daylight: string, toDaylight = "3", toStandard = "10") => [
    "BEGIN:VTIMEZONE",
    `TZID:${tzid}`,
    "BEGIN:STANDARD",
    "DTSTART:16010101T020000",
    `TZOFFSETFROM:${daylight}`,
    `TZOFFSETTO:${standard}`,
    `RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=${toStandard}`,
    "END:STANDARD",
    "BEGIN:DAYLIGHT",
    "DTSTART:16010101T010000",
    `TZOFFSETFROM:${standard}`,
    `TZOFFSETTO:${daylight}`,
    `RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=${toDaylight}`,
    "END:DAYLIGHT",
    "END:VTIMEZONE",
  ];
  const events = (tzid: string) => [
    ["UID:inverno", "SUMMARY:Inverno", `DTSTART;TZID=${tzid}:20250115T200000`, `DTEND;TZID=${tzid}:20250115T220000`],
    ["UID:verao", "SUMMARY:Verão", `DTSTART;TZID=${tzid}:20250715T200000`, `DTEND;TZID=${tzid}:20250715T220000`],
    ["UID:serie", "SUMMARY:Série", `DTSTART;TZID=${tzid}:20250320T200000`, "RRULE:FREQ=WEEKLY;COUNT=2", `EXDATE;TZID=${tzid}:20250327T200000`],
  ];
  const timings = (plan: ImportPlan) =>
    plan.items.map((i) => {
      const t = i.fields.timing as Extract<ImportTiming, { isAllDay: false }>;
      return [i.externalUid, t.timezoneId, t.startLocal, t.startUtc, i.overrides.map((o) => o.originalStart)];
    });

  it("takes the known zone that keeps the block's offsets over the events' years", () => {
    const plan = read(ics(events("Customized Time Zone"), block("Customized Time Zone", "+0000", "+0100")));
    expect(plan.warnings).toEqual([]);
    expect(timings(plan)).toEqual([
      ["inverno", "Europe/London", "2025-01-15T20:00:00", "2025-01-15T20:00:00Z", []],
      ["serie", "Europe/London", "2025-03-20T20:00:00", "2025-03-20T20:00:00Z", ["2025-03-27T20:00:00"]],
      ["verao", "Europe/London", "2025-07-15T20:00:00", "2025-07-15T19:00:00Z", []],
    ]);
  });

  it("reads times by the block's own rules where no known zone keeps them, without a warning", () => {
    // Half-hour offsets with changes in April and September: no zone has these.
    const plan = read(ics(events("Fuso da mesa"), block("Fuso da mesa", "+0130", "+0230", "4", "9")));
    expect(plan.warnings).toEqual([]);
    expect(timings(plan)).toEqual([
      ["inverno", SP, "2025-01-15T15:30:00", "2025-01-15T18:30:00Z", []],
      ["serie", SP, "2025-03-20T15:30:00", "2025-03-20T18:30:00Z", ["2025-03-27T15:30:00"]],
      ["verao", SP, "2025-07-15T14:30:00", "2025-07-15T17:30:00Z", []],
    ]);
  });

  it("falls back to the calendar's zone with the warning only without a block", () => {
    const plan = read(ics(events("Fuso da mesa").slice(0, 1), block("Outro fuso", "+0130", "+0230")));
    expect(plan.warnings).toEqual([{ kind: "UNKNOWN_TIMEZONE", title: "Inverno", detail: "Fuso da mesa" }]);
    expect(timings(plan)).toEqual([["inverno", SP, "2025-01-15T20:00:00", "2025-01-15T23:00:00Z", []]]);
  });
});

describe("times of one event", () => {
  it.each([
    ["a quoted TZID", ['DTSTART;TZID="America/Sao_Paulo":20250310T200000'], SP, "2025-03-10T20:00:00", "2025-03-10T23:00:00Z"],
    ["a mapped TZID", ["DTSTART;TZID=E. South America Standard Time:20250310T200000"], SP, "2025-03-10T20:00:00", "2025-03-10T23:00:00Z"],
    ["a TZID with a vendor's path", ["DTSTART;TZID=/fornecedor/2005_1/America/New_York:20250310T200000"], "America/New_York", "2025-03-10T20:00:00", "2025-03-11T00:00:00Z"],
    ["a UTC start, read in the calendar's zone", ["DTSTART:20250310T230000Z"], SP, "2025-03-10T20:00:00", "2025-03-10T23:00:00Z"],
    ["a floating start, as written", ["DTSTART:20250310T200000"], SP, "2025-03-10T20:00:00", "2025-03-10T23:00:00Z"],
  ])("%s", (_label, lines, zone, startLocal, startUtc) => {
    const { fields, plan } = one(["UID:t", "SUMMARY:Sessão", ...lines]);
    expect(plan.warnings).toEqual([]);
    expect(fields.timing).toMatchObject({ isAllDay: false, timezoneId: zone, startLocal, startUtc, endLocal: startLocal });
  });

  it("keeps the written time in the calendar's zone for an unknown TZID, and says so", () => {
    const { fields, plan } = one(["UID:t", "SUMMARY:Sessão", "DTSTART;TZID=Mars/Olympus:20250310T200000", "DTEND;TZID=Mars/Olympus:20250310T230000"]);
    expect(fields.timing).toEqual({
      isAllDay: false,
      timezoneId: SP,
      startLocal: "2025-03-10T20:00:00",
      endLocal: "2025-03-10T23:00:00",
      startUtc: "2025-03-10T23:00:00Z",
      endUtc: "2025-03-11T02:00:00Z",
    });
    expect(plan.warnings).toEqual([{ kind: "UNKNOWN_TIMEZONE", title: "Sessão", detail: "Mars/Olympus" }]);
  });

  it("converts an end written in another zone into the start's zone", () => {
    const { fields } = one(["UID:t", "DTSTART;TZID=America/Sao_Paulo:20250310T200000", "DTEND:20250311T020000Z"]);
    expect(fields.timing).toMatchObject({ startLocal: "2025-03-10T20:00:00", endLocal: "2025-03-10T23:00:00" });
  });

  it("uses X-WR-TIMEZONE, mapped like a TZID, as the calendar's zone", () => {
    const plan = read(ics([["UID:t", "DTSTART:20250310T200000Z"]], ["X-WR-TIMEZONE:Tokyo Standard Time"]));
    expect(plan.items[0].fields.timing).toMatchObject({ timezoneId: "Asia/Tokyo", startLocal: "2025-03-11T05:00:00" });
  });

  it.each([
    ["one day", ["DTSTART;VALUE=DATE:20250310", "DTEND;VALUE=DATE:20250311"], "2025-03-10", []],
    ["no end", ["DTSTART;VALUE=DATE:20250310"], "2025-03-10", []],
    ["three days by DURATION", ["DTSTART;VALUE=DATE:20250310", "DURATION:P3D"], "2025-03-12", []],
    ["a week by DURATION", ["DTSTART;VALUE=DATE:20250310", "DURATION:P1W"], "2025-03-16", []],
    ["an end before the start", ["DTSTART;VALUE=DATE:20250310", "DTEND;VALUE=DATE:20250301"], "2025-03-10", []],
    ["a timed end", ["DTSTART;VALUE=DATE:20250310", "DTEND:20250312T120000Z"], "2025-03-11", []],
    ["two years", ["DTSTART;VALUE=DATE:20240101", "DTEND;VALUE=DATE:20260101"], "2024-12-31", ["LONG_ALL_DAY"]],
    ["366 days after the start", ["DTSTART;VALUE=DATE:20250101", "DTEND;VALUE=DATE:20260103"], "2026-01-01", ["LONG_ALL_DAY"]],
    ["365 days after the start", ["DTSTART;VALUE=DATE:20250101", "DTEND;VALUE=DATE:20260102"], "2026-01-01", []],
  ])("all-day: %s", (_label, lines, endDate, kinds) => {
    const { fields, plan } = one(["UID:d", "SUMMARY:Feira", ...lines]);
    expect(fields.timing).toMatchObject({ isAllDay: true, timezoneId: SP, endDate });
    expect(plan.warnings.map((w) => w.kind)).toEqual(kinds);
  });

  it("takes an all-day date from a date-time given VALUE=DATE", () => {
    const { fields } = one(["UID:d", "DTSTART;VALUE=DATE:20250310T200000"]);
    expect(fields.timing).toEqual({ isAllDay: true, timezoneId: SP, startDate: "2025-03-10", endDate: "2025-03-10" });
  });

  it.each([
    ["PT1H30M", "2025-03-10T21:30:00"],
    ["-PT1H", "2025-03-10T20:00:00"],
    ["P1DT2H", "2025-03-11T22:00:00"],
    ["PT", "2025-03-10T20:00:00"],
  ])("timed with DURATION %s ends at %s", (duration, endLocal) => {
    const { fields } = one(["UID:t", "DTSTART;TZID=America/Sao_Paulo:20250310T200000", `DURATION:${duration}`]);
    expect(fields.timing).toMatchObject({ endLocal });
  });

  it.each([
    ["P", null],
    ["PT", null],
    ["P1W2DT3H4M5S", { days: 9, ms: ((9 * 24 + 3) * 3600 + 4 * 60 + 5) * 1000 }],
    ["-P2D", { days: -2, ms: -2 * 86_400_000 }],
    ["+PT90M", { days: 0, ms: 90 * 60_000 }],
    ["P1Y", null],
    ["1H", null],
  ])("duration %s", (text, expected) => {
    expect(parseDuration(text)).toEqual(expected);
  });

  it("an end whose instant falls before the start's after the clocks jump becomes the start", () => {
    // Lisbon skipped from 01:00 to 02:00 on 2025-03-30: 01:30 moves to 02:30, after the 02:10 end.
    const { fields, plan } = one(["UID:g", "DTSTART;TZID=Europe/Lisbon:20250330T013000", "DTEND;TZID=Europe/Lisbon:20250330T021000"]);
    expect(fields.timing).toEqual({
      isAllDay: false,
      timezoneId: "Europe/Lisbon",
      startLocal: "2025-03-30T01:30:00",
      endLocal: "2025-03-30T01:30:00",
      startUtc: "2025-03-30T01:30:00Z",
      endUtc: "2025-03-30T01:30:00Z",
    });
    expect(plan.items).toHaveLength(1);
  });

  it.each([
    ["no DTSTART", ["SUMMARY:Sem data"], "sem DTSTART"],
    ["a date that does not exist", ["SUMMARY:Sem data", "DTSTART:20250230T100000"], "20250230T100000"],
    ["a year the calendar cannot hold after a duration", ["SUMMARY:Sem data", "DTSTART:99991231T100000", "DURATION:P400D"], "99991231T100000"],
    ["an unreadable text", ["SUMMARY:Sem data", "DTSTART:amanhã"], "amanhã"],
  ])("leaves out an event with %s", (_label, lines, detail) => {
    const plan = read(ics([["UID:x", ...lines], ["UID:y", "DTSTART:20250310T200000Z"]]));
    expect(plan.items.map((i) => i.externalUid)).toEqual(["y"]);
    expect(plan.warnings).toEqual([{ kind: "INVALID_DATE", title: "Sem data", detail }]);
    expect(plan.counts.skipped).toBe(1);
  });

  it("reads availability, status and escaped texts", () => {
    const { fields } = one([
      "UID:t",
      "DTSTART:20250310T200000Z",
      "SUMMARY:  Sessão 12\\; mesa A\\, sala 3\\\\n  ",
      "LOCATION:Rua A\\, 10\\nfundos",
      "TRANSP: transparent ",
      "STATUS:TENTATIVE",
    ]);
    expect(fields).toMatchObject({
      title: "Sessão 12; mesa A, sala 3\\n",
      location: "Rua A, 10\nfundos",
      availability: "FREE",
      status: "TENTATIVE",
      rrule: null,
    });
    expect(one(["UID:t", "DTSTART:20250310T200000Z", "SUMMARY:  "]).fields.title).toBe("(Sem título)");
  });
});

describe("descriptions written as HTML", () => {
  it.each([
    ["Linha 1<br>Linha 2<BR/>Linha 3", "Linha 1\nLinha 2\nLinha 3"],
    ["<p>Um</p><p>Dois</p><div>Três</div><h2>Quatro</h2>", "Um\nDois\nTrês\nQuatro"],
    ["<ul><li>fichas</li><li>dados</li></ul>", "• fichas\n• dados"],
    ['Mapa: <a href="https://exemplo.com/m">o mapa</a>', "Mapa: o mapa (https://exemplo.com/m)"],
    ['<a href="https://exemplo.com/m">https://exemplo.com/m</a>', "https://exemplo.com/m"],
    ["<a href='https://exemplo.com/?a=1&amp;b=2'></a>", "https://exemplo.com/?a=1&b=2"],
    ["<a name=topo>Topo</a>", "Topo"],
    ["<b>a</b> &lt;b&gt; &quot;c&quot; &#39;d&#39; &amp;lt; x&nbsp;y", 'a <b> "c" \'d\' &lt; x y'],
    ["<p>a</p>\n\n\n\n<p>b</p>", "a\n\nb"],
    ["  <i>só</i> itálico  ", "só itálico"],
    ["a < b e c > d, <3", "a < b e c > d, <3"],
    ['<img src=x onerror="alert(1)">depois<script>1<2</script>', "depois1<2"],
    ["<!-- nota -->visível", "visível"],
  ])("%s", (html, text) => {
    expect(htmlToText(html)).toBe(text);
  });

  it("turns a DESCRIPTION with tags into text, and leaves plain text alone", () => {
    expect(one(["UID:t", "DTSTART:20250310T200000Z", "DESCRIPTION:<p>Trazer <b>dados</b></p><p>e mapas</p>"]).fields.description).toBe("Trazer dados\ne mapas");
    expect(one(["UID:t", "DTSTART:20250310T200000Z", "DESCRIPTION:5 < 6 e 7 > 3\\n  fim"]).fields.description).toBe("5 < 6 e 7 > 3\n  fim");
  });
});

describe("limits and identities", () => {
  it("cuts long texts to their limit with an ellipsis and one warning", () => {
    const title = "á".repeat(300);
    const { fields, plan } = one(["UID:t", "DTSTART:20250310T200000Z", `SUMMARY:${title}`, `LOCATION:${"x".repeat(600)}`, `DESCRIPTION:${"d".repeat(20_000)}`]);
    expect(fields.title).toBe(`${"á".repeat(254)}…`);
    expect(fields.location).toBe(`${"x".repeat(499)}…`);
    expect(fields.description).toHaveLength(20_000);
    expect(plan.warnings).toEqual([{ kind: "TRUNCATED", title: fields.title }]);
  });

  it("counts code points, never cutting a character in two", () => {
    const { fields } = one(["UID:t", "DTSTART:20250310T200000Z", `SUMMARY:${"🎲".repeat(255)}`]);
    expect(fields.title).toBe("🎲".repeat(255));
    const cut = one(["UID:t", "DTSTART:20250310T200000Z", `SUMMARY:${"🎲".repeat(256)}`]).fields.title;
    expect(cut).toBe(`${"🎲".repeat(254)}…`);
  });

  it("drops the C0 controls but tab from the file's own fields, and keeps line breaks where a text has lines", () => {
    const plan = read(
      ics(
        [["UID:a\u0001b\u001b[31m@fonte\u001f", "DTSTART:20250310T200000Z", "SUMMARY:Mesa\u0000 de\tquinta\u0007", "DESCRIPTION:linha 1\\nlinha\u001f 2", "LOCATION:Sala\u0008 3"]],
        ["X-WR-CALNAME:Agenda\u001b da\\n mesa\u0001"],
      ),
    );
    expect(plan.name).toBe("Agenda da mesa");
    expect(plan.items.map((i) => [i.externalUid, i.fields.title, i.fields.description, i.fields.location])).toEqual([
      ["ab[31m@fonte", "Mesa de\tquinta", "linha 1\nlinha 2", "Sala 3"],
    ]);
    expect(read(ics([]), "Agenda\u0001\u001f.ics").name).toBe("Agenda");
  });

  it("hashes identities stably", () => {
    expect(uidHash("abc")).toBe("1a47e90b40d8bc7e");
    expect(importUid("  abc ", 3, "s", "d")).toBe("abc");
    expect(importUid("u".repeat(1000), 0, "", "")).toBe("u".repeat(1000));
    expect(importUid("u".repeat(1001), 0, "", "")).toBe(`norvo-uid-longo:${uidHash("u".repeat(1001))}`);
    expect(importUid(" ", 2, "Sessão", "20250310T200000Z")).toBe(`norvo-sem-uid:${uidHash("2|Sessão|20250310T200000Z")}`);
  });

  it("gives events without UID identities from their position, summary and start, the same on every read", () => {
    const text = ics([
      ["SUMMARY:Sessão", "DTSTART:20250310T200000Z"],
      ["SUMMARY:Sessão", "DTSTART:20250310T200000Z"],
      ["UID:", "SUMMARY:Outra", "DTSTART:20250311T200000Z"],
    ]);
    const uids = read(text).items.map((i) => i.externalUid);
    expect(uids).toEqual([
      `norvo-sem-uid:${uidHash("0|Sessão|20250310T200000Z")}`,
      `norvo-sem-uid:${uidHash("1|Sessão|20250310T200000Z")}`,
      `norvo-sem-uid:${uidHash("2|Outra|20250311T200000Z")}`,
    ]);
    expect(read(text).items.map((i) => i.externalUid)).toEqual(uids);
  });
});

describe("series", () => {
  const weekly = [
    "UID:serie",
    "SUMMARY:Mesa de terça",
    "DTSTART;TZID=America/Sao_Paulo:20250304T200000",
    "DTEND;TZID=America/Sao_Paulo:20250304T230000",
    "RRULE:FREQ=WEEKLY;BYDAY=TU;COUNT=10",
    "EXDATE;TZID=America/Sao_Paulo:20250311T200000",
  ];
  const moved = [
    "UID:serie",
    "RECURRENCE-ID;TZID=America/Sao_Paulo:20250318T200000",
    "SUMMARY:Mesa de terça (na quarta)",
    "DTSTART;TZID=America/Sao_Paulo:20250319T200000",
    "DTEND;TZID=America/Sao_Paulo:20250319T230000",
  ];

  it("makes one item with the excluded date cancelled and the moved one changed", () => {
    const plan = read(ics([weekly, moved]));
    expect(plan.items).toHaveLength(1);
    const item = plan.items[0];
    expect(item.fields.rrule).toBe("FREQ=WEEKLY;BYDAY=TU;COUNT=10");
    expect(item.overrides).toEqual([
      { originalStart: "2025-03-11T20:00:00", overrideType: "CANCELLED" },
      {
        originalStart: "2025-03-18T20:00:00",
        overrideType: "MODIFIED",
        timing: {
          isAllDay: false,
          timezoneId: SP,
          startLocal: "2025-03-19T20:00:00",
          endLocal: "2025-03-19T23:00:00",
          startUtc: "2025-03-19T23:00:00Z",
          endUtc: "2025-03-20T02:00:00Z",
        },
        title: "Mesa de terça (na quarta)",
      },
    ]);
    expect(plan.counts).toEqual({ events: 1, series: 1, overrides: 2, skipped: 0 });
    expect(plan.warnings).toEqual([]);
  });

  // 5 March 2025 is a Wednesday: the rule's first Thursday is the 6th.
  const offRule = (start: string, end: string, more: string[] = [], rule = "RRULE:FREQ=WEEKLY;BYDAY=TH;COUNT=4") => [
    "UID:quinta",
    "SUMMARY:Mesa de quinta",
    start,
    end,
    rule,
    ...more,
  ];
  const wednesday = ["DTSTART;TZID=America/Sao_Paulo:20250305T200000", "DTEND;TZID=America/Sao_Paulo:20250305T230000"] as const;
  const timedOff = offRule(...wednesday);
  type Row = { uid: string; title: string; start: string; rrule: string | null };
  it.each<[string, string[][], Row[], string[]]>([
    [
      "a timed Wednesday start with BYDAY=TH",
      [timedOff],
      [
        { uid: "quinta#20250305T200000", title: "Mesa de quinta", start: "2025-03-05T20:00:00", rrule: null },
        { uid: "quinta", title: "Mesa de quinta", start: "2025-03-06T20:00:00", rrule: "FREQ=WEEKLY;BYDAY=TH;COUNT=3" },
      ],
      // COUNT=4 counts the Wednesday: four dates in all, as iCalendar gives them.
      ["2025-03-05T20:00:00", "2025-03-06T20:00:00", "2025-03-13T20:00:00", "2025-03-20T20:00:00"],
    ],
    [
      "an all-day one",
      [offRule("DTSTART;VALUE=DATE:20250305", "DTEND;VALUE=DATE:20250306")],
      [
        { uid: "quinta#20250305", title: "Mesa de quinta", start: "2025-03-05", rrule: null },
        { uid: "quinta", title: "Mesa de quinta", start: "2025-03-06", rrule: "FREQ=WEEKLY;BYDAY=TH;COUNT=3" },
      ],
      ["2025-03-05", "2025-03-06", "2025-03-13", "2025-03-20"],
    ],
    [
      "its first date changed in the file",
      [
        timedOff,
        ["UID:quinta", "RECURRENCE-ID;TZID=America/Sao_Paulo:20250305T200000", "SUMMARY:Sessão zero", "DTSTART;TZID=America/Sao_Paulo:20250305T190000", "DTEND;TZID=America/Sao_Paulo:20250305T220000"],
      ],
      [
        { uid: "quinta#20250305T200000", title: "Sessão zero", start: "2025-03-05T19:00:00", rrule: null },
        { uid: "quinta", title: "Mesa de quinta", start: "2025-03-06T20:00:00", rrule: "FREQ=WEEKLY;BYDAY=TH;COUNT=3" },
      ],
      ["2025-03-05T19:00:00", "2025-03-06T20:00:00", "2025-03-13T20:00:00", "2025-03-20T20:00:00"],
    ],
    [
      "its first date excluded, which still counts",
      [offRule(...wednesday, ["EXDATE;TZID=America/Sao_Paulo:20250305T200000"])],
      [{ uid: "quinta", title: "Mesa de quinta", start: "2025-03-06T20:00:00", rrule: "FREQ=WEEKLY;BYDAY=TH;COUNT=3" }],
      ["2025-03-06T20:00:00", "2025-03-13T20:00:00", "2025-03-20T20:00:00"],
    ],
    [
      "a COUNT of one: the start alone",
      [offRule(...wednesday, [], "RRULE:FREQ=WEEKLY;BYDAY=TH;COUNT=1")],
      [{ uid: "quinta", title: "Mesa de quinta", start: "2025-03-05T20:00:00", rrule: null }],
      ["2025-03-05T20:00:00"],
    ],
    [
      "an UNTIL, which counts nothing",
      [offRule(...wednesday, [], "RRULE:FREQ=WEEKLY;BYDAY=TH;UNTIL=20250314T000000Z")],
      [
        { uid: "quinta#20250305T200000", title: "Mesa de quinta", start: "2025-03-05T20:00:00", rrule: null },
        { uid: "quinta", title: "Mesa de quinta", start: "2025-03-06T20:00:00", rrule: "FREQ=WEEKLY;BYDAY=TH;UNTIL=20250314T000000Z" },
      ],
      ["2025-03-05T20:00:00", "2025-03-06T20:00:00", "2025-03-13T20:00:00"],
    ],
    [
      "a monthly rule on another day of the month",
      [offRule(...wednesday, [], "RRULE:FREQ=MONTHLY;BYMONTHDAY=10;COUNT=3")],
      [
        { uid: "quinta#20250305T200000", title: "Mesa de quinta", start: "2025-03-05T20:00:00", rrule: null },
        { uid: "quinta", title: "Mesa de quinta", start: "2025-03-10T20:00:00", rrule: "FREQ=MONTHLY;BYMONTHDAY=10;COUNT=2" },
      ],
      ["2025-03-05T20:00:00", "2025-03-10T20:00:00", "2025-04-10T20:00:00"],
    ],
    [
      "a yearly rule in another month",
      [offRule(...wednesday, [], "RRULE:FREQ=YEARLY;BYMONTH=4;COUNT=2")],
      [
        { uid: "quinta#20250305T200000", title: "Mesa de quinta", start: "2025-03-05T20:00:00", rrule: null },
        { uid: "quinta", title: "Mesa de quinta", start: "2025-04-05T20:00:00", rrule: "FREQ=YEARLY;BYMONTH=4;COUNT=1" },
      ],
      ["2025-03-05T20:00:00", "2025-04-05T20:00:00"],
    ],
    [
      "the second Wednesday of the month, which the 5th is not",
      [offRule(...wednesday, [], "RRULE:FREQ=MONTHLY;BYDAY=2WE;COUNT=2")],
      [
        { uid: "quinta#20250305T200000", title: "Mesa de quinta", start: "2025-03-05T20:00:00", rrule: null },
        { uid: "quinta", title: "Mesa de quinta", start: "2025-03-12T20:00:00", rrule: "FREQ=MONTHLY;BYDAY=2WE;COUNT=1" },
      ],
      ["2025-03-05T20:00:00", "2025-03-12T20:00:00"],
    ],
    [
      "a start on its rule",
      [offRule("DTSTART;TZID=America/Sao_Paulo:20250306T200000", "DTEND;TZID=America/Sao_Paulo:20250306T230000")],
      [{ uid: "quinta", title: "Mesa de quinta", start: "2025-03-06T20:00:00", rrule: "FREQ=WEEKLY;BYDAY=TH;COUNT=4" }],
      ["2025-03-06T20:00:00", "2025-03-13T20:00:00", "2025-03-20T20:00:00", "2025-03-27T20:00:00"],
    ],
    [
      "a start on its rule's first and fourth-last Wednesday, the last day of the month, and its months",
      [
        offRule(...wednesday, [], "RRULE:FREQ=MONTHLY;BYDAY=1WE;COUNT=2"),
        offRule(...wednesday, [], "RRULE:FREQ=MONTHLY;BYDAY=-4WE;COUNT=2").map((l) => l.replace("UID:quinta", "UID:ultima")),
        offRule("DTSTART;VALUE=DATE:20250331", "DTEND;VALUE=DATE:20250401", [], "RRULE:FREQ=MONTHLY;BYMONTHDAY=-1;COUNT=2").map((l) => l.replace("UID:quinta", "UID:fim")),
        offRule(...wednesday, [], "RRULE:FREQ=YEARLY;BYMONTH=3,4;COUNT=2").map((l) => l.replace("UID:quinta", "UID:ano")),
      ],
      [
        { uid: "quinta", title: "Mesa de quinta", start: "2025-03-05T20:00:00", rrule: "FREQ=MONTHLY;BYDAY=1WE;COUNT=2" },
        { uid: "ultima", title: "Mesa de quinta", start: "2025-03-05T20:00:00", rrule: "FREQ=MONTHLY;BYDAY=-4WE;COUNT=2" },
        { uid: "ano", title: "Mesa de quinta", start: "2025-03-05T20:00:00", rrule: "FREQ=YEARLY;BYMONTH=3,4;COUNT=2" },
        { uid: "fim", title: "Mesa de quinta", start: "2025-03-31", rrule: "FREQ=MONTHLY;BYMONTHDAY=-1;COUNT=2" },
      ],
      [
        "2025-03-05T20:00:00",
        "2025-03-05T20:00:00",
        "2025-03-05T20:00:00",
        "2025-03-31",
        "2025-04-02T20:00:00",
        "2025-04-05T20:00:00",
        "2025-04-09T20:00:00",
        "2025-04-30",
      ],
    ],
  ])("keeps a DTSTART off its rule as an event beside the series: %s", (_what, events, expected, dates) => {
    const plan = read(ics(events));
    expect(
      plan.items.map((i) => ({
        uid: i.externalUid,
        title: i.fields.title,
        start: i.fields.timing.isAllDay ? i.fields.timing.startDate : i.fields.timing.startLocal,
        rrule: i.fields.rrule,
      })),
    ).toEqual(expected);
    expect(datesOf(plan)).toEqual(dates);
    // The preview counts the kept first date as an event.
    expect(plan.counts).toMatchObject({ events: expected.length, series: expected.filter((e) => e.rrule).length });
  });

  it("tells a start off its rule as the series' own expansion does, for every day of two months", () => {
    const rules = [
      "FREQ=WEEKLY;BYDAY=TH",
      "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE,FR;WKST=SU",
      "FREQ=DAILY;BYMONTH=3",
      "FREQ=MONTHLY;BYMONTHDAY=1,15,-1",
      "FREQ=MONTHLY;BYDAY=2WE,-1FR",
      "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
      "FREQ=YEARLY;BYMONTH=4;BYDAY=SA",
      "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=-2",
      "FREQ=WEEKLY;BYDAY=SA;UNTIL=20250308T120000Z",
    ];
    for (const rule of rules) {
      for (let day = Date.UTC(2025, 1, 20); day <= Date.UTC(2025, 3, 10); day += 86_400_000) {
        const date = new Date(day).toISOString().slice(0, 10);
        const start = `${date}T20:00:00`;
        const compact = start.replace(/[-:]/g, "");
        const plan = read(ics([offRule(`DTSTART;TZID=America/Sao_Paulo:${compact}`, `DTEND;TZID=America/Sao_Paulo:${compact}`, [], `RRULE:${rule}`)]));
        const stored = plan.items.find((i) => i.fields.rrule !== null);
        const cursor = new SeriesCursor(validateRrule(rule, false), parseLocal(start), SP);
        if (cursor.startOnRule) expect([rule, date, plan.items.length], "one item for a start on its rule").toEqual([rule, date, 1]);
        if (stored) expect(stored.fields.rrule).toBe(rule);
        // Whether kept apart or not, the items mean the file's own dates.
        const meant = cursor.between(parseLocal("2025-01-01T00:00:00"), parseLocal("2026-01-31T23:59:59"), 5000).map(formatLocal);
        expect([rule, date, datesOf(plan)]).toEqual([rule, date, meant]);
      }
    }
  });

  it("reads exceptions written in other zones and forms into the series' own times", () => {
    const plan = read(
      ics([
        [...weekly.slice(0, 5), "EXDATE:20250311T230000Z,20250325T230000Z,lixo", "EXDATE;VALUE=DATE:20250401"],
        ["UID:serie", "RECURRENCE-ID:20250318T230000Z", "DTSTART:20250318T220000Z", "DTEND:20250319T010000Z", "SUMMARY:Mesa de terça"],
      ]),
    );
    expect(plan.items[0].overrides.map((o) => [o.originalStart, o.overrideType, "title" in o])).toEqual([
      ["2025-03-11T20:00:00", "CANCELLED", false],
      ["2025-03-18T20:00:00", "MODIFIED", false],
      ["2025-03-25T20:00:00", "CANCELLED", false],
      ["2025-04-01T20:00:00", "CANCELLED", false],
    ]);
    expect(plan.items[0].overrides[1]).toMatchObject({ timing: { startLocal: "2025-03-18T19:00:00" } });
  });

  it("lets a changed date replace an EXDATE of the same day, and a cancelled instance cancel it", () => {
    const plan = read(
      ics([
        [...weekly.slice(0, 5), "EXDATE;TZID=America/Sao_Paulo:20250318T200000"],
        moved,
        ["UID:serie", "RECURRENCE-ID;TZID=America/Sao_Paulo:20250325T200000", "STATUS:CANCELLED", "DTSTART;TZID=America/Sao_Paulo:20250325T200000"],
      ]),
    );
    expect(plan.items[0].overrides.map((o) => [o.originalStart, o.overrideType])).toEqual([
      ["2025-03-18T20:00:00", "MODIFIED"],
      ["2025-03-25T20:00:00", "CANCELLED"],
    ]);
  });

  it("keys all-day series by date and turns a date that became timed into an event of its own", () => {
    const plan = read(
      ics([
        ["UID:feira", "SUMMARY:Feira", "DTSTART;VALUE=DATE:20250303", "RRULE:FREQ=WEEKLY;UNTIL=20250331T235959Z", "EXDATE;VALUE=DATE:20250310"],
        ["UID:feira", "RECURRENCE-ID;VALUE=DATE:20250317", "SUMMARY:Feira", "DTSTART:20250317T120000Z", "DTEND:20250317T150000Z"],
        ["UID:feira", "RECURRENCE-ID;VALUE=DATE:20250324", "SUMMARY:Feira grande", "DTSTART;VALUE=DATE:20250324", "DTEND;VALUE=DATE:20250326"],
      ]),
    );
    expect(plan.items.map((i) => i.externalUid)).toEqual(["feira", `feira#20250317`]);
    const series = plan.items[0];
    expect(series.fields.rrule).toBe("FREQ=WEEKLY;UNTIL=20250331");
    expect(series.overrides).toEqual([
      { originalStart: "2025-03-10", overrideType: "CANCELLED" },
      { originalStart: "2025-03-17", overrideType: "CANCELLED" },
      {
        originalStart: "2025-03-24",
        overrideType: "MODIFIED",
        timing: { isAllDay: true, timezoneId: SP, startDate: "2025-03-24", endDate: "2025-03-25" },
        title: "Feira grande",
      },
    ]);
    expect(plan.warnings).toEqual([{ kind: "INSTANCE_AS_EVENT", title: "Feira", detail: "a ocorrência mudou de tipo" }]);
  });

  it.each([
    ["a date", "UNTIL=20250331", "FREQ=WEEKLY;UNTIL=20250401T025959Z"],
    ["a wall-clock time", "UNTIL=20250331T200000", "FREQ=WEEKLY;UNTIL=20250331T230000Z"],
    ["an instant", "until=20250331t230000z", "FREQ=WEEKLY;UNTIL=20250331T230000Z"],
  ])("writes an UNTIL given as %s as an instant for timed series", (_label, until, rule) => {
    const plan = read(ics([["UID:s", "DTSTART;TZID=America/Sao_Paulo:20250304T200000", `RRULE:FREQ=WEEKLY;${until}`]]));
    expect(plan.items[0].fields.rrule).toBe(rule);
  });

  it("brings a series whose rule Norvo lacks as its first date, and its changed dates as events", () => {
    const plan = read(
      ics([
        ["UID:h", "SUMMARY:Plantão", "DTSTART:20250310T100000Z", "RRULE:FREQ=HOURLY;COUNT=5"],
        ["UID:h", "RECURRENCE-ID:20250310T120000Z", "SUMMARY:Plantão longo", "DTSTART:20250310T123000Z"],
        ["UID:h", "RECURRENCE-ID:20250310T130000Z", "STATUS:CANCELLED", "DTSTART:20250310T130000Z"],
      ]),
    );
    expect(plan.items.map((i) => [i.externalUid, i.fields.rrule, i.fields.title])).toEqual([
      ["h", null, "Plantão"],
      ["h#20250310T120000Z", null, "Plantão longo"],
    ]);
    expect(plan.warnings).toEqual([
      { kind: "UNSUPPORTED_RULE", title: "Plantão", detail: "FREQ=HOURLY;COUNT=5" },
      { kind: "INSTANCE_AS_EVENT", title: "Plantão longo", detail: "a repetição da série não pôde ser importada" },
    ]);
    expect(plan.counts.series).toBe(0);
  });

  it.each([
    ["its first date excluded", [["EXDATE:20250310T100000Z"]], [], 1],
    ["its first date cancelled", [[]], [["UID:o", "RECURRENCE-ID:20250310T100000Z", "STATUS:CANCELLED"]], 1],
    ["its first date changed", [[]], [["UID:o", "RECURRENCE-ID:20250310T100000Z", "SUMMARY:Mudou", "DTSTART:20250310T110000Z"]], 0],
  ])("an event that does not repeat, with %s", (_label, [extra], instances, skipped) => {
    const plan = read(ics([["UID:o", "SUMMARY:Única", "DTSTART:20250310T100000Z", ...extra], ...instances]));
    expect(plan.counts.skipped).toBe(skipped);
    expect(plan.items.map((i) => [i.externalUid, i.fields.title])).toEqual(skipped ? [] : [["o", "Mudou"]]);
  });

  it("keeps the master with the highest SEQUENCE, the first on ties", () => {
    const plan = read(
      ics([
        ["UID:s", "SEQUENCE:1", "SUMMARY:Antiga", "DTSTART:20250310T100000Z"],
        ["UID:s", "SEQUENCE:2", "SUMMARY:Nova", "DTSTART:20250310T100000Z"],
        ["UID:s", "SEQUENCE:lixo", "SUMMARY:Sem número", "DTSTART:20250310T100000Z"],
        ["UID:t", "SUMMARY:Primeira", "DTSTART:20250311T100000Z"],
        ["UID:t", "SEQUENCE:0", "SUMMARY:Segunda", "DTSTART:20250311T100000Z"],
      ]),
    );
    expect(plan.items.map((i) => i.fields.title)).toEqual(["Nova", "Primeira"]);
    expect(plan.counts.skipped).toBe(3);
  });

  it("skips a cancelled event with its dates, warns about extra dates, and brings dates without their series", () => {
    const plan = read(
      ics([
        ["UID:c", "SUMMARY:Cancelada", "STATUS:CANCELLED", "DTSTART:20250310T100000Z", "RRULE:FREQ=DAILY"],
        ["UID:c", "RECURRENCE-ID:20250311T100000Z", "DTSTART:20250311T120000Z"],
        ["UID:r", "SUMMARY:Com extras", "DTSTART:20250310T100000Z", "RRULE:FREQ=DAILY;COUNT=3", "RDATE:20250320T100000Z"],
        ["UID:solta", "RECURRENCE-ID:20250312T100000Z", "SUMMARY:Avulsa", "DTSTART:20250312T110000Z"],
        ["UID:solta", "RECURRENCE-ID:20250313T100000Z", "STATUS:CANCELLED", "DTSTART:20250313T110000Z"],
      ]),
    );
    expect(plan.items.map((i) => i.externalUid)).toEqual(["r", "solta#20250312T100000Z"]);
    expect(plan.warnings).toEqual([
      { kind: "CANCELLED_SKIPPED", title: "Cancelada" },
      { kind: "EXTRA_DATES_IGNORED", title: "Com extras" },
      { kind: "INSTANCE_AS_EVENT", title: "Avulsa", detail: "ocorrência sem a série no arquivo" },
    ]);
    expect(plan.counts).toEqual({ events: 2, series: 1, overrides: 0, skipped: 1 });
  });
});

describe("the plan", () => {
  it("names the calendar from X-WR-CALNAME, else the file name, and spots holiday calendars", () => {
    const event = [["UID:a", "DTSTART;VALUE=DATE:20251225"]];
    expect(read(ics(event, ["X-WR-CALNAME:Mesa\\, quinta "]), "x.ics")).toMatchObject({ name: "Mesa, quinta", looksLikeHolidays: false });
    expect(read(ics(event), "Feriados 2025.ics")).toMatchObject({ name: "Feriados 2025", fileName: "Feriados 2025.ics", looksLikeHolidays: true });
    expect(read(ics(event), "Agenda.ICAL").name).toBe("Agenda");
    expect(read(ics(event, ["X-WR-CALNAME:Holidays in Brazil"]), "basic.ics").looksLikeHolidays).toBe(true);
    expect(read(ics(event), null).name).toBe("Calendário importado");
  });

  it("sorts items by their first date and covers the months from first to last", () => {
    const plan = read(
      ics([
        ["UID:c", "DTSTART;VALUE=DATE:20250501"],
        ["UID:a", "DTSTART;VALUE=DATE:20250110"],
        ["UID:b", "DTSTART;VALUE=DATE:20250110"],
      ]),
    );
    expect(plan.items.map((i) => i.externalUid)).toEqual(["a", "b", "c"]);
    expect([plan.firstDate, plan.lastDate]).toEqual(["2025-01-10", "2025-05-01"]);
  });

  it("reads every VCALENDAR of the file and gives an empty plan without events", () => {
    const two = `${ics([["UID:a", "DTSTART;VALUE=DATE:20250110"]])}\r\n${ics([["UID:b", "DTSTART;VALUE=DATE:20250111"]])}`;
    expect(read(two).items).toHaveLength(2);
    expect(read("nada aqui")).toMatchObject({ items: [], warnings: [], firstDate: null, lastDate: null, counts: { events: 0 } });
  });

  it("refuses an unknown default zone", () => {
    expect(() => read(ics([]), "a.ics", "Mars/Olympus")).toThrow(new CalendarEngineError('Fuso horário desconhecido: "Mars/Olympus"'));
  });

  it.each<[ImportWarning, string]>([
    [{ kind: "TRUNCATED", title: "T" }, "T: texto longo demais, foi cortado."],
    [{ kind: "INVALID_DATE", title: "T", detail: "x" }, "T: data que o Norvo não conseguiu ler, não veio."],
    [{ kind: "LONG_ALL_DAY", title: "T" }, "T: durava mais de um ano e foi encurtado."],
    [{ kind: "UNKNOWN_TIMEZONE", title: "T", detail: "Mars/Olympus" }, "T: fuso desconhecido (Mars/Olympus); ficou no fuso do calendário."],
    [{ kind: "UNKNOWN_TIMEZONE", title: "T" }, "T: fuso desconhecido; ficou no fuso do calendário."],
    [{ kind: "UNSUPPORTED_RULE", title: "T" }, "T: repete de um jeito que o Norvo ainda não tem; veio só a primeira vez."],
    [{ kind: "EXTRA_DATES_IGNORED", title: "T" }, "T: tinha datas avulsas além da repetição; essas não vieram."],
    [{ kind: "CANCELLED_SKIPPED", title: "T" }, "T: estava cancelado, não veio."],
    [{ kind: "INSTANCE_AS_EVENT", title: "T" }, "T: uma data mudada da série virou um evento à parte."],
  ])("shows %o as %s", (warning, text) => {
    expect(warningText(warning)).toBe(text);
  });
});

describe("reliability", () => {
  // A small PRNG with a fixed seed: every run tries the same texts.
  function rng(seed: number) {
    return (n: number) => {
      seed = (seed + 0x6d2b79f5) | 0;
      let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
      t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
      return ((t ^ (t >>> 14)) >>> 0) % n;
    };
  }
  const base = [
    ics([
      [
        "UID:serie",
        "SUMMARY:Mesa de terça",
        "DTSTART;TZID=America/Sao_Paulo:20250304T200000",
        "DTEND;TZID=America/Sao_Paulo:20250304T230000",
        "RRULE:FREQ=WEEKLY;BYDAY=TU;UNTIL=20250601T000000Z",
        "EXDATE;TZID=America/Sao_Paulo:20250311T200000,20250401T200000",
        'DESCRIPTION:<p>Trazer <a href="https://x.exemplo">fichas</a></p>',
        "DURATION:PT3H",
      ],
      ["UID:serie", "RECURRENCE-ID;TZID=Europe/Lisbon:20250318T230000", "DTSTART;VALUE=DATE:20250319", "STATUS:TENTATIVE"],
      ["UID:dia", "DTSTART;VALUE=DATE:20250310", "DTEND;VALUE=DATE:20250312", "RRULE:FREQ=MONTHLY;BYDAY=2MO", "RDATE:20250401"],
    ], ["X-WR-TIMEZONE:E. South America Standard Time", "X-WR-CALNAME:Mesa"]),
  ].join("");
  const pieces = [":", ";", '"', "\\", ",", "=", "\r\n", "\n", "\r", " ", "\t", "T", "Z", "0", "9", "-", "+", "P", "BEGIN:VEVENT", "END:VEVENT", "<", ">", "&amp;", "\uFEFF", "🎲", "RRULE:FREQ=DAILY;COUNT=2", "9999", "DURATION:P99999W", "TZID=Asia/Tokyo"];

  it("fails on no text, only on an unknown default zone", () => {
    const random = rng(20250310);
    for (let round = 0; round < 1500; round++) {
      let text = base;
      const edits = 1 + random(8);
      for (let e = 0; e < edits; e++) {
        const at = random(text.length + 1);
        const kind = random(3);
        const piece = pieces[random(pieces.length)];
        if (kind === 0) text = text.slice(0, at) + piece + text.slice(at);
        else if (kind === 1) text = text.slice(0, at) + text.slice(at + 1 + random(12));
        else text = text.slice(0, at) + piece + text.slice(at + piece.length);
      }
      const zone = ["America/Sao_Paulo", "UTC", "Asia/Kolkata"][round % 3];
      expect(() => read(text, "m.ics", zone), `round ${round}: ${JSON.stringify(text)}`).not.toThrow();
    }
  });

  it("reads 100,000 nested components and 30 MB without exhausting the stack", () => {
    const nested = `BEGIN:VCALENDAR\r\n${"BEGIN:X\r\n".repeat(100_000)}${"END:X\r\n".repeat(100_000)}BEGIN:VEVENT\r\nUID:a\r\nDTSTART:20250310T200000Z\r\nEND:VEVENT\r\nEND:VCALENDAR`;
    expect(read(nested).items.map((i) => i.externalUid)).toEqual(["a"]);
    const unclosed = `BEGIN:VCALENDAR\r\n${"BEGIN:VEVENT\r\nUID:x\r\n".repeat(100_000)}`;
    expect(() => read(unclosed)).not.toThrow();

    const html = `<p>${"<b>dado</b> &amp; ficha<br>".repeat(1_100_000)}`;
    const folded = `DESCRIPTION:${html}`.match(/.{1,74}/g)!.join("\r\n ");
    const big = ["BEGIN:VCALENDAR", "BEGIN:VEVENT", "UID:grande", "DTSTART:20250310T200000Z", folded, "END:VEVENT", "END:VCALENDAR"].join("\r\n");
    expect(big.length).toBeGreaterThan(30_000_000);
    const plan = read(big);
    expect(plan.items[0].fields.description).toHaveLength(20_000);
    expect(plan.warnings.map((w) => w.kind)).toEqual(["TRUNCATED"]);
  });
});
