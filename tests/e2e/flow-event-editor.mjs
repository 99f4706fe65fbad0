// The event editor as a person uses it: a weekly event made from a Thursday's
// number with a reminder, one date moved with "Esta e as próximas", another
// renamed with "Só esta" and put back, a note linked and reached from its
// inspector, and the second series deleted whole. Run by tests/e2e/run.
import { execFileSync } from "node:child_process";
import path from "node:path";

import {
  BIN, ELEMENT, WEBDRIVER, WORK, addDays, assert, assertEqual, dateOf, freePort, invoke, PageUi, runTests, sleep,
  start, test, waitFor, WebDriver, weekday,
} from "./harness.mjs";

const ARTIFACTS = path.join(path.dirname(BIN), "test-logs", "e2e");
const ZONE = "America/Sao_Paulo";
const TITLE = "Mesa de quinta";
const RENAMED = "Mesa de quinta — sessão extra na casa da Júlia, com a campanha da Costa da Espada";
const NOTE = "Ata da sessão de quinta — A Mina Perdida de Phandelver e o dragão verde de Thundertree";

const MONTHS = ["janeiro", "fevereiro", "março", "abril", "maio", "junho", "julho", "agosto", "setembro", "outubro", "novembro", "dezembro"];
const WEEKDAYS = ["domingo", "segunda-feira", "terça-feira", "quarta-feira", "quinta-feira", "sexta-feira", "sábado"];

const capital = (text) => text[0].toUpperCase() + text.slice(1);
const longDate = (date) =>
  capital(`${WEEKDAYS[weekday(date)]}, ${Number(date.slice(8))} de ${MONTHS[Number(date.slice(5, 7)) - 1]} de ${date.slice(0, 4)}`);
// São Paulo keeps UTC−3 all year since 2019.
const utcMs = (date, time) => Date.parse(`${date}T${time}:00-03:00`);
const compact = (ms) => new Date(ms).toISOString().replace(/[-:]/g, "").replace(/\.\d{3}/, "");


