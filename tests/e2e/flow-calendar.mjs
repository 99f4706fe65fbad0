// The calendar as a person uses it: a weekly series and a single event made
// through norvo-invoke, seen in the month, the week and the list, dragged to
// other days (with the scope question of a series and the undo of the
// notice), and the calendar's colour. Run by tests/e2e/run.
import { execFileSync } from "node:child_process";
import path from "node:path";

import {
  BIN, ELEMENT, WEBDRIVER, WORK, addDays, assert, assertEqual, dateOf, freePort, invoke, PageUi, runTests, start, test,
  waitFor, WebDriver, weekday,
} from "./harness.mjs";

const ARTIFACTS = path.join(path.dirname(BIN), "test-logs", "e2e");
const ZONE = "America/Sao_Paulo";
const SERIES = "Campanha: A Maldição de Strahd";
const SINGLE = "Sessão zero da mesa de quinta";

const MONTHS = ["janeiro", "fevereiro", "março", "abril", "maio", "junho", "julho", "agosto", "setembro", "outubro", "novembro", "dezembro"];
const SHORT_MONTHS = ["jan", "fev", "mar", "abr", "mai", "jun", "jul", "ago", "set", "out", "nov", "dez"];
const SHORT_WEEKDAYS = ["dom", "seg", "ter", "qua", "qui", "sex", "sáb"];

const when = (date, time) => `${SHORT_WEEKDAYS[weekday(date)]}, ${Number(date.slice(8))} de ${SHORT_MONTHS[Number(date.slice(5, 7)) - 1]}, ${time}`;
// São Paulo keeps UTC−3 all year since 2019.
const utcOf = (date, time) => new Date(`${date}T${time}:00-03:00`).toISOString().replace(".000", "");


function timing(date, from, to) {
  return {
    isAllDay: false,
    timezoneId: ZONE,
    startLocal: `${date}T${from}:00`,
    endLocal: `${date}T${to}:00`,
    startUtc: utcOf(date, from),
    endUtc: utcOf(date, to),
    startDate: null,
    endDate: null,
  };
}

class Ui extends PageUi {
  async click(label) {
    await this.wd.click(await this.button(label));
  }
  /** The entry of the event on that day of the month grid. */
  entryOn(date, title, ms) {
    return this.xpath(`//*[@data-drop-kind='day' and @data-drop-day='${date}']//button[starts-with(@aria-label,'${title},')]`, ms);
  }
  async text(selector) {
    return this.js(`done(document.querySelector(arguments[0])?.textContent ?? null);`, selector);
  }
  async waitText(selector, expected, what) {
    return waitFor(async () => (await this.text(selector)) === expected, 30000, what ?? `${selector} to read ${expected}`);
  }
  /** Presses on the element, moves over the day's cell and lets go, as a mouse does. */
  async dragTo(element, date, kind = "day") {
    const rects = await this.js(
      `const [el, day, kind] = arguments;
       const a = el.getBoundingClientRect();
       const b = document.querySelector('[data-drop-kind="' + kind + '"][data-drop-day="' + day + '"]').getBoundingClientRect();
       done([a.left + a.width / 2, a.top + a.height / 2, b.left + b.width / 2, b.top + Math.min(b.height - 4, 40)]);`,
      { [ELEMENT]: element },
      date,
      kind,
    );
    const [x0, y0, x1, y1] = rects.map(Math.round);
    await this.wd.request("POST", `/session/${this.wd.session}/actions`, {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            { type: "pointerMove", origin: "viewport", x: x0, y: y0 },
            { type: "pointerDown", button: 0 },
            { type: "pointerMove", duration: 150, origin: "viewport", x: Math.round((x0 + x1) / 2), y: Math.round((y0 + y1) / 2) },
            { type: "pointerMove", duration: 150, origin: "viewport", x: x1, y: y1 },
            { type: "pointerUp", button: 0 },
          ],
        },
      ],
    });
    await this.wd.request("DELETE", `/session/${this.wd.session}/actions`).catch(() => {});
  }
}

