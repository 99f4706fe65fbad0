// See bench/calendar_views. A space with 500 single events and 50 weekly
// series in one month, shown by the real program. Times, inside the page, the
// month and the week views from the answer of db_list_events to the painted
// frame, on opening and after a drag's reload; the baseline draws the same day
// items as a bare list of buttons in the same page, from the same answer text.
// Prints the medians and their ratios.
import { execFileSync } from "node:child_process";
import path from "node:path";

import { ROOT, importPageCode } from "./page_modules.mjs";
import { BIN, ELEMENT, INVOKE, WEBDRIVER, WORK, WebDriver, dateOf, freePort, pad, start, stopAll, waitFor, weekday } from "../tests/e2e/harness.mjs";

const RUNS = Number(process.env.RUNS || 7);
const ZONE = "America/Sao_Paulo";
const DRAGGED = "Arrastar";

// The page's layout code, for the baseline's list of day items.
const cal = await importPageCode(
  `export { expandEvents } from ${JSON.stringify(path.join(ROOT, "web/src/calendar/dates/occurrences.ts"))};
   export { layoutDays, datesBetween, weekOf } from ${JSON.stringify(path.join(ROOT, "web/src/calendar/views/grid.ts"))};
   export { entryTimeOnDay } from ${JSON.stringify(path.join(ROOT, "web/src/calendar/views/labels.ts"))};`,
);

// --- the data ------------------------------------------------------------------

const utcOf = (local) => new Date(`${local}-03:00`).toISOString().replace(".000", ""); // São Paulo: UTC−3 all year
const CODES = ["SU", "MO", "TU", "WE", "TH", "FR", "SA"];

// Next month, so that paging back to it always lands on its first day.
const now = new Date(Date.now() - 3 * 3600_000);
const first = dateOf(now.getUTCFullYear(), now.getUTCMonth() + 2, 1);
const [YEAR, MONTH] = [Number(first.slice(0, 4)), Number(first.slice(5, 7))];
const DAYS_IN_MONTH = Number(dateOf(YEAR, MONTH + 1, 0).slice(8));
const DRAG_DAY = dateOf(YEAR, MONTH, 12);

function timed(title, date, fromMinutes, minutes, rrule = null) {
  const at = (m) => `${date}T${pad(Math.floor(m / 60))}:${pad(m % 60)}:00`;
  const end = fromMinutes + minutes;
  const endLocal = end >= 1440 ? `${dateOf(YEAR, MONTH, Number(date.slice(8)) + 1)}T${pad(Math.floor((end - 1440) / 60))}:${pad(end % 60)}:00` : at(end);
  return {
    title,
    description: "",
    location: "Mesa",
    timing: { isAllDay: false, timezoneId: ZONE, startLocal: at(fromMinutes), endLocal, startUtc: utcOf(at(fromMinutes)), endUtc: utcOf(endLocal), startDate: null, endDate: null },
    rrule,
    availability: "BUSY",
    status: "CONFIRMED",
  };
}

function allDay(title, date, days) {
  return {
    title,
    description: "",
    location: "",
    timing: { isAllDay: true, timezoneId: ZONE, startLocal: null, endLocal: null, startUtc: null, endUtc: null, startDate: date, endDate: dateOf(YEAR, MONTH, Number(date.slice(8)) + days - 1) },
    rrule: null,
    availability: "BUSY",
    status: "CONFIRMED",
  };
}

function makeFields() {
  const list = [timed(DRAGGED, DRAG_DAY, 8 * 60, 60)];
  for (let i = 1; i < 500; i++) {
    const day = dateOf(YEAR, MONTH, 1 + (i % DAYS_IN_MONTH));
    if (i % 25 === 0) list.push(allDay(`Feira ${i}`, dateOf(YEAR, MONTH, 20 + (i % 8)), 1 + (i % 3)));
    else list.push(timed(`Sessão ${i}`, day, 9 * 60 + ((i * 37) % (12 * 60)), 30 + ((i * 13) % 6) * 30));
  }
  for (let i = 0; i < 50; i++) {
    const day = dateOf(YEAR, MONTH, 1 + (i % 7));
    list.push(timed(`Campanha ${i}`, day, 18 * 60 + (i % 4) * 30, 180, `FREQ=WEEKLY;BYDAY=${CODES[weekday(day)]}`));
  }
  return list;
}

function invoke(dataDir, calls) {
  const args = ["--data", dataDir];
  for (const [name, value] of calls) args.push(name, JSON.stringify(value ?? {}));
  return execFileSync(INVOKE, args, { encoding: "utf8", maxBuffer: 64 << 20 }).trim().split("\n").map((l) => JSON.parse(l));
}

// --- inside the page -----------------------------------------------------------