class Ui extends PageUi {
  async click(label) {
    await this.wd.click(await this.button(label));
  }
  entryOn(date, title, ms) {
    return this.xpath(`//*[@data-drop-kind='day' and @data-drop-day='${date}']//button[starts-with(@aria-label,${JSON.stringify(`${title},`).replace(/"/g, "'")})]`, ms);
  }
  async text(selector) {
    return this.js(`done(document.querySelector(arguments[0])?.textContent ?? null);`, selector);
  }
  waitText(selector, expected) {
    return waitFor(async () => (await this.text(selector)) === expected, 30000, `${selector} to read ${expected}`);
  }
  /** Sets a field of the editor found by its label, as typing or choosing does. */
  async set(label, value) {
    // The field may appear a moment after the click that asks for it.
    const ok = await waitFor(() => this.js(
      `const [label, value] = arguments;
       const field = [...document.querySelectorAll(".event-editor label")].find((l) => l.querySelector("span")?.textContent === label)?.querySelector("input, select, textarea")
         ?? document.querySelector('.event-editor [aria-label="' + label + '"]');
       if (!field) return done(false);
       const proto = field instanceof HTMLSelectElement ? HTMLSelectElement.prototype : field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
       Object.getOwnPropertyDescriptor(proto, "value").set.call(field, value);
       field.dispatchEvent(new Event(field instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
       done(true);`,
      label,
      value,
    ), 30000, `field ${label}`).catch(() => false);
    assert(ok, `field ${label}`);
  }
  /** The editor with this heading, once its sections loaded after it opened
   * (its reminders, the session slot) stopped moving its buttons: a click
   * aimed before a shift lands on another control. */
  async editorOpen(heading) {
    const found = await this.xpath(`//div[contains(@class,'event-editor')]//h2[normalize-space()='${heading}']`);
    let last = null;
    let same = 0;
    await waitFor(async () => {
      const layout = await this.js(
        `const e = document.querySelector(".event-editor");
         done(e ? [e.scrollHeight, ...[...e.querySelectorAll("button")].map((b) => Math.round(b.getBoundingClientRect().top))].join(",") : null);`,
      );
      same = layout !== null && layout === last ? same + 1 : 0;
      last = layout;
      if (same < 2) await sleep(150);
      return same >= 2;
    }, 15000, "the editor to settle").catch(() => {});
    return found;
  }
  editorClosed() {
    return waitFor(async () => !(await this.js(`done(!!document.querySelector(".event-editor"))`)), 30000, "the editor to close");
  }
  async shot(name) {
    await this.js(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); done(null);`);
    await this.wd.screenshot(path.join(ARTIFACTS, `${name}.png`));
  }
  /** Controls of the editor that stick out of the window or of the dialog. */
  overflows() {
    return this.js(`
      const dialog = document.querySelector(".event-editor").getBoundingClientRect();
      const out = [];
      if (dialog.right > innerWidth + 1 || dialog.bottom > innerHeight + 1 || dialog.left < -1 || dialog.top < -1) out.push("dialog");
      for (const el of document.querySelectorAll(".event-editor button, .event-editor input, .event-editor select")) {
        const r = el.getBoundingClientRect();
        if (r.width === 0) continue;
        if (r.right > dialog.right + 1 || r.left < dialog.left - 1) out.push((el.getAttribute("aria-label") || el.textContent || el.tagName).slice(0, 40));
      }
      done(out);`);
  }
}

async function main() {
  assert(BIN && WORK && WEBDRIVER, "NORVO_BIN, NORVO_WEBDRIVER and NORVO_E2E_WORK must be set");
  const dataDir = path.join(WORK, "editor-de-eventos");

  // The first Thursday of this month in São Paulo and the ones after it.
  const today = new Date(Date.now() - 3 * 3600_000).toISOString().slice(0, 10);
  const [year, month] = [Number(today.slice(0, 4)), Number(today.slice(5, 7))];
  let first = dateOf(year, month, 1);
  while (weekday(first) !== 4) first = addDays(first, 1);
  const thursdays = [0, 1, 2, 3].map((i) => addDays(first, 7 * i));

  const [boot] = invoke(dataDir, ["db_bootstrap_local"]);
  const spaceId = boot.workspaceId;
  const [calendar, notebook] = invoke(
    dataDir,
    ["db_get_workspace_calendar", { workspaceId: spaceId, defaultTimezoneId: ZONE }],
    ["db_create_notebook", { workspaceId: spaceId, payload: { name: "Campanha da Costa da Espada — atas e preparação" } }],
  );
  const [note] = invoke(dataDir, ["db_create_note", { workspaceId: spaceId, payload: { title: NOTE, notebookId: notebook.id, blocks: null } }]);

  const port = await freePort();
  start(WEBDRIVER, [`--port=${port}`], { NORVO_DATA_DIR: dataDir, TZ: ZONE, WEBKIT_DISABLE_COMPOSITING_MODE: undefined }, "webdriver-editor.log");
  const wd = new WebDriver(port);
  await waitFor(() => wd.request("GET", "/status").then((v) => v.ready, () => false), 60000, "WebKitWebDriver");
  await wd.newSession(BIN, ["--automation"]);
  const ui = new Ui(wd);
  await ui.button("Calendário", 90000);
  await ui.resize(1280, 820);
  const stored = () => ui.command("db_list_all_events", { workspaceId: spaceId, calendarId: calendar.id });
  const byTitle = async () => (await stored()).filter((e) => e.title === TITLE);
  let seriesId = null;

  await test("a Thursday's number opens a new event; the weekly choice and 1 hora antes are stored", async () => {
    await ui.click("Calendário");
    await ui.resize(880, 560);
    await ui.button("Novo evento");
    await ui.shot("calendar-new-event-880");
    await ui.resize(1280, 820);
    await ui.click(`Novo evento em ${longDate(first)}`);
    await ui.editorOpen("Novo evento");
    await wd.type(await ui.xpath("//div[contains(@class,'event-editor')]//input[@placeholder='Ex.: Sessão da campanha']"), TITLE);
    await ui.set("Repetir", "weekly");
    await ui.set("Adicionar aviso", "60");
    await ui.xpath("//ul[@aria-label='Seus avisos']/li[normalize-space()='1 hora antes']");
    await ui.xpath("//ul[@aria-label='Próximas datas']/li[2]");
    await ui.resize(880, 560);
    await ui.shot("event-editor-new-880");
    assertEqual(await ui.overflows(), [], "controls outside the new-event editor at 880×560");
    await ui.resize(1280, 820);
    await ui.click("Criar evento");
    await ui.editorClosed();
    for (const date of thursdays) await ui.entryOn(date, TITLE);
    const [event] = await byTitle();
    assertEqual([event.rrule, event.startLocal], ["FREQ=WEEKLY;BYDAY=TH", `${first}T19:00:00`], "stored series");
    assertEqual(await ui.command("db_get_event_reminders", { workspaceId: spaceId, eventId: event.id }), [60], "stored reminder");
    seriesId = event.id;
  });

  await test("a later start on the third date with Esta e as próximas leaves two series", async () => {
    const third = thursdays[2];
    await wd.click(await ui.entryOn(third, TITLE));
    await ui.editorOpen("Editar evento");
    await ui.set("Hora de início", "20:30");
    await ui.click("Salvar");
    await ui.xpath("//p[normalize-space()='Esta é uma série. Onde aplicar a mudança?']");
    await ui.click("Esta e as próximas");
    await ui.editorClosed();
    await ui.entryOn(thursdays[3], TITLE);
    const all = await byTitle();
    assertEqual(all.length, 2, "series stored");
    const old = all.find((e) => e.id === seriesId);
    const created = all.find((e) => e.id !== seriesId);
    assertEqual(old.rrule, `FREQ=WEEKLY;BYDAY=TH;UNTIL=${compact(utcMs(third, "19:00") - 1000)}`, "the first series ends just before the third date");
    assertEqual([created.rrule, created.startLocal, created.endLocal], ["FREQ=WEEKLY;BYDAY=TH", `${third}T20:30:00`, `${third}T21:30:00`], "the second series");
  });

  await test("an earlier date renamed with Só esta, then Desfazer mudança nesta ocorrência", async () => {
    const second = thursdays[1];
    await wd.click(await ui.entryOn(second, TITLE));
    await ui.editorOpen("Editar evento");
    await ui.set("Título", RENAMED);
    await ui.click("Salvar");
    await ui.click("Só esta");
    await ui.editorClosed();
    const overrides = () => stored().then((list) => list.find((e) => e.id === seriesId).overrides);
    assertEqual((await overrides()).map((o) => [o.originalStart, o.overrideType, o.title]), [[`${second}T19:00:00`, "MODIFIED", RENAMED]], "the changed date");
    await wd.click(await ui.entryOn(second, RENAMED));
    await ui.editorOpen("Editar evento");
    await ui.click("Desfazer mudança nesta ocorrência");
    await ui.waitText(".cal-notice > span", "A ocorrência voltou a seguir a série.");
    await ui.entryOn(second, TITLE);
    assertEqual(await overrides(), [], "overrides after the undo");
  });

  await test("a note linked as Ata / resumo shows in its inspector and leads back to the date", async () => {
    await wd.click(await ui.entryOn(thursdays[3], TITLE));
    await ui.editorOpen("Editar evento");
    // The editor may still be loading the date when it first shows: a click on
    // a button not yet enabled, or remounted with the loaded event, opens nothing.
    await waitFor(async () => {
      if (await ui.js(`done(!!document.querySelector(".event-editor .note-link-panel"))`)) return true;
      await ui.js(`const b = [...document.querySelectorAll(".event-editor .note-links button")].find((x) => x.textContent.trim() === "Ligar uma nota" && !x.disabled); b?.click(); done(null);`);
      await sleep(200);
      return false;
    }, 30000, "the panel to link a note");
    await ui.set("Procurar nota", "ata da sessão");
    await ui.xpath("//ul[@aria-label='Notas para ligar']");
    await ui.set("Papel da nota", "SUMMARY");
    await wd.click(await ui.xpath(`//ul[@aria-label='Notas para ligar']//button[normalize-space()=${JSON.stringify(NOTE).replace(/"/g, "'")}]`));
    await ui.button(`Desligar ${NOTE} (Ata / resumo)`);
    await ui.resize(880, 560);
    await ui.js(`document.querySelector(".event-editor .note-links").scrollIntoView({ block: "center" }); done(null);`);
    await ui.shot("event-editor-linked-880");
    assertEqual(await ui.overflows(), [], "controls outside the editor with a linked note at 880×560");
    await ui.resize(1280, 820);
    await wd.click(await ui.xpath(`//ul[@aria-label='Notas ligadas']//button[@title='Abrir a nota']`));
    await ui.editorClosed();
    await ui.button("Painel de Propriedades e Backlinks");
    if (!(await ui.js(`done(!!document.querySelector(".inspector"))`))) await ui.click("Painel de Propriedades e Backlinks");
    await wd.click(await ui.xpath("//button[@role='tab' and starts-with(normalize-space(),'Links')]"));
    const row = await ui.xpath("//ul[@aria-label='Eventos ligados']//button");
    const rowText = await ui.js(`done(arguments[0].textContent)`, { [ELEMENT]: row });
    assert(rowText.startsWith(`${TITLE}Ata / resumo · Próxima: qui `), `inspector row: ${rowText}`);
    await ui.shot("note-inspector-events");
    await wd.click(row);
    await ui.editorOpen("Editar evento");
    const value = await ui.js(`done(document.querySelector(".event-editor input.input").value)`);
    assertEqual(value, TITLE, "the editor's title");
    const links = await ui.command("db_list_note_events", { workspaceId: spaceId, noteId: note.id });
    const second = (await byTitle()).find((e) => e.id !== seriesId);
    assertEqual(links.map((l) => [l.event.id, l.relationType]), [[second.id, "SUMMARY"]], "stored link");
  });

  await test("Apagar with Toda a série moves the second series to the trash", async () => {
    await ui.click("Apagar");
    await ui.xpath("//p[normalize-space()='Esta é uma série. O que apagar?']");
    await ui.click("Toda a série");
    await ui.waitText(".cal-notice > span", "Evento movido para a lixeira.");
    const live = await byTitle();
    assertEqual(live.map((e) => e.id), [seriesId], "series left");
    const trashed = await ui.command("db_list_trashed_events", { workspaceId: spaceId, calendarId: calendar.id });
    assertEqual(trashed.filter((e) => e.title === TITLE).length, 1, "series in the trash");
  });

  await wd.request("DELETE", `/session/${wd.session}`).catch(() => {});
}

runTests(main);
