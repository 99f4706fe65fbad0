// The calendar's forms at the sizes people use: the event editor's
// "Personalizar…" repetition (each radio beside its text) and its colour row
// within the editor, at 1280×820 and 880×560, and the import dialog's link
// road. Screenshots in build/test-logs/e2e/. Run by tests/e2e/run.
import path from "node:path";

import { ARTIFACTS, BIN, WEBDRIVER, WORK, assert, assertEqual, invoke, openProgram, PageUi, quitProgram, runTests, test, waitFor } from "./harness.mjs";

const ZONE = "America/Sao_Paulo";

// Check boxes and radios whose text is not on their line, and whatever of
// the form sticks out of its box (the colour row among them).
const FORM_PROBLEMS = `
  const [scope] = arguments;
  const root = document.querySelector(scope);
  const problems = [];
  for (const input of root.querySelectorAll("label > input[type=radio], label > input[type=checkbox]")) {
    const text = [...input.parentElement.children].find((c) => c !== input && c.getBoundingClientRect().width > 0);
    if (!text) continue;
    const a = input.getBoundingClientRect(), b = text.getBoundingClientRect();
    if (b.left < a.right - 1 || b.top >= a.bottom) problems.push("stacked: " + text.textContent.trim().slice(0, 40));
  }
  const form = root.querySelector(".event-editor-form") ?? root;
  const box = form.getBoundingClientRect();
  const inner = box.right - parseFloat(getComputedStyle(form).paddingRight) + 0.5;
  if (form.scrollWidth > form.clientWidth + 0.5) problems.push("the form scrolls sideways by " + (form.scrollWidth - form.clientWidth));
  for (const el of form.querySelectorAll(".color-picker, .color-picker *")) {
    const r = el.getBoundingClientRect();
    if (r.width > 0 && r.right > inner) problems.push("colour row past the form by " + (r.right - inner).toFixed(1) + ": " + (el.className || el.tagName));
  }
  done(problems);`;

class Ui extends PageUi {
  async click(label) {
    await this.wd.click(await this.button(label));
  }
  async shot(name) {
    await this.js(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); done(null);`);
    await this.wd.screenshot(path.join(ARTIFACTS, `${name}.png`));
  }
  async sized(width, height) {
    await this.resize(width, height);
    await waitFor(() => this.js(`done(window.innerWidth <= arguments[0] && arguments[0] - window.innerWidth < 40);`, width), 20000, `a window ${width} wide`);
  }
  async choose(label, value) {
    const ok = await waitFor(() => this.js(
      `const [label, value] = arguments;
       const field = [...document.querySelectorAll(".event-editor label")].find((l) => l.querySelector("span")?.textContent === label)?.querySelector("select");
       if (!field) return done(false);
       Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(field, value);
       field.dispatchEvent(new Event("change", { bubbles: true }));
       done(true);`, label, value), 30000, `field ${label}`).catch(() => false);
    assert(ok, `field ${label}`);
  }
}

async function main() {
  assert(BIN && WORK && WEBDRIVER, "NORVO_BIN, NORVO_WEBDRIVER and NORVO_E2E_WORK must be set");
  const dataDir = path.join(WORK, "formularios");
  const [boot] = invoke(dataDir, ["db_bootstrap_local"]);
  invoke(dataDir, ["db_get_workspace_calendar", { workspaceId: boot.workspaceId, defaultTimezoneId: ZONE }]);
  const program = await openProgram(dataDir, "formularios", { TZ: ZONE });
  const ui = new Ui(program.wd);

  await test("Personalizar…: each radio beside its text, the colour row inside the editor, at both sizes", async () => {
    await ui.sized(1280, 820);
    await ui.click("Calendário");
    await ui.click("Novo evento");
    await ui.xpath("//div[contains(@class,'event-editor')]//h2[normalize-space()='Novo evento']");
    await ui.choose("Repetir", "custom");
    await ui.xpath("//fieldset[@aria-label='Personalizar repetição']");
    const problems = [];
    for (const [width, height] of [[1280, 820], [880, 560]]) {
      await ui.sized(width, height);
      await ui.js(`document.querySelector(".event-editor-form").scrollTop = 0; done(null);`);
      await ui.shot(`editor-color-row-${width}x${height}`);
      await ui.js(`document.querySelector(".repeat-panel").scrollIntoView(); done(null);`);
      await ui.shot(`editor-custom-repeat-${width}x${height}`);
      problems.push(...(await ui.js(FORM_PROBLEMS, ".event-editor")).map((p) => `${width}×${height}: ${p}`));
    }
    assertEqual(problems, [], "the editor's form");
  });

  await test("the link road: its steps' info icon drawn, and what went wrong said beside Trazer a agenda", async () => {
    await ui.sized(1280, 820);
    await ui.wd.click(await ui.xpath("//div[contains(@class,'event-editor')]//button[@aria-label='Fechar']"));
    await waitFor(async () => !(await ui.js(`done(!!document.querySelector(".event-editor"))`)), 30000, "the editor to close");
    await ui.wd.click(await ui.xpath("//header//button[normalize-space()='Importar' and not(@disabled)]"));
    await ui.click("Colar o link da agenda");
    await ui.click("Trazer a agenda");
    await ui.sized(880, 560);
    const near = await ui.js(`
      const alert = document.querySelector(".calendar-import [role=alert]");
      const button = [...document.querySelectorAll(".calendar-import button")].find((b) => b.textContent.trim() === "Trazer a agenda");
      const icon = document.querySelector(".calendar-import svg[aria-label='ícone de informações (i)']");
      done(alert && button ? [alert.textContent, Math.round(button.getBoundingClientRect().top - alert.getBoundingClientRect().bottom) < 40, !!icon && icon.getBoundingClientRect().width > 0] : null);`);
    assertEqual(near, ["Cole o link da agenda.", true, true], "the error line beside the button, and the icon");
    await ui.js(`document.querySelector(".calendar-import [role=alert]").scrollIntoView({ block: "center" }); done(null);`);
    await ui.shot("import-link-error-880x560");
    await ui.js(`document.querySelector(".import-link ol").scrollIntoView({ block: "center" }); done(null);`);
    await ui.shot("import-link-steps-880x560");
  });

  await quitProgram(program);
}

await runTests(main);