async function main() {
  assert(BIN && WORK && WEBDRIVER, "NORVO_BIN, NORVO_WEBDRIVER and NORVO_E2E_WORK must be set");
  const dataDir = path.join(WORK, "calendario");

  // The month of today in São Paulo: the series begins on its first Tuesday, the single event is on the 10th.
  const today = new Date(Date.now() - 3 * 3600_000).toISOString().slice(0, 10);
  const [year, month] = [Number(today.slice(0, 4)), Number(today.slice(5, 7))];
  let first = dateOf(year, month, 1);
  while (weekday(first) !== 2) first = addDays(first, 1);
  const tuesdays = [0, 1, 2, 3].map((i) => addDays(first, 7 * i));
  const singleDay = dateOf(year, month, 10);

  const [boot] = invoke(dataDir, ["db_bootstrap_local"]);
  const spaceId = boot.workspaceId;
  const [calendar] = invoke(dataDir, ["db_get_workspace_calendar", { workspaceId: spaceId, defaultTimezoneId: ZONE }]);
  const base = { description: "", location: "", availability: "BUSY", status: "CONFIRMED" };
  const [series, single] = invoke(
    dataDir,
    ["db_create_event", { workspaceId: spaceId, calendarId: calendar.id, fields: { ...base, title: SERIES, timing: timing(first, "20:00", "23:00"), rrule: "FREQ=WEEKLY;BYDAY=TU" } }],
    ["db_create_event", { workspaceId: spaceId, calendarId: calendar.id, fields: { ...base, title: SINGLE, timing: timing(singleDay, "19:00", "22:00"), rrule: null } }],
  );

  const port = await freePort();
  // Screenshots hang without compositing, so this window keeps it; the zone is the one the events were made in.
  start(WEBDRIVER, [`--port=${port}`], { NORVO_DATA_DIR: dataDir, TZ: ZONE, WEBKIT_DISABLE_COMPOSITING_MODE: undefined }, "webdriver-calendar.log");
  const wd = new WebDriver(port);
  await waitFor(() => wd.request("GET", "/status").then((v) => v.ready, () => false), 60000, "WebKitWebDriver");
  await wd.newSession(BIN, ["--automation"]);
  const ui = new Ui(wd);
  await ui.button("Calendário", 90000);
  await ui.resize(1280, 820);
  const storedEvents = () => ui.command("db_list_all_events", { workspaceId: spaceId, calendarId: calendar.id });
  const monthTitle = `${MONTHS[month - 1][0].toUpperCase()}${MONTHS[month - 1].slice(1)} de ${year}`;

  await test("Calendário opens the month with the series on each of its days", async () => {
    await ui.click("Calendário");
    await ui.waitText(".cal-heading", monthTitle);
    for (const date of tuesdays) await ui.entryOn(date, SERIES);
    await ui.entryOn(singleDay, SINGLE);
    assertEqual(await ui.text(".cal-zone"), "São Paulo e Brasília · UTC\u221203:00", "zone text");
    await wd.screenshot(path.join(ARTIFACTS, "calendar-month.png"));
  });

  await test("Semana and Lista switch and are remembered", async () => {
    await ui.click("Semana");
    await ui.xpath("//section[@aria-label='Semana']");
    await ui.click("Lista");
    await ui.xpath("//section[@aria-label='Lista de eventos']");
    assertEqual(await ui.js(`done(localStorage.getItem("norvo.calendar.view"))`), "list", "stored view");
    await ui.click("Cadernos");
    await ui.click("Calendário");
    await ui.xpath("//section[@aria-label='Lista de eventos']");
    await ui.resize(880, 560);
    await wd.screenshot(path.join(ARTIFACTS, "calendar-list-880.png"));
    await ui.click("Semana");
    await ui.xpath("//section[@aria-label='Semana']");
    await wd.screenshot(path.join(ARTIFACTS, "calendar-week-880.png"));
    await ui.click("Mês");
    await wd.screenshot(path.join(ARTIFACTS, "calendar-month-880.png"));
    await ui.resize(1280, 820);
    await ui.waitText(".cal-heading", monthTitle);
  });

  await test("a single event dragged to the next day moves, and Desfazer brings it back", async () => {
    const next = addDays(singleDay, 1);
    await ui.dragTo(await ui.entryOn(singleDay, SINGLE), next);
    await ui.waitText(".cal-notice > span", `"${SINGLE}" foi para ${when(next, "19:00")}.`);
    await ui.entryOn(next, SINGLE);
    assertEqual((await storedEvents()).find((e) => e.id === single.id).startLocal, `${next}T19:00:00`, "stored start after the move");
    await ui.click("Desfazer");
    await ui.waitText(".cal-notice > span", "Mudança desfeita.");
    await ui.entryOn(singleDay, SINGLE);
    assertEqual((await storedEvents()).find((e) => e.id === single.id).startLocal, `${singleDay}T19:00:00`, "stored start after the undo");
  });

  await test("one date of the series dragged with Só esta stores one changed date", async () => {
    const date = tuesdays[1];
    await ui.dragTo(await ui.entryOn(date, SERIES), addDays(date, 1));
    await ui.xpath(`//h2[normalize-space()='Mover "${SERIES}"']`);
    await wd.screenshot(path.join(ARTIFACTS, "calendar-scope.png"));
    await ui.click("Só esta");
    await ui.waitText(".cal-notice > span", `Esta ocorrência de "${SERIES}" foi para ${when(addDays(date, 1), "20:00")}.`);
    await ui.entryOn(addDays(date, 1), SERIES);
    const overrides = (await storedEvents()).find((e) => e.id === series.id).overrides;
    assertEqual(
      overrides.map((o) => [o.originalStart, o.overrideType, o.startLocal]),
      [[`${date}T20:00:00`, "MODIFIED", `${addDays(date, 1)}T20:00:00`]],
      "stored overrides",
    );
  });

  await test("another date dragged with Esta e as próximas leaves two series", async () => {
    const date = tuesdays[2];
    await ui.dragTo(await ui.entryOn(date, SERIES), addDays(date, 1));
    await ui.click("Esta e as próximas");
    await ui.waitText(".cal-notice > span", `"${SERIES}" vai para ${when(addDays(date, 1), "20:00")} desta ocorrência em diante.`);
    await ui.entryOn(addDays(tuesdays[3], 1), SERIES);
    await ui.entryOn(tuesdays[0], SERIES);
    const all = (await storedEvents()).filter((e) => e.title === SERIES);
    assertEqual(all.length, 2, "series stored");
    const [old, created] = all[0].id === series.id ? all : [all[1], all[0]];
    assert(/UNTIL=/.test(old.rrule) && old.rrule.startsWith("FREQ=WEEKLY;BYDAY=TU"), `old rule ends: ${old.rrule}`);
    assertEqual([created.rrule, created.startLocal], ["FREQ=WEEKLY;BYDAY=WE", `${addDays(date, 1)}T20:00:00`], "new series");
  });

  await test("a colour picked under Cor is stored on the calendar", async () => {
    await ui.click("Cor");
    await ui.xpath("//h3[normalize-space()='Cor do calendário']");
    await ui.wd.click(await ui.xpath("//*[@role='radio' and @aria-label='Verde']"));
    await waitFor(async () => (await ui.js(`done(document.querySelector("[role=radio][aria-label=Verde]")?.getAttribute("aria-checked"))`)) === "true", 20000, "Verde checked");
    await wd.screenshot(path.join(ARTIFACTS, "calendar-color.png"));
    const stored = await ui.command("db_get_workspace_calendar", { workspaceId: spaceId, defaultTimezoneId: ZONE });
    assertEqual(stored.color, "#4fb36b", "stored colour");
  });

  await wd.request("DELETE", `/session/${wd.session}`).catch(() => {});
}

runTests(main);
