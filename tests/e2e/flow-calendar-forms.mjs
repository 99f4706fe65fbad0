// The calendar's forms at the sizes people use: the event editor's
// "Personalizar…" repetition (each radio beside its text) and its colour row
// within the editor, at 1280×820 and 880×560. Screenshots in
// build/test-logs/e2e/. Run by tests/e2e/run.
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

  await quitProgram(program);
}

await runTests(main);
