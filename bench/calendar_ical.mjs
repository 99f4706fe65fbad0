// iCalendar benchmark: the page's reader on a generated file of 10,000
// events (a tenth of them weekly series with a cancelled and a moved date,
// most in America/Sao_Paulo, some in UTC, some all-day, with folded
// descriptions), against a plain split of the same text into unfolded lines
// and name/value pairs; and the page's writer on 10,000 stored events (a
// tenth series with overrides), against joining the same number of ready
// lines. Prints the medians and their ratios.
//
//   node bench/calendar_ical.mjs        (after `npm ci` in web/)
//   RUNS=25 node bench/calendar_ical.mjs
import assert from "node:assert/strict";

import path from "node:path";

import { ROOT, importPageCode, seededRandom } from "./page_modules.mjs";

const RUNS = Number(process.env.RUNS || 15);
const ZONE = "America/Sao_Paulo";
const EVENTS = 10_000;

// The calendar's times and the iCalendar reader and writer, which live with
// the other calendar files in imports/.
const page = (...parts) => JSON.stringify(path.join(ROOT, "web", "src", ...parts));
const cal = await importPageCode(
  [
    `export { addDays, formatLocal, localToInstant, parseLocal, weekdayOf } from ${page("calendar", "dates", "time.ts")};`,
    `export { readICalendar } from ${page("imports", "icalReader.ts")};`,
    `export { writeICalendar } from ${page("imports", "icalWriter.ts")};`,
  ].join("\n"),
);

const random = seededRandom(11);
const pad = (n, w = 2) => String(n).padStart(w, "0");
const compact = (text) => text.replace(/[-:]/g, "");

// --- the file -------------------------------------------------------------------

function makeFile() {
  const lines = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Bench//Gerador//PT", "X-WR-CALNAME:Mesa de teste", `X-WR-TIMEZONE:${ZONE}`];
  for (let i = 0; i < EVENTS; i++) {
    const day = cal.addDays("2024-01-01", random(700));
    const hour = 17 + random(5);
    const start = `${day}T${pad(hour)}:${random(2) ? "30" : "00"}:00`;
    const end = cal.formatLocal(cal.parseLocal(start) + (60 + 30 * random(6)) * 60_000);
    const kind = i % 10 === 0 ? "series" : i % 7 === 0 ? "allday" : i % 5 === 0 ? "utc" : "zoned";
    const uid = `${i}-${random(1e9)}@gerador.exemplo`;
    lines.push("BEGIN:VEVENT", `UID:${uid}`, `DTSTAMP:20250101T000000Z`);
    if (kind === "allday") {
      lines.push(`DTSTART;VALUE=DATE:${compact(day)}`, `DTEND;VALUE=DATE:${compact(cal.addDays(day, 1 + random(3)))}`);
    } else if (kind === "utc") {
      lines.push(`DTSTART:${compact(cal.localToInstant(start, ZONE).utc)}`, `DTEND:${compact(cal.localToInstant(end, ZONE).utc)}`);
    } else {
      lines.push(`DTSTART;TZID=${ZONE}:${compact(start)}`, `DTEND;TZID=${ZONE}:${compact(end)}`);
    }
    lines.push(`SUMMARY:Sessão ${i}\\, mesa ${random(40)}`);
    const description = `Preparar a cena ${i}; trazer fichas\\, dados e mapas. ` + "Lembrete da campanha. ".repeat(1 + random(6));
    // Folded as writers fold: 75 octets and continuation lines.
    const long = `DESCRIPTION:${description}`;
    for (let at = 0; at < long.length; at += 73) lines.push((at === 0 ? "" : " ") + long.slice(at, at + 73));
    lines.push(`LOCATION:Sala ${random(9)}`, "STATUS:CONFIRMED", "TRANSP:OPAQUE");
    if (kind === "series") {
      const weekday = ["SU", "MO", "TU", "WE", "TH", "FR", "SA"][cal.weekdayOf(day)];
      lines.push(`RRULE:FREQ=WEEKLY;BYDAY=${weekday};COUNT=20`);
      lines.push(`EXDATE;TZID=${ZONE}:${compact(cal.formatLocal(cal.parseLocal(start) + 14 * 86_400_000))}`);
      lines.push("END:VEVENT");
      const moved = cal.formatLocal(cal.parseLocal(start) + 28 * 86_400_000);
      const to = cal.formatLocal(cal.parseLocal(moved) + 86_400_000);
      const toEnd = cal.formatLocal(cal.parseLocal(to) + 3 * 3_600_000);
      lines.push("BEGIN:VEVENT", `UID:${uid}`, `RECURRENCE-ID;TZID=${ZONE}:${compact(moved)}`, `DTSTART;TZID=${ZONE}:${compact(to)}`);
      lines.push(`DTEND;TZID=${ZONE}:${compact(toEnd)}`, `SUMMARY:Sessão ${i} (remarcada)`);
    }
    lines.push("END:VEVENT");
  }
  lines.push("END:VCALENDAR");
  return lines.join("\r\n") + "\r\n";
}

