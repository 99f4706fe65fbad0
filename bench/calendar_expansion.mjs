// Expansion benchmark: one year of 500 series in America/Sao_Paulo (weekly,
// monthly on a weekday, last business day; some with changed and cancelled
// dates and holiday policies) expanded by the page's own modules, against a
// plain loop that builds the same occurrences from dates known beforehand
// with one localToInstant each. Prints both medians and their ratio.
//
//   node bench/calendar_expansion.mjs        (after `npm ci` in web/)
//   RUNS=25 node bench/calendar_expansion.mjs
import assert from "node:assert/strict";

import { importCalendarModule, seededRandom } from "./page_modules.mjs";

const RUNS = Number(process.env.RUNS || 15);
const ZONE = "America/Sao_Paulo";
const SERIES = 500;

const cal = await importCalendarModule();

// --- the series ---------------------------------------------------------------

const random = seededRandom(7);

const WEEKDAYS = ["MO", "TU", "WE", "TH", "FR", "SA"];
const POLICIES = [null, null, "IGNORE", "NON_WORKING", "MOVE_AFTER", "MOVE_BEFORE", "ASK", "CANCEL_OCCURRENCE"];

function timedEvent(id, startLocal, minutes, rrule, holidayPolicy) {
  const startUtc = cal.localToInstant(startLocal, ZONE).utc;
  const endLocal = cal.formatLocal(cal.parseLocal(startLocal) + minutes * 60_000);
  return {
    id,
    title: `Sessão ${id}`,
    isAllDay: false,
    timezoneId: ZONE,
    startLocal,
    endLocal,
    startUtc,
    endUtc: cal.formatInstant(cal.parseInstant(startUtc) + minutes * 60_000),
    rrule,
    holidayPolicy,
    overrides: [],
  };
}

function makeEvents() {
  const events = [];
  for (let i = 0; i < SERIES; i++) {
    const id = `ev-${String(i).padStart(3, "0")}`;
    const start = cal.addDays("2023-01-02", random(800));
    const time = `${String(17 + random(5)).padStart(2, "0")}:${random(2) ? "30" : "00"}:00`;
    const policy = POLICIES[random(POLICIES.length)];
    const kind = i % 3;
    let event;
    if (kind === 0) {
      const days = [WEEKDAYS[random(6)], WEEKDAYS[random(6)]];
      event = timedEvent(id, `${start}T${time}`, 180 + 30 * random(4), `FREQ=WEEKLY;BYDAY=${[...new Set(days)].join(",")}`, policy);
    } else if (kind === 1) {
      const ordinal = [1, 2, 3, 4, -1][random(5)];
      event = timedEvent(id, `${start}T${time}`, 240, `FREQ=MONTHLY;BYDAY=${ordinal}${WEEKDAYS[random(6)]}`, policy);
    } else if (i % 2) {
      event = timedEvent(id, `${start}T${time}`, 60, "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", "MOVE_BEFORE");
    } else {
      event = {
        id,
        title: `Prazo ${id}`,
        isAllDay: true,
        timezoneId: ZONE,
        startDate: start,
        endDate: start,
        rrule: "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
        holidayPolicy: "MOVE_BEFORE",
        overrides: [],
      };
    }
    events.push(event);
  }
  return events;
}

const events = makeEvents();
const holidays = cal.HolidayCalendar.computedOnly();
const request = { from: "2025-01-01", to: "2025-12-31", viewerTimeZone: ZONE, holidays, calendarHolidayPolicy: "IGNORE" };

// Every fifth series gets a cancelled date and a date moved by two days, both inside the year.
for (const [n, event] of events.entries()) {
  if (n % 5 !== 0) continue;
  const dates = cal.expandEvent(event, request).filter((o) => o.origin === "SERIES");
  if (dates.length < 4) continue;
  event.overrides.push({ originalStart: dates[1].occurrenceId, overrideType: "CANCELLED", source: "USER" });
  const moved = dates[3];
  if (event.isAllDay) {
    event.overrides.push({
      originalStart: moved.occurrenceId,
      overrideType: "MODIFIED",
      startDate: cal.addDays(moved.startDate, 2),
      endDate: cal.addDays(moved.endDate, 2),
      title: "Remarcado",
    });
  } else {
    const startLocal = cal.formatLocal(cal.parseLocal(moved.startLocal) + 2 * cal.MS_PER_DAY);
    const endLocal = cal.formatLocal(cal.parseLocal(moved.endLocal) + 2 * cal.MS_PER_DAY);
    event.overrides.push({
      originalStart: moved.occurrenceId,
      overrideType: "MODIFIED",
      startLocal,
      endLocal,
      startUtc: cal.localToInstant(startLocal, ZONE).utc,
      endUtc: cal.localToInstant(endLocal, ZONE).utc,
      title: "Remarcado",
    });
  }
}

