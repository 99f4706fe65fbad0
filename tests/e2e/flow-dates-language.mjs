// Dates read day-first whatever language the system runs in: the program
// started under LANG=en_US.UTF-8 and with no LANG at all shows 5 December as
// 05/12/2026 in the event editor and in a play session's record, and the
// poll form's empty "Votar até" and option times stay empty. What a date field shows is read as a person
// finds it: typing 05, 12 and 2026 into its parts from the first one on
// (the right arrow between them) gives 5 December only when the day comes
// first (month-first it gives 12 May).
// Screenshots in build/test-logs/e2e/. Run by tests/e2e/run.
import path from "node:path";

import {
  ARTIFACTS, BIN, ELEMENT, SERVER, WEBDRIVER, WORK, addDays, assert, assertEqual, command, invoke, openProgram, PageUi,
  quitProgram, runTests, test, sleep, waitFor,
} from "./harness.mjs";

const ZONE = "America/Sao_Paulo";
const DAY = "2026-12-05";
const RIGHT = "\uE014";
const SESSION = "Mesa de ontem";
// São Paulo keeps UTC−3 all year since 2019.
const todaySP = () => new Date(Date.now() - 3 * 3600_000).toISOString().slice(0, 10);
const utcOf = (date, time) => new Date(`${date}T${time}:00-03:00`).toISOString().replace(".000", "");

class Ui extends PageUi {
  async click(label) {
    await this.wd.click(await this.button(label));
  }
  async shot(name) {
    await this.js(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); done(null);`);
    await this.wd.screenshot(path.join(ARTIFACTS, `${name}.png`));
  }
  /** The field under this label. */
  field(label) {
    return this.xpath(`//label[./span[normalize-space()=${JSON.stringify(label).replace(/"/g, "'")}]]/input`);
  }
  /**
   * The value a person gets typing these digits into the date field under
   * this label, from its first part on: the parts take them in the order
   * the field shows them.
   */
  async typedDate(label, digits) {
    const field = await this.field(label);
    const ref = { [ELEMENT]: field };
    await this.js(`arguments[0].scrollIntoView({ block: "center" }); arguments[0].focus(); done(null);`, ref);
    // A click near the left edge lands on the first part the field shows.
    const [x, y] = await this.js(`const r = arguments[0].getBoundingClientRect(); done([Math.round(r.left + 8), Math.round(r.top + r.height / 2)]);`, ref);
    await this.wd.clickAt(x, y);
    await this.wd.type(field, digits);
    await sleep(200);
    return this.js(`done(arguments[0].value);`, ref);
  }
}

/** The program under the given LANG (undefined: none at all), with no other locale variable. */
async function openUnder(lang, label) {
  const dataDir = path.join(WORK, label);
  const [boot] = invoke(dataDir, ["db_bootstrap_local"]);
  const [calendar] = invoke(dataDir, ["db_get_workspace_calendar", { workspaceId: boot.workspaceId, defaultTimezoneId: ZONE }]);
  // Yesterday evening's session, whose record the page offers once it may keep records.
  const day = addDays(todaySP(), -1);
  invoke(dataDir, [
    "db_create_event",
    {
      workspaceId: boot.workspaceId,
      calendarId: calendar.id,
      fields: {
        title: SESSION, description: "", location: "", availability: "BUSY", status: "CONFIRMED", rrule: null,
        timing: {
          isAllDay: false, timezoneId: ZONE, startLocal: `${day}T20:00:00`, endLocal: `${day}T23:00:00`,
          startUtc: utcOf(day, "20:00"), endUtc: utcOf(day, "23:00"), startDate: null, endDate: null,
        },
      },
    },
  ]);
  const program = await openProgram(dataDir, label, { LANG: lang, LC_ALL: undefined, LC_TIME: undefined, LANGUAGE: undefined, TZ: ZONE });
  return { program, ui: new Ui(program.wd), spaceId: boot.workspaceId, day };
}

