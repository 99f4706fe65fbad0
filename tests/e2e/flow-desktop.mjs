// The program as a desktop sees it: a panel that starts after it (the tray
// must follow), and the three roads of a close request (the page answers,
// the page never answers, the page has no guard). Windows are closed as a
// title bar's button would close them, through the X display.
import fs from "node:fs";
import path from "node:path";

import {
  BIN, TOOLS, WEBDRIVER, WORK, assert, assertEqual, freePort, launchedProgram, privateBus, programEnded, readLog,
  runTests, sleep, start, test, waitFor, walClosed, WebDriver, xClose, xWindows,
} from "./harness.mjs";

// Whether the window is on the screen (false when hidden, null when gone).
const shown = (pid, id) => xWindows(pid).find((w) => w.id === id)?.mapped ?? null;

async function openProgram(name, env = {}) {
  const dataDir = path.join(WORK, name);
  const port = await freePort();
  const webdriver = start(WEBDRIVER, [`--port=${port}`], { NORVO_DATA_DIR: dataDir, ...env }, `webdriver-${name}.log`);
  const wd = new WebDriver(port);
  await waitFor(() => wd.request("GET", "/status").then((v) => v.ready, () => false), 60000, "WebKitWebDriver");
  await wd.newSession(BIN, ["--automation"]);
  const pid = await launchedProgram(webdriver);
  // The frame subscribes its close guard when it mounts, long before the
  // notes it lists have come from the native side.
  await wd.labelled("Criar nova nota", "button", 90000);
  // The toolkit also keeps a window that is never shown: the main one is.
  const main = await waitFor(() => xWindows(pid).find((w) => w.type === "normal" && w.mapped), 30000, "the main window on the screen");
  assert(main.icon && main.icon[0] > 0, `the main window shows the program's icon: ${JSON.stringify(main)}`);
  return { wd, dataDir, pid, main: main.id };
}

// Makes the page tell the log when a close request reaches it, and never
// answer it.
const spyOnCloseRequests = (wd, note) =>
  wd.run(`
    const note = arguments[0];
    const deliver = window.__norvoEmit;
    window.__norvoEmit = (name, ...rest) => {
      if (name !== "window://close-requested") return deliver(name, ...rest);
      window.webkit.messageHandlers.norvo.postMessage({ name: "log_frontend_event", args: { level: "warn", message: note } });
    };
    done(null);`, note);

const GUARD_TIMEOUT = "[AVISO] [Norvo] A página da janela main não respondeu ao pedido de fechar em 5 s; a janela foi fechada.";

async function main() {
  assert(BIN && WORK && WEBDRIVER, "NORVO_BIN, NORVO_WEBDRIVER and NORVO_E2E_WORK must be set");

  await test("a panel that starts 3 s after the program gets the icon; closing then hides, and its leaving shows the window", async () => {
    const bus = await privateBus("dbus-painel");
    const program = await openProgram("painel", { DBUS_SESSION_BUS_ADDRESS: bus.address });
    const { wd, dataDir, pid } = program;
    const startedAt = fs.statSync(path.join(dataDir, "logs", "norvo.log")).birthtimeMs || Date.now();
    assert(readLog(dataDir).includes("[AVISO] [Norvo Bandeja] Ícone na área de notificação indisponível: "), "no panel at start");
    await sleep(Math.max(0, startedAt + 3000 - Date.now()));

    const panel = start(path.join(TOOLS, "norvo-e2e-panel"), [], { DBUS_SESSION_BUS_ADDRESS: bus.address }, "painel.out");
    const lines = () => fs.readFileSync(path.join(WORK, "painel.out"), "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l));
    const item = await waitFor(() => lines().find((l) => l.iconName), 30000, "the icon on the panel");
    assertEqual([item.iconName, item.title], ["com.zentharovilmanex.norvo", "Norvo"], "the item's name and title");
    // The icon is the page's own logo.
    const logo = await wd.run(`
      const bytes = new Uint8Array(await (await fetch("/logo.png")).arrayBuffer());
      done(btoa(String.fromCharCode(...bytes)));`);
    const iconFile = path.join(item.iconThemePath, `${item.iconName}.png`);
    assert(fs.readFileSync(iconFile).equals(Buffer.from(logo, "base64")), `${iconFile} is the embedded logo`);
    await waitFor(() => readLog(dataDir).includes("[INFO] [Norvo Bandeja] Ícone na área de notificação pronto."), 20000, "the tray to count as built");

    xClose(program.main);
    await waitFor(() => shown(pid, program.main) === false, 20000, "the window to hide in the tray");
    assert(!programEnded(pid), "the program still runs");

    panel.kill("SIGTERM");
    await waitFor(() => shown(pid, program.main) === true, 20000, "the window to come back when the panel leaves");
    assertEqual((readLog(dataDir).match(/Ícone na área de notificação indisponível/g) || []).length, 2, "the panel's leaving logged");

    // No panel now: a close closes, after the page has written what is pending.
    xClose(program.main);
    await waitFor(() => programEnded(pid), 30000, "the program to end");
    assert(walClosed(dataDir), "database checkpointed and closed");
    assert(!readLog(dataDir).includes(GUARD_TIMEOUT), "the page answered");
  });

  await test("a close the page never answers closes the window after the guard's time", async () => {
    const program = await openProgram("guarda-calada");
    await spyOnCloseRequests(program.wd, "e2e: pedido de fechar recebido, sem resposta");
    xClose(program.main);
    await waitFor(() => programEnded(program.pid), 30000, "the program to end");
    const log = readLog(program.dataDir);
    assert(log.includes("[AVISO] [Interface] e2e: pedido de fechar recebido, sem resposta"), "the page was asked");
    assert(log.includes(GUARD_TIMEOUT), "the window closed because the page did not answer");
    assert(walClosed(program.dataDir), "database checkpointed and closed");
  });

  await test("a page without a close guard is closed at once, never asked", async () => {
    const program = await openProgram("sem-guarda");
    await spyOnCloseRequests(program.wd, "e2e: pedido de fechar recebido sem guarda");
    const off = await program.wd.run(`
      done(await window.webkit.messageHandlers.norvo.postMessage({ name: "shell:unlisten", args: { event: "window://close-requested", target: "main" } }));`);
    assertEqual(JSON.parse(off), { ok: true, value: null }, "unlisten");
    xClose(program.main);
    await waitFor(() => programEnded(program.pid), 30000, "the program to end");
    const log = readLog(program.dataDir);
    assert(!log.includes("e2e: pedido de fechar recebido sem guarda"), "the page was not asked");
    assert(!log.includes(GUARD_TIMEOUT), "no wait for an answer");
    assert(walClosed(program.dataDir), "database checkpointed and closed");
  });
}

await runTests(main);
