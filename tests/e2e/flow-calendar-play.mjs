// Polls and play sessions in the calendar as a person meets them, at the
// smallest window with long Portuguese names: a dates poll asked, voted and
// closed from "Enquetes", its dates marked on the month, and its chosen date
// made an event through the editor; and, in a space whose calendar goes to
// an organization with the session feature, a session recorded from the
// editor of a begun occurrence, marked on its day and found in "Relatório".
// Run by tests/e2e/run.
import path from "node:path";

import {
  ARTIFACTS, BIN, ELEMENT, SERVER, WEBDRIVER, WORK, addDays, assert, assertEqual, command, freePort, invoke, runTests,
  start, test, waitFor, WebDriver, weekday,
} from "./harness.mjs";

const ZONE = "America/Sao_Paulo";
const SPACE = "Mesa de Quinta-feira dos Aventureiros de Valdoria";
const SERIES = "Campanha: A Maldição de Strahd";
const QUESTION = "Qual sexta-feira fica melhor para a próxima sessão da campanha?";
const ABSENT = "Bartolomeu Albuquerque de Sá";

const utcOf = (date, time) => new Date(`${date}T${time}:00-03:00`).toISOString().replace(".000", "");
// São Paulo keeps UTC−3 all year since 2019.
const todaySP = () => new Date(Date.now() - 3 * 3600_000).toISOString().slice(0, 10);
const q = (text) => JSON.stringify(text).replace(/^"|"$/g, "'");


/** A fresh data folder with its personal space under a long name. */
function newFolder(name) {
  const dataDir = path.join(WORK, name);
  const [boot] = invoke(dataDir, ["db_bootstrap_local"]);
  const spaceId = boot.workspaceId;
  const [, calendar] = invoke(
    dataDir,
    ["db_rename_workspace", { workspaceId: spaceId, payload: { name: SPACE } }],
    ["db_get_workspace_calendar", { workspaceId: spaceId, defaultTimezoneId: ZONE }],
  );
  return { dataDir, spaceId, calendar };
}

async function openCalendar(dataDir, label) {
  const port = await freePort();
  // Screenshots hang without compositing, so this window keeps it; the zone is the one the events were made in.
  start(WEBDRIVER, [`--port=${port}`], { NORVO_DATA_DIR: dataDir, TZ: ZONE, WEBKIT_DISABLE_COMPOSITING_MODE: undefined }, `webdriver-${label}.log`);
  const wd = new WebDriver(port);
  await waitFor(() => wd.request("GET", "/status").then((v) => v.ready, () => false), 60000, "WebKitWebDriver");
  await wd.newSession(BIN, ["--automation"]);
  await wd.labelled("Calendário", "button", 90000);
  await wd.request("POST", `/session/${wd.session}/window/rect`, { width: 880, height: 560 });
  await waitFor(() => wd.run(`done(window.innerWidth <= 880 && window.innerWidth > 840);`), 20000, "a window 880 wide");
  await wd.click(await wd.labelled("Calendário", "button"));
  await wd.css(".cal-heading");
  return wd;
}

