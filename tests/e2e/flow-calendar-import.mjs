// Bringing a calendar in and out as a person does: "Importar" with a file
// chosen in the system's own file dialog (a weekly series with one date
// excluded and one moved, and a single event), the preview at 1280×820 and at
// the smallest window, the events on their days and in the database, the same
// file again with nothing new, "Exportar" through the save dialog to a file
// that reads back into the same items, and the undo from "Importações feitas"
// and from the end of an import. Run by tests/e2e/run.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import {
  ARTIFACTS, BIN, ELEMENT, TOOLS, WEBDRIVER, WORK, addDays, assert, assertEqual, dateOf, freePort, invoke,
  launchedProgram, PageUi, programEnded, runTests, sleep, start, test, waitFor, walClosed, WebDriver, weekday, xWindows,
} from "./harness.mjs";

const ZONE = "America/Sao_Paulo";
const SPACE = "Mesa de Quinta-feira dos Aventureiros de Valdoria";
const AGENDA = "Agenda da mesa de quinta";
const SERIES = "Campanha: Sombras sobre Valdoria";
const SINGLE = "Sessão zero com os jogadores novos";

const compact = (date, time) => `${date.replaceAll("-", "")}T${time.replace(":", "")}00`;
// São Paulo keeps UTC−3 all year since 2019.
const utcCompact = (date, time) => new Date(`${date}T${time}:00-03:00`).toISOString().replace(/[-:]|\.000/g, "");
const q = (text) => JSON.stringify(text).replace(/^"|"$/g, "'");

/** The file a person got from another calendar program: CRLF lines, a zone, one long folded line. */
function fixture({ tuesdays, moved, singleDay }) {
  const lines = [
    "BEGIN:VCALENDAR",
    "VERSION:2.0",
    "PRODID:-//Outra Agenda//PT",
    `X-WR-CALNAME:${AGENDA}`,
    "BEGIN:VEVENT",
    "UID:campanha-valdoria@outra-agenda.example",
    `DTSTART;TZID=${ZONE}:${compact(tuesdays[0], "20:00")}`,
    `DTEND;TZID=${ZONE}:${compact(tuesdays[0], "23:00")}`,
    "RRULE:FREQ=WEEKLY;COUNT=4",
    `EXDATE;TZID=${ZONE}:${compact(tuesdays[1], "20:00")}`,
    `SUMMARY:${SERIES}`,
    "DESCRIPTION:Tragam as fichas\\, os dados e a vontade de explorar a crip",
    " ta. Quem faltar avisa no grupo.",
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:campanha-valdoria@outra-agenda.example",
    `RECURRENCE-ID;TZID=${ZONE}:${compact(tuesdays[2], "20:00")}`,
    `DTSTART;TZID=${ZONE}:${compact(moved, "20:00")}`,
    `DTEND;TZID=${ZONE}:${compact(moved, "23:00")}`,
    `SUMMARY:${SERIES}`,
    "END:VEVENT",
    "BEGIN:VEVENT",
    "UID:sessao-zero@outra-agenda.example",
    `DTSTART:${utcCompact(singleDay, "19:00")}`,
    `DTEND:${utcCompact(singleDay, "22:00")}`,
    `SUMMARY:${SINGLE}`,
    "LOCATION:Loja Dado Crítico\\, sala 2",
    "END:VEVENT",
    "END:VCALENDAR",
    "",
  ];
  return lines.join("\r\n");
}

/** The page's own iCalendar reader, bundled for Node: what the export is read back with. */
async function pageReader() {
  const out = path.join(WORK, "ical-reader.mjs");
  execFileSync(path.resolve("web/node_modules/.bin/esbuild"), [
    path.resolve("web/src/imports/icalReader.ts"), "--bundle", "--format=esm", "--platform=node", "--log-level=warning", `--outfile=${out}`,
  ]);
  return import(out);
}

/** What an item says, without the identity the writing program gave it. */
const sameness = (plan) =>
  plan.items.map(({ firstDate, fields, overrides }) => ({ firstDate, fields, overrides })).sort((a, b) => a.fields.title.localeCompare(b.fields.title));

