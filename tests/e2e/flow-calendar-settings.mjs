// Configurações → Calendário as a person uses it, at the smallest window and
// with a long space name: the main calendar, the week's first day, a zone of
// their own, a state's holidays, and the holiday refresh without internet.
// What the page stored is read back with norvo-invoke once the program has
// ended. Run by tests/e2e/run.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import {
  ARTIFACTS, BIN, INVOKE, WEBDRIVER, WORK, assert, assertEqual, command, freePort, openProgram, quitProgram, runTests,
  start, test, waitFor,
} from "./harness.mjs";

const SPACE = "Mesa de Quinta-feira dos Aventureiros de Valdoria";

function invoke(dataDir, name, args = {}) {
  return JSON.parse(execFileSync(INVOKE, ["--data", dataDir, name, JSON.stringify(args)], { encoding: "utf8" }));
}

async function resize(wd, width, height) {
  await wd.request("POST", `/session/${wd.session}/window/rect`, { width, height });
  await waitFor(() => wd.run(`done(window.innerWidth <= arguments[0] && Math.abs(window.innerWidth - arguments[0]) < 40);`, width), 20000, `a window ${width} wide`);
  await wd.run(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); done(null);`);
}

const q = (text) => JSON.stringify(text).replace(/^"|"$/g, "'");
// A form control by the caption of its label.
const control = (wd, caption, tag = "select") => wd.find("xpath", `//label[./span[normalize-space()=${q(caption)}]]//${tag}`);
const checkbox = (wd, caption, type = "checkbox") => wd.find("xpath", `//label[./span[normalize-space()=${q(caption)}]]/input[@type='${type}']`);

/** Picks the option of a select the way the page hears it (a change event through React's own setter). */
async function choose(wd, select, value) {
  await wd.run(
    `const el = arguments[0];
     Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(el, arguments[1]);
     el.dispatchEvent(new Event("change", { bubbles: true }));
     done(el.value);`,
    { "element-6066-11e4-a52e-4f735466cecf": select },
    value,
  );
}

// Nothing in the settings panel may stick out of it or make it scroll sideways.
const OVERFLOWS = `
  const panel = document.querySelector(".settings-panel");
  const content = document.querySelector(".settings-content");
  const problems = [];
  const box = panel.getBoundingClientRect();
  if (box.right > document.documentElement.clientWidth + 1) problems.push("panel ends past the window at " + Math.round(box.right));
  if (content.scrollWidth > content.clientWidth + 1) problems.push("content scrolls sideways " + content.scrollWidth + ">" + content.clientWidth);
  for (const el of content.querySelectorAll("button, select, input, label, h4, h5, p")) {
    const r = el.getBoundingClientRect();
    if (r.width === 0) continue;
    if (r.right > box.right + 1 || r.left < box.left - 1) problems.push((el.getAttribute("aria-label") || el.textContent.trim()).slice(0, 40) + " cut at " + Math.round(r.left) + ".." + Math.round(r.right));
  }
  done(problems);`;

async function main() {
  assert(BIN && WORK && WEBDRIVER, "NORVO_BIN, NORVO_WEBDRIVER and NORVO_E2E_WORK must be set");

  await test("Configurações → Calendário at 880×560: main calendar, Monday first, a zone, a state, and the refresh offline", async () => {
    // A proxy that is not there: the holiday site cannot be reached, whatever the network.
    const proxy = `http://127.0.0.1:${await freePort()}`;
    const program = await openProgram(path.join(WORK, "calendario-config"), "calendario-config", { https_proxy: proxy, HTTPS_PROXY: proxy });
    const { wd } = program;
    await wd.click(await wd.find("xpath", "//button[starts-with(@aria-label,'Workspace: ')]"));
    await wd.click(await wd.labelled("Novo espaço", "button"));
    await wd.type(await wd.css("input[placeholder='Ex: Projetos da equipe']"), SPACE);
    await wd.click(await wd.labelled("Criar", "button"));
    await wd.labelled(`Workspace: ${SPACE}`, "button");
    const space = (await command(wd, "db_list_workspaces")).find((w) => w.name === SPACE);
    await resize(wd, 880, 560);

    await wd.click(await wd.labelled("Configurações & Integrações IA", "button"));
    await wd.click(await wd.find("xpath", "//button[@role='tab' and normalize-space()='Calendário']"));
    await wd.find("xpath", "//h4[normalize-space()='Calendário principal']");
    const problems = [];
    const look = async (name) => {
      await wd.run(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); done(null);`);
      await wd.screenshot(path.join(ARTIFACTS, `${name}.png`));
      problems.push(...(await wd.run(OVERFLOWS)).map((p) => `${name}: ${p}`));
    };

    // The main calendar: the oldest space was chosen for the user; they choose the new one.
    await wd.find("xpath", "//p[normalize-space()='Escolhido automaticamente: o espaço mais antigo que você criou.']");
    await choose(wd, await control(wd, "Espaço principal"), space.id);
    await wd.find("xpath", `//p[normalize-space()=${q(`Pronto: o calendário de ${SPACE} agora reúne os dos outros espaços.`)}]`);
    await look("calendar-settings-880x560");

    // The week starts on Monday: kept on this computer.
    await wd.click(await checkbox(wd, "Segunda-feira", "radio"));
    assertEqual(await wd.run(`done(localStorage.getItem("norvo.calendar.weekStart"));`), "1", "stored week start");

    // A zone of their own.
    const mine = await control(wd, "Seu fuso");
    const system = await wd.run(`done(arguments[0].options[0].textContent);`, { "element-6066-11e4-a52e-4f735466cecf": mine });
    assert(/^Usar o do sistema: .+ \(UTC[+\u2212]\d\d:\d\d\)$/.test(system), `system option: ${system}`);
    await choose(wd, mine, "Europe/Lisbon");
    await waitFor(async () => (await command(wd, "calendar_get_preferences")).timezoneId === "Europe/Lisbon", 20000, "the stored zone");
    const spaceCalendar = await wd.find("xpath", `//h5[normalize-space()=${q(`Calendário de ${SPACE}`)}]`);
    await wd.run(`arguments[0].scrollIntoView({ block: "start" }); done(null);`, { "element-6066-11e4-a52e-4f735466cecf": spaceCalendar });
    await look("calendar-settings-zones-880x560");

    const imports = await wd.find("xpath", "//h4[normalize-space()='Trazer eventos de outro calendário']");
    await wd.run(`arguments[0].scrollIntoView({ block: "start" }); done(null);`, { "element-6066-11e4-a52e-4f735466cecf": imports });
    await look("calendar-settings-imports-880x560");

    // São Paulo's holidays count; the refresh without internet says why it failed.
    await wd.click(await checkbox(wd, "São Paulo (SP)"));
    await waitFor(async () => JSON.stringify((await command(wd, "holidays_get_settings")).regions) === '["BR-SP"]', 20000, "the stored state");
    await wd.find("xpath", "//span[normalize-space()='Ainda não baixados: valem só os nacionais, calculados pelo Norvo.']");
    await wd.click(await wd.labelled("Atualizar feriados", "button"));
    const refusal = await wd.find(
      "xpath",
      "//p[@role='alert' and normalize-space()='Não foi possível buscar os feriados. Para buscar e atualizar os feriados, o Norvo precisa de conexão com a internet.']",
      60000,
    );
    await wd.run(`arguments[0].scrollIntoView({ block: "center" }); done(null);`, { "element-6066-11e4-a52e-4f735466cecf": refusal });
    await look("calendar-settings-holidays-880x560");

    // The calendar follows: its weeks begin on Monday and its header names the chosen zone.
    await wd.click(await wd.find("xpath", "//section[@aria-label='Configurações']//button[@aria-label='Fechar']"));
    await wd.click(await wd.labelled("Calendário", "button"));
    await waitFor(async () => (await wd.run(`done(document.querySelector(".cal-zone")?.textContent ?? "")`)).startsWith("Lisboa · UTC+"), 30000, "the zone in the header");
    const heads = await wd.run(`done([...document.querySelectorAll("[role=columnheader]")].map((h) => h.textContent.trim()))`);
    assertEqual([heads[0], heads[6]], ["Seg", "Dom"], "first and last weekday of the month");
    await wd.screenshot(path.join(ARTIFACTS, "calendar-monday-lisbon-880x560.png"));
    await quitProgram(program);

    assertEqual(problems, [], "controls cut off in the calendar settings");
    const prefs = invoke(program.dataDir, "calendar_get_preferences");
    assertEqual([prefs.timezoneId, prefs.personalSpaceId], ["Europe/Lisbon", space.id], "stored preferences");
    assertEqual(invoke(program.dataDir, "holidays_get_settings").regions, ["BR-SP"], "stored holiday regions");
  });
}

await runTests(main);