// Every answer of db_list_events, with the moment it reached the page.
const RECORD = `
  const h = window.webkit.messageHandlers.norvo;
  window.__benchHandler = h; // the same wrapper object for the page's whole life
  const post = h.postMessage.bind(h);
  window.__bench = { answers: [] };
  h.postMessage = async (m) => {
    const reply = await post(m);
    if (m && m.name === "db_list_events") window.__bench.answers.push({ t: performance.now(), text: reply });
    return reply;
  };
  done(true);`;

// After the next frame has been painted.
const PAINTED = `const painted = () => new Promise((r) => requestAnimationFrame(() => { const c = new MessageChannel(); c.port1.onmessage = () => r(performance.now()); c.port2.postMessage(0); }));`;

// From the answer that came after \`mark\` to the frame where \`selector\` is drawn.
const VIEW_TIME = `${PAINTED}
  const [mark, selector] = arguments;
  while (window.__bench.answers.length <= mark) await new Promise((r) => setTimeout(r, 1));
  const t0 = window.__bench.answers[mark].t;
  while (!document.querySelector(selector)) await new Promise((r) => setTimeout(r, 0));
  const t1 = await painted();
  done({ ms: t1 - t0, index: mark });`;

// The same answer text parsed and its day items drawn as plain buttons.
const BASELINE_TIME = `${PAINTED}
  const [index, labels] = arguments;
  const text = window.__bench.answers[index].text;
  const t0 = performance.now();
  const events = JSON.parse(text).value;
  const box = document.createElement("div");
  box.style.cssText = "position:fixed;inset:0;overflow:auto;z-index:99;background:#111";
  for (const label of labels) {
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = label;
    box.append(b);
  }
  document.body.append(box);
  const t1 = await painted();
  box.remove();
  done({ ms: t1 - t0, events: events.length });`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  const dataDir = path.join(WORK, "bench-calendario");
  const [boot] = invoke(dataDir, [["db_bootstrap_local"]]);
  const spaceId = boot.workspaceId;
  const [calendar] = invoke(dataDir, [["db_get_workspace_calendar", { workspaceId: spaceId, defaultTimezoneId: ZONE }]]);
  const fields = makeFields();
  for (let i = 0; i < fields.length; i += 100) {
    invoke(dataDir, fields.slice(i, i + 100).map((f) => ["db_create_event", { workspaceId: spaceId, calendarId: calendar.id, fields: f }]));
  }

  const port = await freePort();
  start(WEBDRIVER, [`--port=${port}`], { NORVO_DATA_DIR: dataDir, TZ: ZONE, WEBKIT_DISABLE_COMPOSITING_MODE: undefined }, "bench-calendar.log");
  const wd = new WebDriver(port);
  await waitFor(() => wd.request("GET", "/status").then((v) => v.ready, () => false), 60000, "WebKitWebDriver");
  await wd.newSession(BIN, ["--automation"]);
  await wd.labelled("Calendário", "button", 90000);
  await wd.request("POST", `/session/${wd.session}/window/rect`, { width: 1280, height: 820 });
  // WebKitWebDriver now and then fails to read a script's answer; every script here may run again.
  const run = async (...args) => {
    for (let attempt = 1; ; attempt++) {
      try {
        return await wd.run(...args);
      } catch (error) {
        if (attempt >= 3 || !/Could not parse script result/.test(String(error))) throw error;
      }
    }
  };
  await run(RECORD);
  const count = async () => run(`done(window.__bench.answers.length);`);
  const click = async (label) => wd.click(await wd.labelled(label, "button"));
  const viewTime = (mark, selector) => run(VIEW_TIME, mark, selector);
  const answerAt = async (index) => JSON.parse(await run(`done(window.__bench.answers[arguments[0]].text);`, index)).value;

  // Presses on the entry and lets go over the target: lower in a day cell, or level with the press in a time column.
  async function drag(selector, targetSelector, level) {
    const [x0, y0, x1, y1] = (
      await run(
        `const a = document.querySelector(arguments[0]).getBoundingClientRect();
         const b = document.querySelector(arguments[1]).getBoundingClientRect();
         const y0 = a.top + Math.min(a.height / 2, 8);
         done([a.left + a.width / 2, y0, b.left + b.width / 2, arguments[2] ? y0 : b.top + Math.min(b.height - 4, 40)]);`,
        selector,
        targetSelector,
        level,
      )
    ).map(Math.round);
    await wd.request("POST", `/session/${wd.session}/actions`, {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            { type: "pointerMove", origin: "viewport", x: x0, y: y0 },
            { type: "pointerDown", button: 0 },
            { type: "pointerMove", duration: 100, origin: "viewport", x: Math.round((x0 + x1) / 2), y: y1 },
            { type: "pointerMove", duration: 100, origin: "viewport", x: x1, y: y1 },
            { type: "pointerUp", button: 0 },
          ],
        },
      ],
    });
  }

  // The notice's "Desfazer", when there is one, and the reload that follows it.
  async function undoIfMoved(original) {
    const m = await count();
    const clicked = await run(`const b = [...document.querySelectorAll(".cal-notice button")].find((x) => x.textContent === "Desfazer"); b?.click(); done(!!b);`);
    if (clicked) await viewTime(m, original);
  }

  function labelsFor(events, from, to) {
    const days = cal.datesBetween(from, to);
    const occurrences = cal.expandEvents(events, { from, to, viewerTimeZone: ZONE });
    const map = cal.layoutDays(occurrences, days, ZONE);
    const labels = [];
    for (const [day, items] of map) for (const item of items) labels.push(`${cal.entryTimeOnDay(item, day)} ${item.occurrence.title || item.occurrence.event.title}`);
    return labels;
  }

  async function baseline(index, labels) {
    const times = [];
    for (let i = 0; i <= RUNS; i++) {
      const { ms } = await run(BASELINE_TIME, index, labels);
      if (i > 0) times.push(ms);
    }
    return median(times);
  }

  // Runs the step and waits until its answers have come and the page is idle again.
  async function settled(step) {
    const before = await count();
    await step();
    let seen = before;
    for (let quiet = 0; quiet < 5; ) {
      await new Promise((r) => setTimeout(r, 100));
      const now = await count();
      quiet = now === seen && now > before - 1 ? quiet + 1 : 0;
      seen = now;
    }
  }

  const results = [];
  async function measure(name, { away, back, ready, range }) {
    const times = [];
    let index = -1;
    for (let i = 0; i <= RUNS; i++) {
      await settled(away);
      const mark = await count();
      await back();
      const t = await viewTime(mark, ready);
      if (i > 0) times.push(t.ms);
      index = t.index;
    }
    const events = await answerAt(index);
    const labels = labelsFor(events, ...range);
    results.push({ name, view: median(times), base: await baseline(index, labels), items: labels.length });
  }

  const day13 = dateOf(YEAR, MONTH, 13);
  const monthStart = dateOf(YEAR, MONTH, 1 - weekday(first));
  const last = dateOf(YEAR, MONTH, DAYS_IN_MONTH);
  const monthRange = [monthStart, dateOf(YEAR, MONTH, DAYS_IN_MONTH + 6 - weekday(last))];
  const entryIn = (kind, day) => `[data-drop-kind='${kind}'][data-drop-day='${day}'] button[aria-label^='${DRAGGED},']`;

  const mark0 = await count();
  await click("Calendário");
  await click("Próximo mês");
  await viewTime(mark0, entryIn("day", DRAG_DAY));
  await measure("month, opened", { away: () => click("Próximo mês"), back: () => click("Mês anterior"), ready: entryIn("day", DRAG_DAY), range: monthRange });
  await measure("month, after a drag", {
    away: () => undoIfMoved(entryIn("day", DRAG_DAY)),
    back: () => drag(entryIn("day", DRAG_DAY), `[data-drop-kind='day'][data-drop-day='${day13}']`, false),
    ready: entryIn("day", day13),
    range: monthRange,
  });
  await undoIfMoved(entryIn("day", DRAG_DAY));

  // The week of the dragged day: from the month's first day, whole weeks forward.
  await click("Semana");
  for (let i = 0; i < Math.floor((11 + weekday(first)) / 7); i++) await click("Próxima semana");
  await waitFor(() => run(`done(!!document.querySelector(arguments[0]))`, entryIn("time-day", DRAG_DAY)), 30000, "the week");
  const week = cal.weekOf(DRAG_DAY, 0);
  await measure("week, opened", { away: () => click("Próxima semana"), back: () => click("Semana anterior"), ready: entryIn("time-day", DRAG_DAY), range: [week[0], week[6]] });
  await measure("week, after a drag", {
    away: () => undoIfMoved(entryIn("time-day", DRAG_DAY)),
    back: () => drag(entryIn("time-day", DRAG_DAY), `[data-drop-kind='time-day'][data-drop-day='${day13}']`, true),
    ready: entryIn("time-day", day13),
    range: [week[0], week[6]],
  });
  await undoIfMoved(entryIn("time-day", DRAG_DAY));

  console.log(`calendar views, ${fields.length} events (${RUNS} runs each, medians; answer of db_list_events to the painted frame)`);
  for (const r of results) {
    console.log(`${r.name.padEnd(22)} view ${r.view.toFixed(1).padStart(6)} ms   bare buttons ${r.base.toFixed(1).padStart(6)} ms   ratio ${(r.view / r.base).toFixed(2)}   (${r.items} day items)`);
  }
  await wd.request("DELETE", `/session/${wd.session}`).catch(() => {});
}

try {
  await main();
} finally {
  await stopAll();
}
