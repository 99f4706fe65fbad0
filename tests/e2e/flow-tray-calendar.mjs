// The tray's small calendar as a person reaches it: on a private bus with a
// fake panel, "Calendário" is chosen in the icon's menu (through the menu the
// panel reads over D-Bus); the window shows the month with today and the
// event days marked, lists the chosen day's events, and "Abrir o calendário"
// hides it and opens the main window on the calendar. Run by tests/e2e/run.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import {
  ARTIFACTS, BIN, TOOLS, WEBDRIVER, WORK, WebDriver, assert, assertEqual, freePort, launchedProgram, privateBus, runTests, sleep, start,
  test, waitFor, xScreenshot, xWindows,
} from "./harness.mjs";

const INVOKE = path.join(path.dirname(BIN), "tools", "norvo-invoke");
const PANEL = path.join(TOOLS, "norvo-e2e-panel");
const ZONE = "America/Sao_Paulo";
const WEEKLY = "Mesa de quinta";
const NIGHT = "Vigília na Torre dos Magos Esquecidos de Valdoria do Norte";
// Xvfb's screen (tests/e2e/with-display) has no panels: the work area is all of it.
const SCREEN = { width: 1400, height: 900 };

const MONTHS = ["janeiro", "fevereiro", "março", "abril", "maio", "junho", "julho", "agosto", "setembro", "outubro", "novembro", "dezembro"];
const WEEKDAYS = ["Domingo", "Segunda-feira", "Terça-feira", "Quarta-feira", "Quinta-feira", "Sexta-feira", "Sábado"];
const pad = (n) => String(n).padStart(2, "0");
const dateOf = (y, m, d) => {
  const t = new Date(Date.UTC(y, m - 1, d));
  return `${t.getUTCFullYear()}-${pad(t.getUTCMonth() + 1)}-${pad(t.getUTCDate())}`;
};
const addDays = (date, n) => dateOf(Number(date.slice(0, 4)), Number(date.slice(5, 7)), Number(date.slice(8, 10)) + n);
const weekday = (date) => new Date(`${date}T12:00:00Z`).getUTCDay();
const longDate = (date) => `${WEEKDAYS[weekday(date)]}, ${Number(date.slice(8))} de ${MONTHS[Number(date.slice(5, 7)) - 1]} de ${date.slice(0, 4)}`;
// São Paulo keeps UTC−3 all year since 2019.
const utcOf = (local) => new Date(`${local}-03:00`).toISOString().replace(".000", "");

function invoke(dataDir, ...calls) {
  const args = ["--data", dataDir];
  for (const [name, value] of calls) args.push(name, JSON.stringify(value ?? {}));
  return execFileSync(INVOKE, args, { encoding: "utf8" }).trim().split("\n").map((line) => JSON.parse(line));
}

const timed = (startLocal, endLocal) => ({
  isAllDay: false, timezoneId: ZONE, startLocal, endLocal, startUtc: utcOf(startLocal), endUtc: utcOf(endLocal), startDate: null, endDate: null,
});