// --- the baseline -------------------------------------------------------------

// What the plain loop is handed: each occurrence's dates and outcome, already
// decided. It only builds the records, turning each wall-clock start into an
// instant once.
function precompute(occurrences) {
  return occurrences.map((o) => ({
    event: o.event,
    occurrenceId: o.occurrenceId,
    start: o.isAllDay ? o.startDate : o.startLocal,
    length: o.isAllDay ? cal.daysBetween(o.startDate, o.endDate) : cal.parseInstant(o.endUtc) - cal.parseInstant(o.startUtc),
    wallLength: o.isAllDay ? 0 : cal.parseLocal(o.endLocal) - cal.parseLocal(o.startLocal),
    status: o.status,
    origin: o.origin,
    holidays: o.holidays,
    movedByHoliday: o.movedByHoliday,
    needsHolidayOverride: o.needsHolidayOverride,
    title: o.title,
    description: o.description,
    location: o.location,
  }));
}

function plainLoop(items) {
  const out = new Array(items.length);
  for (let i = 0; i < items.length; i++) {
    const it = items[i];
    const allDay = it.event.isAllDay;
    let startUtc = null;
    let endUtc = null;
    let startLocal = null;
    let endLocal = null;
    let startDate = null;
    let endDate = null;
    if (allDay) {
      startDate = it.start;
      endDate = cal.addDays(it.start, it.length);
    } else {
      startLocal = it.start;
      startUtc = cal.localToInstant(it.start, ZONE).utc;
      endUtc = cal.formatInstant(cal.parseInstant(startUtc) + it.length);
      endLocal = cal.formatLocal(cal.parseLocal(it.start) + it.wallLength);
    }
    out[i] = {
      occurrenceId: it.occurrenceId,
      isAllDay: allDay,
      startUtc,
      endUtc,
      startLocal,
      endLocal,
      startDate,
      endDate,
      status: it.status,
      origin: it.origin,
      holidays: it.holidays,
      movedByHoliday: it.movedByHoliday,
      needsHolidayOverride: it.needsHolidayOverride,
      title: it.title,
      description: it.description,
      location: it.location,
      event: it.event,
    };
  }
  return out;
}

// --- measuring ------------------------------------------------------------------

// The two are run in turns, so a busy machine slows both alike; the ratio is
// the median of the ratios of each turn.
function measure(work) {
  const t0 = performance.now();
  const result = work();
  return { ms: performance.now() - t0, result };
}
const mid = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

const expanded = measure(() => cal.expandEvents(events, request)); // warms the caches and the JIT
const items = precompute(expanded.result);
const plainFirst = measure(() => plainLoop(items));
assert.deepEqual(plainFirst.result, expanded.result, "the plain loop must build the same occurrences");
const times = { expansion: [], plain: [], ratio: [] };
for (let i = 0; i < RUNS; i++) {
  const e = measure(() => cal.expandEvents(events, request)).ms;
  const p = measure(() => plainLoop(items)).ms;
  times.expansion.push(e);
  times.plain.push(p);
  times.ratio.push(e / p);
}

const count = expanded.result.length;
const moved = expanded.result.filter((o) => o.movedByHoliday).length;
const changed = expanded.result.filter((o) => o.origin === "OVERRIDE" || o.status !== "ACTIVE").length;
console.log(`${SERIES} series over 2025 in ${ZONE}: ${count} occurrences (${moved} moved by holidays, ${changed} changed, cancelled or skipped)`);
console.log(`median of ${RUNS} runs (ms): expansion ${mid(times.expansion).toFixed(1)}, plain loop ${mid(times.plain).toFixed(1)}`);
console.log(`ratio expansion / plain loop (median of the turns): ${mid(times.ratio).toFixed(2)}`);