/** The space's calendar shared with an organization that keeps session records, as its member accepts it. */
async function allowRecords(wd, spaceId, n) {
  const keeper = `mestre_${process.pid}_${n}`;
  const { accessToken } = await SERVER.signUp(keeper);
  const made = SERVER.admin("organizacao", `Liga dos Mestres ${n}`, "--recurso", "registro-de-sessoes", "--membro", keeper);
  assertEqual(made.code, 0, `the organization is made: ${made.lastLine}`);
  const share = await command(wd, "sync_share_calendar", { workspaceId: spaceId, target: keeper });
  const accepted = await SERVER.call("POST", `/sync/calendar-shares/${share.id}/accept`, undefined, accessToken);
  assertEqual(accepted.status, 200, `the share accepted: ${accepted.text}`);
  await waitFor(async () => {
    await command(wd, "sync_calendar_shares");
    return (await command(wd, "db_session_features", { workspaceId: spaceId })).canRecord === true;
  }, 60000, "recording allowed once the share is accepted");
}

async function main() {
  assert(BIN && WORK && WEBDRIVER, "NORVO_BIN, NORVO_WEBDRIVER and NORVO_E2E_WORK must be set");
  for (const [n, [lang, label]] of [["en_US.UTF-8", "lang-en"], [undefined, "lang-none"]].entries()) {
    await test(`under ${lang ? `LANG=${lang}` : "no LANG"} the editor, the session record and the poll form read dates day-first`, async () => {
      const { program, ui, spaceId, day } = await openUnder(lang, label);
      assertEqual(
        await ui.js(`done([navigator.language, new Intl.DateTimeFormat().format(new Date(2026, 11, 5))]);`),
        ["pt-BR", "05/12/2026"],
        "the page's language and its default date format",
      );
      await ui.resize(1280, 820);
      await ui.click("Calendário");
      // On a busy machine the calendar's screen can still be arriving when
      // its button is first pressed; press again until the editor is there.
      const editorShown = () => ui.js(`done([...document.querySelectorAll(".event-editor h2")].some((h) => h.textContent.trim() === "Novo evento"))`);
      await waitFor(async () => {
        if (await editorShown()) return true;
        await ui.click("Novo evento").catch(() => {});
        await sleep(1500);
        return editorShown();
      }, 60000, "the new event's editor");
      for (const field of ["Começa", "Termina"]) {
        assertEqual(await ui.typedDate(field, `05${RIGHT}12${RIGHT}2026`), DAY, `${field} typed as it shows: day, month, year`);
      }
      await ui.shot(`dates-event-editor-${label}`);
      await ui.wd.click(await ui.xpath("//div[contains(@class,'event-editor')]//button[@aria-label='Fechar']"));
      await waitFor(async () => !(await ui.js(`done(!!document.querySelector(".event-editor"))`)), 30000, "the editor to close");

      await ui.click("Enquetes");
      await ui.click("Nova enquete");
      const deadline = await ui.xpath("//label[./span[starts-with(normalize-space(),'Votar até')]]/input");
      assertEqual(await ui.js(`done(arguments[0].value);`, { "element-6066-11e4-a52e-4f735466cecf": deadline }), "", "an empty deadline");
      await ui.shot(`dates-poll-form-${label}`);
      // Escape, as a person leaves the polls: once back to their list, once more to close it.
      await waitFor(async () => {
        await ui.js(`(document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); done(null);`);
        await sleep(300);
        return !(await ui.js(`done(!!document.querySelector(".polls-dialog"))`));
      }, 20000, "the polls to close");

      // The record of yesterday's session: when it was held, and the day a make-up replaces.
      await allowRecords(ui.wd, spaceId, n);
      await ui.click("Cadernos");
      await ui.click("Calendário");
      if (day.slice(0, 7) !== todaySP().slice(0, 7)) await ui.click("Mês anterior");
      await ui.wd.click(await ui.xpath(`//*[@data-drop-kind='day' and @data-drop-day='${day}']//button[starts-with(@aria-label,'${SESSION},')]`));
      const section = "//section[@aria-label='Registro da sessão']";
      await ui.wd.click(await ui.xpath(`${section}//label[./span[normalize-space()='Reposição']]/input`));
      for (const field of ["Quando a sessão foi realizada?", "De qual dia é a sessão reposta?"]) {
        assertEqual(await ui.typedDate(field, `05${RIGHT}12${RIGHT}2026`), DAY, `${field} typed as it shows: day, month, year`);
      }
      await ui.shot(`dates-session-record-${label}`);
      await quitProgram(program);
    });
  }
}

await runTests(main);