async function main() {
  assert(BIN && WORK && WEBDRIVER, "NORVO_BIN, NORVO_WEBDRIVER and NORVO_E2E_WORK must be set");
  const dataDir = path.join(WORK, "bandeja");
  const today = new Date(Date.now() - 3 * 3600_000).toISOString().slice(0, 10);
  const [year, month] = [Number(today.slice(0, 4)), Number(today.slice(5, 7))];
  let thursday = dateOf(year, month, 1);
  while (weekday(thursday) !== 4) thursday = addDays(thursday, 1);
  const thursdays = [0, 1, 2, 3].map((i) => addDays(thursday, 7 * i));
  // A Monday night into Tuesday, away from the Thursdays.
  let night = dateOf(year, month, 8);
  while (weekday(night) !== 1) night = addDays(night, 1);

  const [boot] = invoke(dataDir, ["db_bootstrap_local"]);
  const [calendar] = invoke(dataDir, ["db_get_workspace_calendar", { workspaceId: boot.workspaceId, defaultTimezoneId: ZONE }]);
  const base = { description: "", location: "", availability: "BUSY", status: "CONFIRMED" };
  invoke(
    dataDir,
    ["db_create_event", { workspaceId: boot.workspaceId, calendarId: calendar.id, fields: { ...base, title: WEEKLY, timing: timed(`${thursday}T20:00:00`, `${thursday}T23:00:00`), rrule: "FREQ=WEEKLY;BYDAY=TH" } }],
    ["db_create_event", { workspaceId: boot.workspaceId, calendarId: calendar.id, fields: { ...base, title: NIGHT, timing: timed(`${night}T22:00:00`, `${addDays(night, 1)}T02:00:00`), rrule: null } }],
  );

  // The panel is there before the program, as on a desktop after log-in.
  const bus = await privateBus("dbus-bandeja");
  start(PANEL, [], { DBUS_SESSION_BUS_ADDRESS: bus.address }, "painel-bandeja.out");
  const panelLines = () => fs.readFileSync(path.join(WORK, "painel-bandeja.out"), "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l));
  await waitFor(() => panelLines().some((l) => l.ready), 10000, "the fake panel");

  const port = await freePort();
  // Screenshots hang without compositing, so these windows keep it.
  const webdriver = start(
    WEBDRIVER,
    [`--port=${port}`],
    { NORVO_DATA_DIR: dataDir, TZ: ZONE, DBUS_SESSION_BUS_ADDRESS: bus.address, WEBKIT_DISABLE_COMPOSITING_MODE: undefined },
    "webdriver-bandeja.log",
  );
  const wd = new WebDriver(port);
  await waitFor(() => wd.request("GET", "/status").then((v) => v.ready, () => false), 60000, "WebKitWebDriver");
  await wd.newSession(BIN, ["--automation"]);
  const pid = await launchedProgram(webdriver);
  await wd.labelled("Criar nova nota", "button", 90000);
  const mainHandle = await wd.request("GET", `/session/${wd.session}/window`);
  const item = await waitFor(() => panelLines().find((l) => l.iconName), 30000, "the icon on the panel");
  const trayWindow = () => xWindows(pid).find((w) => w.title === "Calendário do Norvo");
  const mainWindow = () => xWindows(pid).find((w) => w.title !== "Calendário do Norvo" && w.type === "normal" && w.width > 400);
  const chooseInMenu = (label) => execFileSync(PANEL, ["click", item.service, item.path, label], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address } });
  const run = (body, ...args) => wd.run(body, ...args);
  const dayButton = (date) => `//button[starts-with(@aria-label, '${longDate(date)}')]`;
  const chosenLines = () => run(`done([...document.querySelectorAll(".tray-day-list li")].map((li) => li.textContent))`);

  await test("Calendário in the tray's menu shows the small window in the top-right corner of the work area", async () => {
    chooseInMenu("Calendário");
    const shown = await waitFor(() => trayWindow()?.mapped && trayWindow(), 30000, "the calendar window on the screen");
    assertEqual([shown.x, shown.y, shown.width, shown.height], [SCREEN.width - 340 - 8, 8, 340, 460], "its place and size");
    assert(mainWindow()?.mapped, "the main window stays as it was");
  });

  let trayHandle;
  await test("its month shows today filled and a dot on each day of the event; a chosen day lists its events", async () => {
    trayHandle = await waitFor(async () => {
      const handles = await wd.request("GET", `/session/${wd.session}/window/handles`);
      return handles.find((h) => h !== mainHandle);
    }, 30000, "the calendar window's page to the automation");
    await wd.request("POST", `/session/${wd.session}/window`, { handle: trayHandle });
    const todayButton = await wd.find("xpath", dayButton(today), 60000);
    const classes = await wd.request("GET", `/session/${wd.session}/element/${todayButton}/attribute/class`);
    assert(classes.includes("is-today"), `today is filled: ${classes}`);
    assertEqual(await run(`done(document.querySelector(".tray-day-list h2").textContent)`), "Hoje", "the chosen day at first");
    for (const date of thursdays) {
      await wd.find("xpath", `${dayButton(date)}[contains(@aria-label, ', com eventos')][span[contains(@class, 'tray-dot')]]`, 30000);
    }
    const cases = [
      [thursdays[1], [`20:00${WEEKLY}`]],
      [night, [`22:00${NIGHT}`]],
      [addDays(night, 1), [`até 02:00${NIGHT}`]],
    ];
    for (const [date, lines] of cases) {
      await wd.click(await wd.find("xpath", dayButton(date)));
      await waitFor(async () => JSON.stringify(await chosenLines()) === JSON.stringify(lines), 20000, `${date} to list ${lines}`);
      assertEqual(await run(`done(document.querySelector(".tray-day-list h2").textContent)`), date === today ? "Hoje" : longDate(date), "heading");
    }
    await sleep(700); // the screenshot is taken from the last frame drawn: let the page draw first
    await wd.screenshot(path.join(ARTIFACTS, "tray-calendar.png"));
    xScreenshot(path.join(ARTIFACTS, "tray-calendar-screen.png"));
  });

  await test("Abrir o calendário hides it and opens the main window on the calendar", async () => {
    await wd.click(await wd.labelled("Abrir o calendário", "button"));
    await waitFor(() => trayWindow()?.mapped === false, 20000, "the calendar window to hide");
    await wd.request("POST", `/session/${wd.session}/window`, { handle: mainHandle });
    const title = `${MONTHS[month - 1][0].toUpperCase()}${MONTHS[month - 1].slice(1)} de ${year}`;
    await waitFor(async () => (await run(`done(document.querySelector(".cal-heading")?.textContent ?? null)`)) === title, 30000, "the calendar area");

    // Chosen again, the window comes back on today.
    chooseInMenu("Calendário");
    await waitFor(() => trayWindow()?.mapped, 20000, "the calendar window shown again");
    await wd.request("POST", `/session/${wd.session}/window`, { handle: trayHandle });
    await waitFor(async () => (await run(`done(document.querySelector(".tray-day-list h2").textContent)`)) === "Hoje", 20000, "today chosen again");
  });
}

await runTests(main);
