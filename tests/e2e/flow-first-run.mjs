// scripts/run as a newcomer meets it: its own display from xvfb-run, a fresh
// home, no session bus. The first account is made and a first note written
// with no window but the program's on that display (the keyring the run
// starts must not ask for a password of its own), and ending the run ends
// the keyring it started.
// Run by tests/e2e/run.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import {
  BIN, PageUi, TOOLS, WEBDRIVER, WORK, WebDriver, assert, assertEqual, childrenOf, freePort, pidAlive, programEnded,
  runTests, start, test, waitFor,
} from "./harness.mjs";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");

// Every process under a process, its own children first.
function descendants(pid) {
  return childrenOf(pid).flatMap((child) => [child, ...descendants(child)]);
}
const commandLine = (pid) => {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").filter(Boolean);
  } catch {
    return [];
  }
};
const exeOf = (pid) => {
  try {
    return fs.readlinkSync(`/proc/${pid}/exe`).replace(/ \(deleted\)$/, "");
  } catch {
    return "";
  }
};

class FirstRunUi extends PageUi {
  field(label) {
    return this.xpath(`//label[span[normalize-space()='${label}']]//input`);
  }
  dialogShown() {
    return this.js(`done(!!document.querySelector('[role=dialog][aria-label="Entrar no Norvo"]'));`);
  }
  text() {
    return this.js(`done(document.body.innerText);`);
  }
}

async function main() {
  const home = path.join(WORK, "casa-nova");
  fs.mkdirSync(home, { recursive: true });
  // xvfb-run's display and its key, written down for the window checks.
  const screenFile = path.join(WORK, "tela-do-run");
  const wrapper = path.join(WORK, "xvfb-run-scripts-run");
  fs.writeFileSync(wrapper, `#!/usr/bin/env bash
exec xvfb-run -a -s "-screen 0 1400x900x24 -nolisten tcp" bash -c \\
  'printf "%s\\n%s\\n" "$DISPLAY" "$XAUTHORITY" >"$0"; exec "$@"' ${JSON.stringify(screenFile)} ${JSON.stringify(path.join(ROOT, "scripts", "run"))} "$@"
`, { mode: 0o755 });

  const port = await freePort();
  // The harness's own server stays (NORVO_SERVER_URL): the run uses it and
  // starts none. What a desktop session would give is taken away.
  const env = {
    HOME: home, NORVO_RUN_AS_BUILT: "1", NORVO_BUILD_DIR: path.dirname(BIN),
    DBUS_SESSION_BUS_ADDRESS: undefined, DISPLAY: undefined, XAUTHORITY: undefined, WAYLAND_DISPLAY: undefined,
    XDG_DATA_HOME: undefined, XDG_CONFIG_HOME: undefined, XDG_CACHE_HOME: undefined, XDG_RUNTIME_DIR: undefined,
    NORVO_DATA_DIR: undefined, WEBKIT_DISABLE_COMPOSITING_MODE: undefined,
  };
  const webdriver = start(WEBDRIVER, [`--port=${port}`], env, "webdriver-primeira-vez.log");
  const wd = new WebDriver(port);
  await waitFor(() => wd.request("GET", "/status").then((v) => v.ready, () => false), 60000, "WebKitWebDriver");
  await wd.newSession(wrapper, ["--automation"]);
  const ui = new FirstRunUi(wd);

  const real = fs.realpathSync(BIN);
  const program = await waitFor(() => descendants(webdriver.pid).find((p) => exeOf(p) === real), 60000, "the program under scripts/run");
  const run = descendants(webdriver.pid).find((p) => commandLine(p)[1]?.endsWith("scripts/run"));
  assert(run, "scripts/run among the driver's processes");
  const [display, xauthority] = fs.readFileSync(screenFile, "utf8").split("\n");
  const shownWindows = () => execFileSync(path.join(TOOLS, "norvo-e2e-x"), ["list", "all"], {
    encoding: "utf8", env: { ...process.env, DISPLAY: display, XAUTHORITY: xauthority },
  }).split("\n").filter(Boolean).map((line) => JSON.parse(line));
  const othersShown = () => shownWindows().filter((w) => w.pid !== program);
  // The keyring the run started for itself (its bus forks away from it).
  const keyring = childrenOf(run).find((p) => path.basename(exeOf(p)) === "gnome-keyring-daemon");

  try {
    await test("under xvfb-run with a fresh home, Criar conta signs up with no window but the program's", async () => {
      await waitFor(() => ui.dialogShown(), 90000, "the sign-in dialog");
      for (const [label, value] of [["Como quer ser chamado?", "Joana Primeira Vez"], ["Nome de usuário", `joana_${process.pid}`],
        ["E-mail", `joana_${process.pid}@example.com`], ["Celular (com DDD)", "(31) 98765-4321"],
        ["Senha (pelo menos 8 caracteres)", "segredo-da-joana"]]) {
        await wd.type(await ui.field(label), value);
      }
      await wd.click(await ui.xpath("//button[@type='submit' and normalize-space()='Criar conta']"));
      // A keyring asking for a password keeps the button waiting on it.
      await waitFor(async () => !(await ui.dialogShown()) || othersShown().length > 0, 60000, "the sign-in dialog to close");
      assertEqual(othersShown(), [], "windows of other programs on the run's display");
      assert(!(await ui.dialogShown()), "the account made and its session kept");
      assert(fs.existsSync(path.join(home, ".local", "share", "norvo-chaveiro-local", "keyrings")), "the keyring in the run's own folder");
    });

    await test("the first note takes its title, still with no other window", async () => {
      const welcomed = () => ui.js(`done(document.evaluate("//label[span[normalize-space()='Como você quer ser chamado?']]//input", document, null, 9, null).singleNodeValue?.value ?? null);`);
      await waitFor(async () => (await welcomed()) === "Joana Primeira Vez", 30000, "the account's name in the welcome");
      await wd.click(await ui.button("Começar"));
      await waitFor(async () => !(await ui.text()).includes("Boas-vindas ao Norvo!"), 30000, "the welcome to close");
      await wd.click(await ui.button("Criar nova nota"));
      const title = await wd.css("input[aria-label='Título da nota']");
      await waitFor(() => ui.js(`done(document.querySelector("input[aria-label='Título da nota']")?.value)`).then((v) => v === "Sem Título"), 20000, "the new note");
      await ui.js(`document.querySelector("input[aria-label='Título da nota']").select(); done(null);`);
      await wd.type(title, "Primeira sessão");
      await waitFor(async () => {
        const spaces = await ui.command("db_list_workspaces");
        const notes = await ui.command("db_list_notes", { workspaceId: spaces[0].id, notebookId: null, isFavorite: null, isTrashed: false });
        return notes.some((n) => n.title === "Primeira sessão");
      }, 30000, "the note saved with its title");
      assertEqual(othersShown(), [], "windows of other programs on the run's display");
    });
  } finally {
    await test("ending the run ends the program and the keyring it started", async () => {
      assert(keyring, "the run's keyring among its processes");
      process.kill(run, "SIGTERM");
      await waitFor(() => programEnded(program) && (!pidAlive(keyring) || programEnded(keyring)), 30000, "the run's processes to end");
    });
  }
}

runTests(main);