// Nothing of the dialog may stick out of the window or make it scroll sideways.
const DIALOG_FITS = `
  const dialog = document.querySelector(".calendar-import");
  const problems = [];
  const W = document.documentElement.clientWidth, H = document.documentElement.clientHeight;
  const box = dialog.getBoundingClientRect();
  if (box.right > W + 1 || box.left < -1 || box.bottom > H + 1 || box.top < -1) problems.push("dialog outside the window");
  if (dialog.scrollWidth > dialog.clientWidth + 1) problems.push("dialog scrolls sideways");
  for (const el of dialog.querySelectorAll("button, input, label, p, li, span, h2")) {
    const r = el.getBoundingClientRect();
    if (r.width > 0 && (r.right > box.right + 1 || r.left < box.left - 1)) problems.push((el.getAttribute("aria-label") || el.textContent.trim()).slice(0, 40) + " cut");
  }
  // A check box stands beside its text, not above it.
  for (const input of dialog.querySelectorAll("label > input[type=checkbox], label > input[type=radio]")) {
    const text = [...input.parentElement.children].find((c) => c !== input && c.getBoundingClientRect().width > 0);
    if (text && (text.getBoundingClientRect().left < input.getBoundingClientRect().right - 1 || text.getBoundingClientRect().top >= input.getBoundingClientRect().bottom)) {
      problems.push("check box above its text: " + text.textContent.trim().slice(0, 40));
    }
  }
  done(problems);`;