const cellPath = (date) => `//*[@data-drop-kind='day' and @data-drop-day='${date}']`;
const hasElement = (wd, xpath) => wd.run(`done(!!document.evaluate(arguments[0], document, null, 9, null).singleNodeValue);`, xpath);
/** Moves the month forward until the day's cell is drawn. */
async function showDay(wd, date) {
  for (let i = 0; i < 2 && !(await hasElement(wd, cellPath(date))); i++) await wd.click(await wd.labelled("Próximo mês", "button"));
  await wd.find("xpath", cellPath(date));
}
const settle = (wd) => wd.run(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); done(null);`);

// Nothing of a dialog may stick out of the window or make it scroll sideways.
const DIALOG_FITS = `
  const dialog = document.querySelector("[role=dialog]");
  const problems = [];
  const W = document.documentElement.clientWidth, H = document.documentElement.clientHeight;
  const box = dialog.getBoundingClientRect();
  if (box.right > W + 1 || box.left < -1 || box.bottom > H + 1 || box.top < -1) problems.push("dialog outside the window");
  for (const el of dialog.querySelectorAll("*")) {
    if (el.scrollWidth > el.clientWidth + 1 && ["auto", "scroll"].indexOf(getComputedStyle(el).overflowX) < 0 && getComputedStyle(el).overflowX !== "hidden") problems.push((el.className || el.tagName) + " scrolls sideways");
  }
  for (const el of dialog.querySelectorAll("button, select, input")) {
    const r = el.getBoundingClientRect();
    if (r.width > 0 && (r.right > box.right + 1 || r.left < box.left - 1)) problems.push((el.getAttribute("aria-label") || el.textContent.trim()).slice(0, 40) + " cut");
  }
  done(problems);`;

async function main() {
  assert(BIN && WORK && WEBDRIVER, "NORVO_BIN, NORVO_WEBDRIVER and NORVO_E2E_WORK must be set");

  await test("Enquetes: a dates poll with the two proposed dates, marked on both days, voted, closed on the voted date", async () => {
    const { dataDir, spaceId } = newFolder("enquetes");
    const wd = await openCalendar(dataDir, "enquetes");
    const today = todaySP();
    const proposed = [addDays(today, 7), addDays(today, 14)];

    await wd.click(await wd.labelled("Enquetes", "button"));
    await wd.click(await wd.labelled("Nova enquete", "button"));
    const dates = await wd.run(`done([...document.querySelectorAll("input[type=date][aria-label^='Data da opção']")].map((i) => i.value));`);
    assertEqual(dates, proposed, "proposed dates");
    await wd.type(await wd.find("xpath", "//label[./span[normalize-space()='Pergunta']]/input"), QUESTION);
    await wd.click(await wd.labelled("Criar a enquete", "button"));
    await wd.find("xpath", `//h3[normalize-space()=${q(QUESTION)}]`);
    await settle(wd);
    await wd.screenshot(path.join(ARTIFACTS, "poll-created-880x560.png"));
    assertEqual(await wd.run(DIALOG_FITS), [], "poll dialog at 880×560");
    await wd.click(await wd.labelled("Fechar", "button"));

    const mark = (date) => `${cellPath(date)}//button[starts-with(@aria-label,${q(`Enquete: ${QUESTION}, data proposta`)})]`;
    for (const date of proposed) {
      await showDay(wd, date);
      await wd.find("xpath", mark(date));
    }
    await wd.screenshot(path.join(ARTIFACTS, "poll-marks-880x560.png"));

    // From the mark of the first date: vote it, then close; the closing is preset to it.
    await wd.click(await wd.labelled("Hoje", "button"));
    await showDay(wd, proposed[0]);
    await wd.click(await wd.find("xpath", mark(proposed[0])));
    const firstOption = await wd.find("xpath", "//ul[@aria-label='Opções']/li[1]//input");
    await wd.click(firstOption);
    await wd.click(await wd.labelled("Votar", "button"));
    await wd.find("xpath", "//p[normalize-space()='Voto guardado: todos do espaço veem.']");
    await wd.click(await wd.labelled("Encerrar", "button"));
    const [poll] = await command(wd, "db_list_polls", { workspaceIds: [spaceId] });
    const preset = await wd.run(`done(document.evaluate("//label[./span[normalize-space()='Encerrar escolhendo']]/select", document, null, 9, null).singleNodeValue.value);`);
    assertEqual(preset, poll.options[0].id, "closing preset");
    await wd.click(await wd.find("xpath", "//div[contains(@class,'poll-closing')]//button[normalize-space()='Encerrar']"));
    await wd.find("xpath", "//p[normalize-space()='Enquete encerrada: ninguém vota mais.']");
    await wd.find("xpath", "//li[contains(@class,'is-chosen')]//span[contains(normalize-space(),'Escolhida')]");
    await settle(wd);
    await wd.screenshot(path.join(ARTIFACTS, "poll-closed-880x560.png"));
    assertEqual(await wd.run(DIALOG_FITS), [], "closed poll at 880×560");

    const [stored] = await command(wd, "db_list_polls", { workspaceIds: [spaceId] });
    assertEqual(
      [stored.status, stored.chosenOptionId, stored.votes.length, stored.options.map((o) => o.date)],
      ["CLOSED", stored.options[0].id, 1, proposed],
      "stored poll",
    );
    // The chosen date becomes a new event: the editor opens with the poll's title and date, and the event lands on that day.
    await wd.click(await wd.labelled("Criar evento nesta data", "button"));
    await wd.find("xpath", "//div[contains(@class,'event-editor')]//h2[normalize-space()='Novo evento']");
    assertEqual(await wd.run(`done(document.evaluate("//label[./span[normalize-space()='Título']]/input", document, null, 9, null).singleNodeValue.value);`), QUESTION, "title");
    assertEqual(await wd.run(`done(document.evaluate("//label[./span[normalize-space()='Começa']]/input", document, null, 9, null).singleNodeValue.value);`), proposed[0], "date");
    assertEqual(await hasElement(wd, "//*[@role='dialog' and @aria-label='Enquetes']"), false, "polls dialog closed");
    await wd.click(await wd.labelled("Criar evento", "button"));
    await waitFor(async () => !(await hasElement(wd, "//div[contains(@class,'event-editor')]")), 20000, "the editor to close");
    await showDay(wd, proposed[0]);
    await wd.find("xpath", `${cellPath(proposed[0])}//button[starts-with(@aria-label,${q(`${QUESTION},`)})]`);
    // A closed poll no longer marks its dates.
    assertEqual(await hasElement(wd, mark(proposed[0])), false, "no mark of the closed poll");
    await wd.screenshot(path.join(ARTIFACTS, "poll-event-880x560.png"));
  });

  await test("a recorded session in a space with the session feature: its mark on the day, and the month in Relatório", async () => {
    const { dataDir, spaceId, calendar } = newFolder("sessoes");
    // The last Tuesday before today; the series began three weeks earlier.
    const today = todaySP();
    let day = addDays(today, -1);
    while (weekday(day) !== 2) day = addDays(day, -1);
    const start = addDays(day, -21);
    invoke(dataDir, [
      "db_create_event",
      {
        workspaceId: spaceId,
        calendarId: calendar.id,
        fields: {
          title: SERIES,
          description: "",
          location: "",
          availability: "BUSY",
          status: "CONFIRMED",
          rrule: "FREQ=WEEKLY;BYDAY=TU",
          timing: {
            isAllDay: false, timezoneId: ZONE, startLocal: `${start}T20:00:00`, endLocal: `${start}T23:00:00`,
            startUtc: utcOf(start, "20:00"), endUtc: utcOf(start, "23:00"), startDate: null, endDate: null,
          },
        },
      },
    ]);
    const wd = await openCalendar(dataDir, "sessoes");
    // The space's calendar is shared with a member of an organization that keeps session records,
    // who accepts it; the sync's own reading of the shares then keeps the features (a row put in
    // by hand would be taken out by it).
    const keeper = `mestre_${process.pid}`;
    const { accessToken } = await SERVER.signUp(keeper);
    const made = SERVER.admin("organizacao", "Liga dos Mestres", "--recurso", "registro-de-sessoes", "--membro", keeper);
    assertEqual(made.code, 0, `the organization is made: ${made.lastLine}`);
    const share = await command(wd, "sync_share_calendar", { workspaceId: spaceId, target: keeper });
    const accepted = await SERVER.call("POST", `/sync/calendar-shares/${share.id}/accept`, undefined, accessToken);
    assertEqual(accepted.status, 200, `the share accepted: ${accepted.text}`);
    await waitFor(async () => {
      await command(wd, "sync_calendar_shares");
      return (await command(wd, "db_session_features", { workspaceId: spaceId })).canRecord === true;
    }, 60000, "recording allowed once the share is accepted");
    // The calendar reads the features when it is shown.
    await wd.click(await wd.labelled("Cadernos", "button"));
    await wd.click(await wd.labelled("Calendário", "button"));
    await wd.css(".cal-heading");
    if (day.slice(0, 7) !== today.slice(0, 7)) await wd.click(await wd.labelled("Mês anterior", "button"));
    const entryOn = (date, recorded) =>
      `${cellPath(date)}//button[starts-with(@aria-label,${q(`${SERIES},`)}) and ${recorded ? "" : "not("}contains(@aria-label,'Sessão registrada')${recorded ? "" : ")"}]`;

    // The begun occurrence's editor offers the record: held, with an absence typed by name.
    await wd.click(await wd.find("xpath", entryOn(day, false)));
    const section = "//section[@aria-label='Registro da sessão']";
    await wd.find("xpath", section);
    await wd.click(await wd.find("xpath", `${section}//label[./span[normalize-space()='Sim']]/input`));
    await wd.click(await wd.find("xpath", `${section}//label[./span[normalize-space()='Sim, houve']]/input`));
    await wd.type(await wd.find("xpath", `${section}//input[@aria-label='Nome de quem faltou']`), ABSENT);
    await wd.click(await wd.find("xpath", `${section}//button[normalize-space()='Pôr']`));
    await wd.click(await wd.find("xpath", `${section}//button[normalize-space()='Registrar a sessão']`));
    await wd.find("xpath", `${section}//p[normalize-space()=${q(`Faltou: ${ABSENT}.`)}]`);
    await settle(wd);
    await wd.screenshot(path.join(ARTIFACTS, "session-record-880x560.png"));
    await wd.click(await wd.find("xpath", "//div[contains(@class,'event-editor')]//button[@aria-label='Fechar']"));

    const entry = await wd.find("xpath", entryOn(day, true));
    const hover = await wd.run(`done(arguments[0].getAttribute("title"));`, { [ELEMENT]: entry });
    assert(hover.includes(`Sessão registrada: Sim; faltou ${ABSENT}.`), `hover text: ${hover}`);
    await wd.find("xpath", entryOn(addDays(day, -7), false));
    const [stored] = await command(wd, "db_session_report", { workspaceId: spaceId, from: day, to: day });
    assertEqual([stored.originalStart, stored.attendance, stored.absences], [`${day}T20:00:00`, "ABSENCES", [{ accountId: null, name: ABSENT }]], "stored record");

    await wd.click(await wd.labelled("Relatório", "button"));
    await wd.find("xpath", `//*[@role='dialog' and @aria-label=${q(`Relatório das sessões · ${SPACE}`)}]`);
    await wd.find("xpath", "//p[normalize-space()='1 sessão registrada: Sim 1.']");
    await wd.find("xpath", `//table[@aria-label='Faltas por pessoa']//td[normalize-space()=${q(ABSENT)}]`);
    await wd.find("xpath", `//table[@aria-label='Sessões do mês']//td[normalize-space()=${q(ABSENT)}]`);
    await wd.find("xpath", "//table[@aria-label='Sessões por mesa']//small[normalize-space()='terça-feira, semanal']");
    await settle(wd);
    await wd.screenshot(path.join(ARTIFACTS, "session-report-880x560.png"));
    assertEqual(await wd.run(DIALOG_FITS), [], "report at 880×560");
  });
}

await runTests(main);