// The plain work: logical lines, then each split at its first colon and first semicolon.
function plainRead(text) {
  const out = [];
  let current = null;
  for (const line of text.split(/\r\n|\n|\r/)) {
    const c = line.charCodeAt(0);
    if ((c === 32 || c === 9) && current !== null) {
      current += line.slice(1);
      continue;
    }
    if (current) out.push(current);
    current = line;
  }
  if (current) out.push(current);
  const pairs = new Array(out.length);
  for (let i = 0; i < out.length; i++) {
    const line = out[i];
    const colon = line.indexOf(":");
    const semi = line.indexOf(";");
    const nameEnd = semi >= 0 && semi < colon ? semi : colon;
    pairs[i] = [line.slice(0, nameEnd).toUpperCase(), line.slice(colon + 1)];
  }
  return pairs;
}

// --- the stored events -------------------------------------------------------------

function makeEvents() {
  const events = [];
  for (let i = 0; i < EVENTS; i++) {
    const day = cal.addDays("2024-01-01", random(700));
    const startLocal = `${day}T${pad(17 + random(5))}:00:00`;
    const endLocal = cal.formatLocal(cal.parseLocal(startLocal) + 3 * 3_600_000);
    const event = {
      id: `0190${pad(i, 8)}-0000-7000-8000-000000000000`,
      title: `Sessão ${i}; mesa ${random(40)}, sala ${random(9)}`,
      description: i % 3 === 0 ? `Preparação da sessão ${i}: ` + "revisar fichas e encontros. ".repeat(1 + random(5)) : "",
      location: i % 2 === 0 ? "Loja de jogos, sala 2" : "",
      isAllDay: i % 9 === 0 && i % 10 !== 1,
      timezoneId: ZONE,
      status: "CONFIRMED",
      availability: "BUSY",
      createdAt: "2025-01-10T12:00:00.000Z",
      updatedAt: "2025-01-11T08:30:00+00:00",
      rrule: null,
      overrides: [],
    };
    if (event.isAllDay) {
      Object.assign(event, { startDate: day, endDate: day });
    } else {
      Object.assign(event, {
        startLocal,
        endLocal,
        startUtc: cal.localToInstant(startLocal, ZONE).utc,
        endUtc: cal.localToInstant(endLocal, ZONE).utc,
      });
    }
    if (i % 10 === 1) {
      event.rrule = "FREQ=WEEKLY;COUNT=30";
      const cancelled = event.isAllDay ? cal.addDays(day, 7) : cal.formatLocal(cal.parseLocal(startLocal) + 7 * 86_400_000);
      event.overrides.push({ originalStart: cancelled, overrideType: "CANCELLED" });
      const moved = cal.formatLocal(cal.parseLocal(startLocal) + 14 * 86_400_000);
      const movedStart = cal.formatLocal(cal.parseLocal(moved) + 86_400_000);
      const movedEnd = cal.formatLocal(cal.parseLocal(movedStart) + 3 * 3_600_000);
      event.overrides.push({
        originalStart: moved,
        overrideType: "MODIFIED",
        startLocal: movedStart,
        endLocal: movedEnd,
        startUtc: cal.localToInstant(movedStart, ZONE).utc,
        endUtc: cal.localToInstant(movedEnd, ZONE).utc,
        title: "Remarcada",
      });
    }
    events.push(event);
  }
  return events;
}

// --- measuring ------------------------------------------------------------------------

function measure(work) {
  const t0 = performance.now();
  const result = work();
  return { ms: performance.now() - t0, result };
}
const mid = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

function compare(label, work, baseline) {
  work();
  baseline();
  const times = { work: [], base: [], ratio: [] };
  for (let i = 0; i < RUNS; i++) {
    const w = measure(work).ms;
    const b = measure(baseline).ms;
    times.work.push(w);
    times.base.push(b);
    times.ratio.push(w / b);
  }
  console.log(`${label}: median of ${RUNS} runs (ms): ${mid(times.work).toFixed(1)} against ${mid(times.base).toFixed(1)}; ratio ${mid(times.ratio).toFixed(2)}`);
}

const text = makeFile();
const plan = cal.readICalendar(text, "bench.ics", { defaultTimeZone: ZONE });
assert.equal(plan.items.length, EVENTS, "every generated event must be read");
assert.equal(plan.counts.series, EVENTS / 10);
assert.equal(plan.warnings.length, 0);
console.log(`file of ${(text.length / 1e6).toFixed(1)} MB: ${plan.items.length} items, ${plan.counts.series} series, ${plan.counts.overrides} overrides`);
compare("read", () => cal.readICalendar(text, "bench.ics", { defaultTimeZone: ZONE }), () => plainRead(text));

const events = makeEvents();
const options = { calendarName: "Mesa de teste", timezoneId: ZONE, now: Date.UTC(2025, 5, 1) };
const written = cal.writeICalendar(events, options);
assert.equal(written.exported, EVENTS);
// The baseline joins as many ready lines as the writer gives out.
const ready = written.text.slice(0, -2).split("\r\n");
const plainWrite = () => ready.join("\r\n") + "\r\n";
assert.equal(plainWrite(), written.text);
console.log(`written: ${written.exported} events, ${ready.length} lines, ${(written.text.length / 1e6).toFixed(1)} MB`);
compare("write", () => cal.writeICalendar(events, options), plainWrite);