class Ui extends PageUi {
  constructor(wd, pid) {
    super(wd);
    this.pid = pid;
  }
  has(expression) {
    return this.js(`done(!!document.evaluate(arguments[0], document, null, 9, null).singleNodeValue);`, expression);
  }
  /** Clicks the button once it is there and enabled: on a loaded machine the page draws and answers late. */
  async click(label, scope = "") {
    const expression = `${scope}//button[(@aria-label=${q(label)} or normalize-space()=${q(label)}) and not(@disabled)]`;
    await this.wd.click(await this.xpath(expression, 60000));
  }
  text(selector) {
    return this.js(`done([...document.querySelectorAll(arguments[0])].map((e) => e.textContent.replace(/\\s+/g, " ").trim()));`, selector);
  }
  async waitText(selector, expected, ms = 60000) {
    let seen = null;
    await waitFor(async () => JSON.stringify((seen = await this.text(selector))) === JSON.stringify(expected), ms, `${selector} to read ${JSON.stringify(expected)} (it read ${JSON.stringify(seen)})`).catch((e) => {
      throw new Error(`${e.message} — it read ${JSON.stringify(seen)}`);
    });
  }
  /** The month grid's entries on that day: their titles, and whether they are struck. */
  entriesOn(date) {
    return this.js(
      `done([...document.querySelectorAll('[data-drop-kind="day"][data-drop-day="' + arguments[0] + '"] button.cal-item')]
        .map((b) => ({ title: b.getAttribute("aria-label").split(",")[0], struck: b.classList.contains("is-struck") })));`,
      date,
    );
  }
  async titlesOn(date) {
    return (await this.entriesOn(date)).map((e) => e.title);
  }
  settle() {
    return this.js(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); done(null);`);
  }
  async resize(width, height) {
    await this.wd.request("POST", `/session/${this.wd.session}/window/rect`, { width, height });
    await waitFor(() => this.js(`done(window.innerWidth <= arguments[0] && arguments[0] - window.innerWidth < 40);`, width), 20000, `a window ${width} wide`);
    await this.settle();
  }
  /**
   * Answers the system's file dialog as a person would: types the whole path
   * into it and presses Enter. Keys sent before the dialog is ready are lost,
   * so they are sent again while it stays open.
   */
  async answerFileDialog(title, keys) {
    const open = () => xWindows(this.pid).find((w) => w.title === title && w.mapped);
    const dialog = await waitFor(open, 60000, `the dialog "${title}"`);
    await waitFor(
      async () => {
        if (!open()) return true;
        execFileSync(path.join(TOOLS, "norvo-e2e-x"), ["keys", String(dialog.id), ...keys]);
        return waitFor(() => !open(), 8000, "").catch(() => false);
      },
      90000,
      `the dialog "${title}" to take the path`,
    );
  }
}

async function main() {
  assert(BIN && WORK && WEBDRIVER, "NORVO_BIN, NORVO_WEBDRIVER and NORVO_E2E_WORK must be set");
  const dataDir = path.join(WORK, "importacao");

  // Today's month in São Paulo: the series runs on its first four Tuesdays, the
  // second excluded and the third moved to the Thursday after; the single event is on the 10th.
  const today = new Date(Date.now() - 3 * 3600_000).toISOString().slice(0, 10);
  const [year, month] = [Number(today.slice(0, 4)), Number(today.slice(5, 7))];
  let first = dateOf(year, month, 1);
  while (weekday(first) !== 2) first = addDays(first, 1);
  const tuesdays = [0, 1, 2, 3].map((i) => addDays(first, 7 * i));
  const moved = addDays(tuesdays[2], 2);
  const singleDay = dateOf(year, month, 10);
  const filesDir = path.join(WORK, "arquivos");
  fs.mkdirSync(filesDir, { recursive: true });
  const icsPath = path.join(filesDir, "agenda-da-mesa.ics");
  const exportPath = path.join(filesDir, "exportado.ics");
  fs.writeFileSync(icsPath, fixture({ tuesdays, moved, singleDay }));
  const monthText = new Intl.DateTimeFormat("pt-BR", { month: "short", year: "numeric", timeZone: "UTC" }).format(new Date(Date.UTC(year, month - 1, 15)));

  const [boot] = invoke(dataDir, ["db_bootstrap_local"]);
  const spaceId = boot.workspaceId;
  const [, calendar] = invoke(
    dataDir,
    ["db_rename_workspace", { workspaceId: spaceId, payload: { name: SPACE } }],
    ["db_get_workspace_calendar", { workspaceId: spaceId, defaultTimezoneId: ZONE }],
  );

  const port = await freePort();
  // Screenshots hang without compositing, so this window keeps it; the zone is the file's.
  const webdriver = start(WEBDRIVER, [`--port=${port}`], { NORVO_DATA_DIR: dataDir, TZ: ZONE, WEBKIT_DISABLE_COMPOSITING_MODE: undefined }, "webdriver-import.log");
  const wd = new WebDriver(port);
  await waitFor(() => wd.request("GET", "/status").then((v) => v.ready, () => false), 60000, "WebKitWebDriver");
  await wd.newSession(BIN, ["--automation"]);
  const pid = await launchedProgram(webdriver);
  const ui = new Ui(wd, pid);
  await wd.labelled("Calendário", "button", 90000);
  await ui.resize(1280, 820);
  await ui.click("Calendário");
  await wd.css(".cal-heading");
  const stored = () => ui.command("db_list_all_events", { workspaceId: spaceId, calendarId: calendar.id });
  const importFile = async () => {
    await ui.click("Importar", "//header");
    await ui.click("Já tenho o arquivo (Google, Outlook, Apple…)");
    await ui.answerFileDialog("Escolher o arquivo do calendário", ["<ctrl+l>", "<ctrl+a>", icsPath, "<Return>"]);
    await wd.css(".import-preview", 60000);
  };

  await test("Importar: the chosen file previews 2 events, 1 repeating, and fits at 1280×820 and 880×560", async () => {
    await importFile();
    await ui.waitText(".import-preview > p", ["O arquivo tem 1 agenda. Escolha quais trazer:"]);
    await ui.waitText(".import-source-name", [AGENDA]);
    await ui.waitText(".import-source-count", [`2 eventos (1 se repete) em ${monthText}`]);
    await ui.xpath("//div[contains(@class,'import-preview')]//button[normalize-space()='Importar 2 eventos' and not(@disabled)]");
    await ui.settle();
    await wd.screenshot(path.join(ARTIFACTS, "calendar-import-preview-1280x820.png"));
    assertEqual(await ui.js(DIALOG_FITS), [], "dialog at 1280×820");
    await ui.resize(880, 560);
    await wd.screenshot(path.join(ARTIFACTS, "calendar-import-preview-880x560.png"));
    assertEqual(await ui.js(DIALOG_FITS), [], "dialog at 880×560");
    // The last button is reached by scrolling the dialog, not cut by the window.
    await ui.js(`document.querySelector(".calendar-import .button-row").scrollIntoView({ block: "end" }); done(null);`);
    await ui.settle();
    assertEqual(await ui.js(`const r = document.querySelector(".calendar-import .button-row").getBoundingClientRect(); done(r.bottom <= innerHeight + 1 && r.top >= 0);`), true, "buttons in view");
    await ui.resize(1280, 820);
  });

  await test("Importar 2 eventos: the excluded date struck, the moved date on its day, both events stored", async () => {
    await ui.click("Importar 2 eventos");
    await ui.waitText(".import-done > p", ["Pronto! 2 eventos importados."]);
    await ui.click("Ver o calendário");
    await waitFor(async () => !(await ui.has("//*[contains(@class,'calendar-import')]")), 30000, "the dialog to close");
    await waitFor(async () => (await ui.titlesOn(singleDay)).includes(SINGLE), 60000, "the single event on its day");
    const seriesOn = async (date) => (await ui.entriesOn(date)).filter((e) => e.title === SERIES).map((e) => (e.struck ? "struck" : "shown"));
    const days = [tuesdays[0], tuesdays[1], tuesdays[2], moved, tuesdays[3]];
    const seen = [];
    for (const date of days) seen.push(await seriesOn(date));
    // The excluded date stays in view, struck; the moved one leaves its Tuesday for the Thursday.
    assertEqual(seen, [["shown"], ["struck"], [], ["shown"], ["shown"]], `the series on ${days.join(", ")}`);
    await ui.settle();
    await wd.screenshot(path.join(ARTIFACTS, "calendar-imported-month.png"));
    const events = (await stored()).sort((a, b) => a.title.localeCompare(b.title));
    assertEqual(events.map((e) => [e.title, e.startLocal, e.endLocal, e.rrule, e.timezoneId]), [
      [SERIES, `${tuesdays[0]}T20:00:00`, `${tuesdays[0]}T23:00:00`, "FREQ=WEEKLY;COUNT=4", ZONE],
      [SINGLE, `${singleDay}T19:00:00`, `${singleDay}T22:00:00`, null, ZONE],
    ], "stored events");
    assertEqual(
      events[0].overrides.map((o) => [o.originalStart, o.overrideType, o.startLocal ?? null]).sort(),
      [[`${tuesdays[1]}T20:00:00`, "CANCELLED", null], [`${tuesdays[2]}T20:00:00`, "MODIFIED", `${moved}T20:00:00`]],
      "stored exception and moved date",
    );
    assertEqual(events[0].description, "Tragam as fichas, os dados e a vontade de explorar a cripta. Quem faltar avisa no grupo.", "unfolded, unescaped description");
    assertEqual(events[1].location, "Loja Dado Crítico, sala 2", "location");
    assert(events.every((e) => e.importId), "both linked to the import");
  });

  await test("the same file again: every event is already there and there is nothing new to bring", async () => {
    await importFile();
    await ui.waitText(".import-source-note", ["Todos já estão no Norvo."]);
    await ui.xpath("//div[contains(@class,'import-preview')]//button[normalize-space()='Nada novo para trazer' and @disabled]");
    await ui.settle();
    await wd.screenshot(path.join(ARTIFACTS, "calendar-import-nothing-new.png"));
    assertEqual(await ui.js(DIALOG_FITS), [], "dialog with nothing new");
    await ui.click("Fechar", "//section[contains(@class,'calendar-import')]");
    await waitFor(async () => !(await ui.has("//*[contains(@class,'calendar-import')]")), 30000, "the dialog to close");
    assertEqual((await stored()).length, 2, "still two events");
  });

  await test("Exportar: the saved file reads back into the same items", async () => {
    await ui.click("Exportar", "//header");
    await ui.answerFileDialog("Exportar o calendário", ["<ctrl+a>", exportPath, "<Return>"]);
    await ui.waitText(".cal-notice > span", [`2 eventos salvos em ${exportPath}. O arquivo abre no Google Agenda, no Outlook e no Calendário da Apple.`]);
    const { readICalendar } = await pageReader();
    const original = readICalendar(fs.readFileSync(icsPath, "utf8"), "agenda-da-mesa.ics", { defaultTimeZone: ZONE });
    const exported = readICalendar(fs.readFileSync(exportPath, "utf8"), "exportado.ics", { defaultTimeZone: ZONE });
    assertEqual(exported.warnings, [], "warnings reading the export");
    assertEqual([exported.name, exported.counts], [SPACE, original.counts], "calendar name and counts");
    assertEqual(sameness(exported), sameness(original), "items read back");
  });

  await test("Importações feitas → Desfazer sends the imported events to the trash", async () => {
    await ui.click("Configurações & Integrações IA");
    await ui.wd.click(await ui.xpath("//button[@role='tab' and normalize-space()='Calendário']", 60000));
    const row = `//h5[normalize-space()='Importações feitas']/following-sibling::ul/li[starts-with(normalize-space(), ${q(`${AGENDA} · 2 eventos em `)})]`;
    await ui.js(`arguments[0].scrollIntoView({ block: "center" }); done(null);`, { [ELEMENT]: await ui.xpath(row, 60000) });
    await ui.click("Desfazer", row);
    await ui.click("Mandar 2 para a lixeira", row);
    await ui.waitText("[aria-labelledby='calendar-imports-title'] .settings-notice", [`Importação de "${AGENDA}" desfeita: 2 eventos foram para a lixeira.`]);
    await waitFor(async () => !(await ui.has("//h5[normalize-space()='Importações feitas']")), 30000, "the import to leave the list");
    assertEqual(await stored(), [], "events outside the trash");
    await ui.click("Fechar", "//section[@aria-label='Configurações']");
    await waitFor(async () => !(await ui.titlesOn(singleDay)).includes(SINGLE), 60000, "the single event to leave the month");
  });

  await test("imported anew, Desfazer esta importação sends the events to the trash again", async () => {
    await importFile();
    await ui.click("Importar 2 eventos");
    await ui.waitText(".import-done > p", ["Pronto! 2 eventos importados."]);
    await waitFor(async () => (await ui.titlesOn(moved)).includes(SERIES), 60000, "the moved date behind the dialog");
    await ui.click("Desfazer esta importação");
    await ui.waitText(".calendar-import p:not(.calendar-import-intro)", ["Importação desfeita: 2 eventos foram para a lixeira do calendário."]);
    assertEqual(await stored(), [], "events outside the trash");
    await ui.click("Fechar", "//section[contains(@class,'calendar-import')]//div[contains(@class,'button-row')]");
    await waitFor(async () => !(await ui.titlesOn(moved)).includes(SERIES), 60000, "the series to leave the month");
  });

  process.kill(pid, "SIGTERM");
  await waitFor(() => programEnded(pid), 30000, "the program to end");

  await test("the database holds the four imported events in the trash, and no import", async () => {
    assert(walClosed(dataDir), "database checkpointed and closed");
    const db = path.join(dataDir, "norvo.db");
    const rows = execFileSync("sqlite3", ["-readonly", db, "SELECT title, is_trashed, import_id IS NULL, external_uid IS NULL FROM events ORDER BY title"], { encoding: "utf8" });
    assertEqual(rows.trim().split("\n"), [`${SERIES}|1|1|1`, `${SERIES}|1|1|1`, `${SINGLE}|1|1|1`, `${SINGLE}|1|1|1`], "stored events");
    assertEqual(execFileSync("sqlite3", ["-readonly", db, "SELECT COUNT(*) FROM event_imports"], { encoding: "utf8" }).trim(), "0", "imports left");
  });

  await test("a 10,000-event file is read and imported with no frame gap longer than an idle page's longest + 500 ms", async () => {
    await bigImport(filesDir);
  });
}

