// End-to-end tests of the real program. Started by tests/e2e/run inside a
// private X server and D-Bus session. Plain WebDriver over HTTP (Node's
// fetch) against WebKitWebDriver, which starts the program with its
// automation switch; the rest starts the program directly.
import fs from "node:fs";
import path from "node:path";

import {
  BIN, WEBDRIVER, WORK, WebDriver, assert, assertEqual, exited, freePort, privateBus, readLog, runTests, start, test, waitFor, walClosed,
} from "./harness.mjs";

// Posts one message to the program's handler and answers the raw reply text.
const POST = `const reply = await window.webkit.messageHandlers.norvo.postMessage(arguments[0]); done(reply);`;

async function main() {
  assert(BIN && WORK && WEBDRIVER, "NORVO_BIN, NORVO_WEBDRIVER and NORVO_E2E_WORK must be set");

  // --- through WebDriver -------------------------------------------------
  const dataDir = path.join(WORK, "dados");
  const emptyBin = path.join(WORK, "sem-programas");
  fs.mkdirSync(emptyBin, { recursive: true });
  const port = await freePort();
  // No xdg-open on PATH: opening a folder must fail, and say so.
  start(WEBDRIVER, [`--port=${port}`], { NORVO_DATA_DIR: dataDir, PATH: emptyBin }, "webdriver.log");
  const wd = new WebDriver(port);
  await waitFor(() => wd.request("GET", "/status").then((v) => v.ready, () => false), 60000, "WebKitWebDriver");
  await wd.newSession(BIN, ["--automation"]);

  await test("the page is served from the embedded assets with its policy", async () => {
    const page = await waitFor(async () => {
      const p = await wd.run(`done({
        href: location.href, title: document.title, shell: window.__NORVO_SHELL__ || null,
        emit: typeof window.__norvoEmit,
        scripts: [...document.querySelectorAll("script[src]")].map((s) => s.src),
      });`);
      return p.emit === "function" ? p : null;
    }, 60000, "the page's bundle to run");
    assertEqual(page.href, "norvo://localhost/index.html", "address");
    assertEqual(page.title, "Norvo", "title");
    assertEqual(page.shell, { label: "main" }, "presence flag");
    assert(page.scripts.some((s) => s.startsWith("norvo://localhost/assets/")), `bundle: ${page.scripts}`);
    const inline = await wd.run(`
      const s = document.createElement("script");
      s.textContent = "window.__e2eInline = 1";
      document.head.appendChild(s);
      await new Promise((r) => setTimeout(r, 100));
      done(window.__e2eInline === 1 ? "ran" : "blocked");`);
    assertEqual(inline, "blocked", "inline script under the content security policy");
  });

  await test("an invoke round trip answers the record as text in its own key order", async () => {
    const reply = await wd.run(POST, { name: "app_info", args: {} });
    assert(typeof reply === "string", `reply is a JSON text: ${JSON.stringify(reply)}`);
    assert(reply.startsWith('{"ok":true,"value":{"version":'), reply);
    const value = JSON.parse(reply).value;
    assertEqual(
      Object.keys(value),
      ["version", "isTestVersion", "dataDir", "logsDir", "backupsDir", "isIsolatedProfile"],
      "AppInfoDto keys",
    );
    assertEqual(value.dataDir, dataDir, "data folder");
    assertEqual(value.isIsolatedProfile, true, "isolated profile");
  });

  await test("a refused command reaches the page as a CommandErrorDto and is logged", async () => {
    const reply = JSON.parse(await wd.run(POST, { name: "open_data_folder", args: {} }));
    assertEqual(reply, { ok: false, error: { code: "STORAGE_ERROR", message: "Não foi possível abrir a pasta." } }, "reply");
    await waitFor(() => readLog(dataDir).includes("[ERRO] [Norvo Sobre] Falha ao abrir a pasta: "), 20000, "the log line");
    const unknown = JSON.parse(await wd.run(POST, { name: "no_such_command", args: {} }));
    assertEqual(unknown.ok, false, "unknown command refused");
    assert(typeof unknown.error === "string" && unknown.error.includes("no_such_command"), `plain text: ${unknown.error}`);
    const shellOp = JSON.parse(await wd.run(POST, { name: "shell:set_title", args: {} }));
    assertEqual(shellOp.ok, false, "shell operation outside the granted set");
  });

  await test("the page's errors reach the log", async () => {
    await wd.run(`console.error("e2e: erro encaminhado", new Error("quebrou")); done(null);`);
    await waitFor(() => readLog(dataDir).includes("[ERRO] [Interface] e2e: erro encaminhado Error: quebrou"), 20000, "the forwarded line");
  });

  await test("closing the main window from the page ends the program with the database closed", async () => {
    assert(fs.existsSync(path.join(dataDir, "norvo.db")), "database created");
    await wd.run(`window.webkit.messageHandlers.norvo.postMessage({ name: "shell:window_destroy", args: {} }); done(null);`).catch(() => {});
    await waitFor(() => walClosed(dataDir), 30000, "the database to be checkpointed and closed");
    assert(!readLog(dataDir).includes("Erro ao encerrar"), "no error at exit");
  });

  // --- started directly --------------------------------------------------
  const bus = await privateBus();
  const direct = path.join(WORK, "direto");
  const env = { NORVO_DATA_DIR: direct, DBUS_SESSION_BUS_ADDRESS: bus.address };

  await test("a second start hands over to the running program and exits", async () => {
    const first = start(BIN, [], env, "norvo-first.log");
    await waitFor(() => readLog(direct).includes("[Norvo] Iniciado, versão ") && fs.existsSync(path.join(direct, "norvo.db")), 60000, "the first start");
    const second = start(BIN, ["--qualquer-coisa"], env, "norvo-second.log");
    const end = await exited(second, 30000);
    assert(end, "the second start did not exit");
    assertEqual(end.code, 0, "second start's exit code");
    assertEqual((readLog(direct).match(/Iniciado, versão/g) || []).length, 1, "setup ran once");
    assert((await exited(first, 500)) === null, "the first one still runs");

    // The session ending closes the window the ordinary way.
    first.kill("SIGTERM");
    const firstEnd = await exited(first, 30000);
    assert(firstEnd, "the program did not end after SIGTERM");
    assertEqual(firstEnd.code, 0, "exit code");
    assert(walClosed(direct), "database checkpointed and closed");
  });

  await test("a data folder that cannot hold the database ends the start-up with its error", async () => {
    const broken = path.join(WORK, "quebrado");
    fs.mkdirSync(path.join(broken, "norvo.db"), { recursive: true });
    const child = start(BIN, [], { ...env, NORVO_DATA_DIR: broken }, "norvo-broken.log");
    const end = await exited(child, 60000);
    assert(end, "the program did not end");
    assert(end.code !== 0, `exit code ${end.code}`);
    const log = readLog(broken);
    assert(log.includes("[ERRO] [Norvo Storage] Falha ao inicializar o banco local: "), log);
    assert(log.includes("Erro ao inicializar o aplicativo Norvo"), log);
  });
}

await runTests(main);
