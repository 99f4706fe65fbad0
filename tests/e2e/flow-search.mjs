// The global search as a person uses it: Ctrl+K, then a note (found by the
// native side, which folds case but not accents), a weekly event placed at its
// next date, a national holiday, a query of blanks, and the jump to the
// calendar. Run by tests/e2e/run.
import { execFileSync } from "node:child_process";
import path from "node:path";

import { ARTIFACTS, BIN, WEBDRIVER, WORK, WebDriver, assert, assertEqual, freePort, runTests, sleep, start, test, waitFor } from "./harness.mjs";

const INVOKE = path.join(path.dirname(BIN), "tools", "norvo-invoke");
const ZONE = "America/Sao_Paulo";
const NOTE = "Dragão vermelho";
const WEEKLY = "Mesa de quinta";
const LONG = "Mesa de quinta: a longa campanha dos Cavaleiros Esquecidos da Fortaleza de Valdoria do Norte";

const MONTHS = ["janeiro", "fevereiro", "março", "abril", "maio", "junho", "julho", "agosto", "setembro", "outubro", "novembro", "dezembro"];
const SHORT_MONTHS = ["jan", "fev", "mar", "abr", "mai", "jun", "jul", "ago", "set", "out", "nov", "dez"];
const WEEKDAYS = ["Domingo", "Segunda-feira", "Terça-feira", "Quarta-feira", "Quinta-feira", "Sexta-feira", "Sábado"];
const pad = (n) => String(n).padStart(2, "0");
const dateOf = (y, m, d) => {
  const t = new Date(Date.UTC(y, m - 1, d));
  return `${t.getUTCFullYear()}-${pad(t.getUTCMonth() + 1)}-${pad(t.getUTCDate())}`;
};
const addDays = (date, n) => dateOf(Number(date.slice(0, 4)), Number(date.slice(5, 7)), Number(date.slice(8, 10)) + n);
const weekday = (date) => new Date(`${date}T12:00:00Z`).getUTCDay();
const monthIndex = (date) => Number(date.slice(5, 7)) - 1;
const longDate = (date) => `${WEEKDAYS[weekday(date)]}, ${Number(date.slice(8))} de ${MONTHS[monthIndex(date)]} de ${date.slice(0, 4)}`;
const monthTitle = (date) => `${MONTHS[monthIndex(date)][0].toUpperCase()}${MONTHS[monthIndex(date)].slice(1)} de ${date.slice(0, 4)}`;
// São Paulo keeps UTC−3 all year since 2019.
const utcOf = (local) => new Date(`${local}-03:00`).toISOString().replace(".000", "");
const CONTROL = "\uE009";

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
  const dataDir = path.join(WORK, "busca");
  const today = new Date(Date.now() - 3 * 3600_000).toISOString().slice(0, 10);
  // The series began months ago; its next date is the first Thursday from today on.
  let first = addDays(today, -90);
  while (weekday(first) !== 4) first = addDays(first, 1);
  let nextThursday = today;
  while (weekday(nextThursday) !== 4) nextThursday = addDays(nextThursday, 1);
  const christmasThisYear = `${today.slice(0, 4)}-12-25`;
  const christmas = today <= christmasThisYear ? christmasThisYear : `${Number(today.slice(0, 4)) + 1}-12-25`;

  const [boot] = invoke(dataDir, ["db_bootstrap_local"]);
  const space = boot.workspaceId;
  const [calendar] = invoke(dataDir, ["db_get_workspace_calendar", { workspaceId: space, defaultTimezoneId: ZONE }]);
  const base = { description: "", location: "", availability: "BUSY", status: "CONFIRMED" };
  const [, weekly] = invoke(
    dataDir,
    ["db_create_note", { workspaceId: space, payload: { title: NOTE, notebookId: null, blocks: null } }],
    ["db_create_event", { workspaceId: space, calendarId: calendar.id, fields: { ...base, title: WEEKLY, timing: timed(`${first}T20:00:00`, `${first}T23:00:00`), rrule: "FREQ=WEEKLY;BYDAY=TH" } }],
    ["db_create_event", { workspaceId: space, calendarId: calendar.id, fields: { ...base, title: LONG, timing: timed(`${addDays(today, -40)}T19:00:00`, `${addDays(today, -40)}T22:00:00`), rrule: null } }],
  );

  const port = await freePort();
  // Screenshots hang without compositing, so this window keeps it.
  start(WEBDRIVER, [`--port=${port}`], { NORVO_DATA_DIR: dataDir, TZ: ZONE, WEBKIT_DISABLE_COMPOSITING_MODE: undefined }, "webdriver-busca.log");
  const wd = new WebDriver(port);
  await waitFor(() => wd.request("GET", "/status").then((v) => v.ready, () => false), 60000, "WebKitWebDriver");
  await wd.newSession(BIN, ["--automation"]);
  await wd.labelled("Criar nova nota", "button", 90000);
  await wd.request("POST", `/session/${wd.session}/window/rect`, { width: 1280, height: 820 });

  const run = (body, ...args) => wd.run(body, ...args);
  // The screenshot is taken from the last frame drawn: let the page draw first.
  const shot = async (name) => {
    await sleep(700);
    await wd.screenshot(path.join(ARTIFACTS, name));
  };
  const texts = (selector) => run(`done([...document.querySelectorAll(arguments[0])].map((e) => e.textContent))`, selector);
  const groupLines = (name) => texts(`ul[aria-label='${name}'] button`);
  const field = () => wd.css("input[aria-label='Pesquisar']");
  const waitFor_ = (check, what) => waitFor(check, 30000, what);
  async function searchFor(text) {
    const clear = await run(`done(!!document.querySelector("button[aria-label='Limpar a pesquisa']"))`);
    if (clear) await wd.click(await wd.labelled("Limpar a pesquisa", "button"));
    await wd.type(await field(), text);
  }
  async function pressCtrlK() {
    await wd.request("POST", `/session/${wd.session}/actions`, {
      actions: [{ type: "key", id: "teclado", actions: [{ type: "keyDown", value: CONTROL }, { type: "keyDown", value: "k" }, { type: "keyUp", value: "k" }, { type: "keyUp", value: CONTROL }] }],
    });
    await wd.request("DELETE", `/session/${wd.session}/actions`).catch(() => {});
  }

  await test("Ctrl+K opens the search with the field ready; a note is found by its accented word only", async () => {
    await pressCtrlK();
    await wd.css("[role='dialog'][aria-label='Pesquisa Global']");
    await waitFor_(() => run(`done(document.activeElement?.getAttribute("aria-label") === "Pesquisar")`), "the field to take the focus");
    await wd.type(await field(), "dragão");
    await waitFor_(async () => (await groupLines("Notas")).some((l) => l.startsWith(NOTE)), "the note");
    const [line] = await groupLines("Notas");
    assert(line.startsWith(`${NOTE}Meu caderno`), `the note with its notebook: ${line}`);
    await shot("search-note.png");

    await searchFor("dragao");
    await waitFor_(async () => (await texts(".search-status")).includes('Nada encontrado para "dragao".'), "nothing found without the accent");
  });

  await test("quinta lists the weekly event at its next Thursday in the short forms", async () => {
    await searchFor("quinta");
    const expected = `${WEEKLY}Próxima: qui ${Number(nextThursday.slice(8))} de ${SHORT_MONTHS[monthIndex(nextThursday)]}, 20:00`;
    await waitFor_(async () => (await groupLines("Eventos")).includes(expected), `the event as ${expected}`);
    const past = addDays(today, -40);
    assert(
      (await groupLines("Eventos")).includes(`${LONG}Já passou: ${Number(past.slice(8))} de ${SHORT_MONTHS[monthIndex(past)]} de ${past.slice(0, 4)}`),
      "the single event of 40 days ago has passed",
    );
    await shot("search-events.png");
  });

  await test("natal lists Christmas as a national holiday; blanks show nothing", async () => {
    await searchFor("natal");
    const expected = `Natal${longDate(christmas)} · nacional`;
    await waitFor_(async () => (await groupLines("Feriados")).includes(expected), `the holiday as ${expected}`);
    await shot("search-holidays.png");

    await searchFor("   ");
    await sleep(800);
    assertEqual(await texts(".search-results ul, .search-status"), [], "no lists and no line for blanks");
  });

  await test("choosing the event opens the calendar on its day with that date in the editor; a holiday opens its day alone", async () => {
    await searchFor("quinta");
    await waitFor_(async () => (await groupLines("Eventos")).some((l) => l.startsWith(`${WEEKLY}Próxima`)), "the event");
    await wd.click(await wd.find("xpath", `//ul[@aria-label='Eventos']//button[.//span[normalize-space()='${WEEKLY}']]`));
    await waitFor_(async () => (await run(`done(document.querySelector(".cal-heading")?.textContent ?? null)`)) === monthTitle(nextThursday), "the calendar on the event's month");
    assertEqual(await run(`done(!!document.querySelector("[role='dialog'][aria-label='Pesquisa Global']"))`), false, "the search closed");
    await wd.find("xpath", "//div[contains(@class,'event-editor')]//h2[normalize-space()='Editar evento']");
    const title = await run(`done([...document.querySelectorAll(".event-editor input")].map((i) => i.value).includes(arguments[0]))`, WEEKLY);
    assert(title === true, "the editor holds the event");
    const dateLine = await run(`done(document.querySelector(".event-editor-date")?.textContent ?? "")`);
    assert(dateLine.startsWith(longDate(nextThursday)), `the editor shows the chosen date: ${dateLine}`);
    await wd.click(await wd.find("xpath", "//div[contains(@class,'event-editor')]//button[@aria-label='Fechar']"));
    await waitFor_(async () => !(await run(`done(!!document.querySelector(".event-editor"))`)), "the editor to close");

    await pressCtrlK();
    await wd.type(await field(), "natal");
    await waitFor_(async () => (await groupLines("Feriados")).length > 0, "Christmas");
    await wd.click(await wd.find("xpath", "//ul[@aria-label='Feriados']//button"));
    await waitFor_(async () => (await run(`done(document.querySelector(".cal-heading")?.textContent ?? null)`)) === monthTitle(christmas), "the calendar on Christmas's month");
    await sleep(500);
    assertEqual(await run(`done(!!document.querySelector(".event-editor"))`), false, "no event chosen for a holiday");
    assert(weekly.id, "the event was stored");

    // At a small window the dialog still fits.
    await wd.request("POST", `/session/${wd.session}/window/rect`, { width: 880, height: 560 });
    await pressCtrlK();
    await wd.type(await field(), "quinta");
    await waitFor_(async () => (await groupLines("Eventos")).length === 2, "both events");
    await shot("search-events-880.png");
  });
}

await runTests(main);