// Counts the longest time between two frames in window.__frames.max, and
// whether the import's progress text was on screen in one of them, until
// window.__frames.on is set false.
const FRAME_COUNTER = `
  const g = (window.__frames = { last: performance.now(), max: 0, progress: false, on: true });
  const tick = () => {
    if (!g.on) return;
    const now = performance.now();
    g.max = Math.max(g.max, now - g.last);
    g.last = now;
    if (document.querySelector(".import-status")?.textContent.startsWith("Importando…")) g.progress = true;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);`;
const GAP_MARGIN_MS = 500;

// A file of 10,000 weekly sessions, chosen and imported from the dialog into
// a fresh profile, while the page counts the longest gap between its frames.
async function bigImport(filesDir) {
  const bigDir = path.join(WORK, "importacao-grande");
  const bigPath = path.join(filesDir, "grande.ics");
  const lines = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Outra Agenda//PT", "X-WR-CALNAME:Mesa Grande"];
  for (let i = 0; i < 10000; i++) {
    const day = new Date(Date.UTC(2025, 0, 1) + i * 3600_000).toISOString().replace(/[-:]/g, "").slice(0, 15);
    lines.push("BEGIN:VEVENT", `UID:sessao-${i}@outra-agenda.example`, `DTSTART:${day}Z`, `SUMMARY:Sessão ${i}`, "DESCRIPTION:Tragam as fichas e os dados.", "END:VEVENT");
  }
  lines.push("END:VCALENDAR");
  fs.writeFileSync(bigPath, lines.join("\r\n") + "\r\n");
  const [boot] = invoke(bigDir, ["db_bootstrap_local"]);
  invoke(bigDir, ["db_get_workspace_calendar", { workspaceId: boot.workspaceId, defaultTimezoneId: ZONE }]);
  const port = await freePort();
  const webdriver = start(WEBDRIVER, [`--port=${port}`], { NORVO_DATA_DIR: bigDir, TZ: ZONE }, "webdriver-import-big.log");
  const wd = new WebDriver(port);
  await waitFor(() => wd.request("GET", "/status").then((v) => v.ready, () => false), 60000, "WebKitWebDriver");
  await wd.newSession(BIN, ["--automation"]);
  const ui = new Ui(wd, await launchedProgram(webdriver));
  try {
    await wd.labelled("Calendário", "button", 90000);
    await ui.click("Calendário");
    await wd.css(".cal-heading");
    // The baseline: the same page at rest for 3 s, read by the test as
    // often as while it waits on the import.
    await ui.js(`${FRAME_COUNTER} done(null);`);
    for (const end = Date.now() + 3000; Date.now() < end; ) {
      await ui.has("//div[contains(@class,'import-preview')]");
      await sleep(100);
    }
    const idle = await ui.js(`const g = window.__frames; g.on = false; done(Math.round(g.max));`);
    await ui.click("Importar", "//header");
    await ui.click("Já tenho o arquivo (Google, Outlook, Apple…)");
    await ui.answerFileDialog("Escolher o arquivo do calendário", ["<ctrl+l>", "<ctrl+a>", bigPath, "<Return>"]);
    // From the file chosen to "Pronto!": the longest time between two frames,
    // and whether the progress text was on screen in one of them.
    await ui.js(`${FRAME_COUNTER} done(null);`);
    await ui.xpath("//div[contains(@class,'import-preview')]//button[normalize-space()='Importar 10.000 eventos' and not(@disabled)]", 180000);
    const beforePreview = await ui.js(`done(Math.round(window.__frames.max))`);
    await ui.click("Importar 10.000 eventos");
    await ui.waitText(".import-done > p", ["Pronto! 10.000 eventos importados."], 180000);
    const frames = await ui.js(`const g = window.__frames; g.on = false; done({ max: Math.round(g.max), progress: g.progress });`);
    console.log(`# 10,000-event import from the dialog: longest frame gap ${beforePreview} ms up to the preview, ${frames.max} ms from choosing the file to "Pronto!", against ${idle} ms at rest; progress text painted: ${frames.progress}`);
    assert(frames.progress, "the progress text was painted");
    // A loaded machine stretches a page at rest and one importing alike; a
    // freeze of a second does not fit in the margin.
    assert(frames.max <= idle + GAP_MARGIN_MS, `the page stopped painting for ${frames.max} ms during the import, past the idle page's ${idle} ms + ${GAP_MARGIN_MS} ms`);
    const stored = await ui.command("db_list_all_events", { workspaceId: boot.workspaceId, calendarId: (await ui.command("db_get_workspace_calendar", { workspaceId: boot.workspaceId, defaultTimezoneId: ZONE })).id });
    assert(stored.length === 10000, `events stored: ${stored.length}`);
  } finally {
    await wd.request("DELETE", `/session/${wd.session}`).catch(() => {});
  }
}

await runTests(main);
