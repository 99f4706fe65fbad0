// What the end-to-end tests and the start-up benchmark share: starting
// processes this run owns, waiting, and a plain WebDriver client over HTTP.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";

import { NorvoServer, runningServers } from "./server.mjs";

export const BIN = process.env.NORVO_BIN;
export const WEBDRIVER = process.env.NORVO_WEBDRIVER;
export const WORK = process.env.NORVO_E2E_WORK;
export const started = []; // child processes this run started

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(check, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export function start(cmd, args, env, logName) {
  const out = fs.openSync(path.join(WORK, logName), "a");
  const child = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: ["ignore", out, out] });
  if (cmd === WEBDRIVER) {
    const port = args.map((a) => /^--port=(\d+)$/.exec(a)).find(Boolean);
    if (port) {
      programEnvs.set(Number(port[1]), { ...process.env, ...env });
      drivers.set(Number(port[1]), { child, log: path.join(WORK, logName) });
    }
  }
  child.exitPromise = new Promise((resolve) => {
    child.once("exit", (code, signal) => resolve({ code, signal }));
    child.once("error", (error) => resolve({ code: null, signal: null, error }));
  });
  started.push(child);
  return child;
}

export async function exited(child, ms) {
  return Promise.race([child.exitPromise, sleep(ms).then(() => null)]);
}

export function readLog(dataDir) {
  try {
    return fs.readFileSync(path.join(dataDir, "logs", "norvo.log"), "utf8");
  } catch {
    return "";
  }
}

// Gone, or a zombie its parent has not reaped yet.
export function programEnded(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].startsWith("Z");
  } catch {
    return true;
  }
}

export function walClosed(dataDir) {
  const wal = path.join(dataDir, "norvo.db-wal");
  return fs.existsSync(path.join(dataDir, "norvo.db")) && (!fs.existsSync(wal) || fs.statSync(wal).size === 0);
}

// A private D-Bus session for programs that must not meet each other; each
// gets a name of its own (its address is read from that log).
export async function privateBus(name = "dbus-private") {
  const child = start(process.env.NORVO_DBUS_DAEMON, ["--session", "--nofork", "--nopidfile", "--print-address=1"], {}, `${name}.log`);
  child.stdout = null;
  const logPath = path.join(WORK, `${name}.log`);
  const address = await waitFor(() => {
    const text = fs.existsSync(logPath) ? fs.readFileSync(logPath, "utf8") : "";
    const line = text.split("\n").find((l) => l.startsWith("unix:"));
    return line ? line.trim() : null;
  }, 10000, "the private D-Bus session");
  await startKeyring(address, name);
  return { child, address };
}

// An unlocked keyring of this run's own on a session bus, as a signed-in
// program needs one to keep its session; ended with the other processes.
export async function startKeyring(address, name) {
  const home = path.join(WORK, `keyring-${name}`);
  fs.mkdirSync(path.join(home, "run"), { recursive: true, mode: 0o700 });
  const env = {
    HOME: home, XDG_DATA_HOME: path.join(home, "data"), XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_RUNTIME_DIR: path.join(home, "run"), DBUS_SESSION_BUS_ADDRESS: address,
  };
  const out = fs.openSync(path.join(WORK, `keyring-${name}.log`), "a");
  const child = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    env: { ...process.env, ...env }, stdio: ["pipe", out, out],
  });
  child.exitPromise = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  started.push(child);
  child.stdin.end("senha-do-teste");
  await waitFor(() => {
    try {
      return execFileSync("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
      { encoding: "utf8", env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address } }).includes("boolean true");
    } catch {
      return false;
    }
  }, 20000, "the keyring on the private bus");
}

// WebDriver's key for an element reference passed into the page.
export const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// Civil dates as "YYYY-MM-DD"; a day past the month's end rolls over.
export const pad = (n) => String(n).padStart(2, "0");
export const dateOf = (y, m, d) => {
  const t = new Date(Date.UTC(y, m - 1, d));
  return `${t.getUTCFullYear()}-${pad(t.getUTCMonth() + 1)}-${pad(t.getUTCDate())}`;
};
export const addDays = (date, n) => dateOf(Number(date.slice(0, 4)), Number(date.slice(5, 7)), Number(date.slice(8, 10)) + n);
export const weekday = (date) => new Date(`${date}T12:00:00Z`).getUTCDay();

// The command tool of the build, run on a data folder the program is not
// using: each [name, args] is one call, each answer one parsed line.
export const INVOKE = BIN ? path.join(path.dirname(BIN), "tools", "norvo-invoke") : "";
export function invoke(dataDir, ...calls) {
  const args = ["--data", dataDir];
  for (const [name, value] of calls) args.push(name, JSON.stringify(value ?? {}));
  return execFileSync(INVOKE, args, { encoding: "utf8" })
    .trim()
    .split("\n")
    .map((line) => JSON.parse(line));
}

// Script ending a run with the whole reply text of \`reply\`: a large answer
// is fetched from where its reply says, as the page's bridge does.
export const FOLLOW_HELD = `{
  const held = typeof reply === "string" && /^\\{"ok":true,"fetch":"(\\/\\.answer\\/[0-9a-f]+)"\\}$/.exec(reply);
  done(held ? await (await fetch(held[1], { cache: "no-store" })).text() : reply);
}`;

// A command sent from the page as the interface sends it; its value, or an
// error naming the command and the error record.
export async function command(wd, name, args = {}) {
  const reply = JSON.parse(await wd.run(`const reply = await window.webkit.messageHandlers.norvo.postMessage(arguments[0]); ${FOLLOW_HELD}`, { name, args }));
  if (!reply.ok) throw new Error(`${name}: ${JSON.stringify(reply.error)}`);
  return reply.value;
}

// The helpers built with the tests: an X client (list, close and photograph
// windows) and a fake panel that shows tray icons.
export const TOOLS = BIN ? path.join(path.dirname(BIN), "tests", "e2e") : "";
export const ARTIFACTS = BIN ? path.join(path.dirname(BIN), "test-logs", "e2e") : "";

// The top-level windows of a process: {id, title, type, mapped}.
export function xWindows(pid) {
  const out = execFileSync(path.join(TOOLS, "norvo-e2e-x"), ["list", String(pid)], { encoding: "utf8" });
  return out.split("\n").filter(Boolean).map((line) => JSON.parse(line));
}
// What a title bar's close button does.
export function xClose(id) {
  execFileSync(path.join(TOOLS, "norvo-e2e-x"), ["close", String(id)]);
}
export function xScreenshot(file) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  execFileSync(path.join(TOOLS, "norvo-e2e-x"), ["shot", file]);
}

export const KEY = { enter: "\uE007", end: "\uE010" };

export class WebDriver {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
  }
  // A pointer click at a point of the viewport, wherever the elements are.
  async clickAt(x, y) {
    await this.request("POST", `/session/${this.session}/actions`, {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
        { type: "pointerMove", duration: 0, origin: "viewport", x, y },
        { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 },
      ] }],
    });
  }
  async request(method, route, body) {
    if (process.env.NORVO_E2E_TRACE) console.log(new Date().toISOString(), method, route, JSON.stringify(body ?? null).slice(0, 120));
    const res = await fetch(this.base + route, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) {
      if (json.value?.error === "invalid session id" && this.session && !this.lostTold) {
        this.lostTold = true;
        console.log(lostSessionReport(this));
      }
      throw new Error(`${method} ${route}: ${JSON.stringify(json.value)}`);
    }
    return json.value;
  }
  async newSession(binary, args) {
    const port = Number(new URL(this.base).port);
    const env = programEnvs.get(port);
    const account = env ? prepareDataFolder(env) : null;
    const value = await this.request("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    });
    this.session = value.sessionId;
    this.lostTold = false;
    const driver = drivers.get(port);
    this.programPid = driver ? programUnder(driver.child.pid) : null;
    if (account) await signInThroughDialog(this, await account);
  }
  // The first element the locator finds, waited for: the page draws late on a busy machine.
  async find(using, value, ms = 30000) {
    const found = await waitFor(
      () => this.request("POST", `/session/${this.session}/element`, { using, value }).catch(() => null),
      ms,
      `the element ${value}`,
    );
    return found[ELEMENT];
  }
  css(selector, ms) {
    return this.find("css selector", selector, ms);
  }
  // A button (or other element) by its accessible label, or its visible text.
  labelled(label, tag = "*", ms) {
    const q = JSON.stringify(label).replace(/^"|"$/g, "'");
    return this.find("xpath", `//${tag}[@aria-label=${q} or normalize-space()=${q}]`, ms);
  }
  // A refused click names what covers the element, which the driver's own
  // error leaves out.
  async click(element) {
    try {
      return await this.request("POST", `/session/${this.session}/element/${element}/click`, {});
    } catch (error) {
      if (!String(error.message).includes("intercepted")) throw error;
      const cover = await this.request("POST", `/session/${this.session}/execute/sync`, {
        script:
          "const r = arguments[0].getBoundingClientRect();" +
          "const t = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);" +
          "return t ? t.outerHTML.slice(0, 400) : 'nothing';",
        args: [{ [ELEMENT]: element }],
      }).catch(() => "unknown");
      throw new Error(`${error.message}; covered by ${cover}`);
    }
  }
  type(element, text) {
    return this.request("POST", `/session/${this.session}/element/${element}/value`, { text });
  }
  clear(element) {
    return this.request("POST", `/session/${this.session}/element/${element}/clear`, {});
  }
  async screenshot(file) {
    const png = await this.request("GET", `/session/${this.session}/screenshot`);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, Buffer.from(png, "base64"));
  }
  // Runs an async function body in the page; `done(value)` finishes it.
  async run(body, ...args) {
    return this.request("POST", `/session/${this.session}/execute/async`, {
      script: `const done = arguments[arguments.length - 1]; (async () => { ${body} })().then(done, (e) => done({ thrown: String(e) }));`,
      args,
    });
  }
}

// The processes a process started, from any of its threads (WebKit starts
// its page processes from threads of their own).
export function childrenOf(pid) {
  try {
    return fs.readdirSync(`/proc/${pid}/task`).flatMap((tid) =>
      fs.readFileSync(`/proc/${pid}/task/${tid}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number),
    );
  } catch {
    return [];
  }
}

// The program running under a WebDriver process (its direct child running BIN), if any yet.
function programUnder(webdriverPid) {
  const real = fs.realpathSync(BIN);
  return childrenOf(webdriverPid).find((pid) => {
    try {
      // A program whose file was built again while it runs still is the
      // program: its link then names the old file as deleted.
      return fs.readlinkSync(`/proc/${pid}/exe`).replace(/ \(deleted\)$/, "") === real;
    } catch {
      return false;
    }
  }) ?? null;
}

// The program a WebDriver process launched.
export function launchedProgram(webdriver) {
  return waitFor(() => programUnder(webdriver.pid), 30000, "the program started by WebKitWebDriver");
}

const tail = (text, lines) => text.trimEnd().split("\n").slice(-lines).map((l) => `#   ${l}`).join("\n");

// WebKitWebDriver answers "session deleted because of page crash or hang"
// once its link to the program is gone: the program ended, or the page
// process under it did (a program or a page stopped for 40 s keeps the
// session). What is known then, for the failing run's output: whether the
// program still runs, its page processes, the end of its log (which names a
// panic, a fatal signal, or the page process's end and its reason) and of
// its own output, and the machine's memory and load.
function lostSessionReport(wd) {
  const port = Number(new URL(wd.base).port);
  const driver = drivers.get(port);
  const dataDir = programEnvs.get(port)?.NORVO_DATA_DIR;
  const pid = wd.programPid;
  const out = [`# WebDriver on port ${port} lost its session`];
  if (pid) {
    const state = (p) => {
      try {
        return fs.readFileSync(`/proc/${p}/stat`, "utf8").split(") ")[1][0];
      } catch {
        return "gone";
      }
    };
    out.push(`#  the program (pid ${pid}): ${programEnded(pid) ? "ended" : `still running (state ${state(pid)})`}`);
    for (const child of childrenOf(pid)) {
      let name = "?";
      try {
        name = fs.readFileSync(`/proc/${child}/comm`, "utf8").trim();
      } catch {}
      out.push(`#  its process ${child} ${name}: state ${state(child)}`);
    }
  } else {
    out.push("#  the program's pid was not known");
  }
  if (dataDir) out.push(`#  the end of ${path.join(dataDir, "logs", "norvo.log")}:\n${tail(readLog(dataDir), 25)}`);
  if (driver) {
    let text = "";
    try {
      text = fs.readFileSync(driver.log, "utf8");
    } catch {}
    out.push(`#  the end of the driver's log, with the program's output (${path.basename(driver.log)}):\n${tail(text, 25)}`);
  }
  try {
    const available = /MemAvailable:\s+(\d+)/.exec(fs.readFileSync("/proc/meminfo", "utf8"))?.[1];
    out.push(`#  memory available: ${Math.round(Number(available) / 1024)} MB; load: ${fs.readFileSync("/proc/loadavg", "utf8").trim()}`);
  } catch {}
  return out.join("\n");
}

export function pidAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// Test bookkeeping shared by the test files; each file ends with runTests.
let passed = 0;
let failed = 0;
export async function test(name, body) {
  try {
    await body();
    passed += 1;
    console.log(`ok - ${name}`);
  } catch (error) {
    failed += 1;
    console.log(`not ok - ${name}\n  ${String(error && error.stack ? error.stack : error).replace(/\n/g, "\n  ")}`);
  }
}

export function assert(cond, message) {
  if (!cond) throw new Error(message);
}
export function assertEqual(actual, expected, what) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

export async function runTests(main) {
  try {
    await main();
  } catch (error) {
    failed += 1;
    console.log(`not ok - harness\n  ${error && error.stack ? error.stack : error}`);
  } finally {
    await stopAll();
    if (failed > 0) keepLogs();
    console.log(`${passed} passed, ${failed} failed`);
    process.exit(failed === 0 ? 0 : 1);
  }
}

// The run's folder goes when the display does: a failed file keeps the logs
// it wrote (the drivers', with the program's own output, and each data
// folder's norvo.log) under the build's test logs, where the cause of a lost
// page or a crash can still be read.
const STARTED_AT = Date.now();
function keepLogs() {
  if (!WORK || !ARTIFACTS) return;
  // A rerun of a failed file keeps its logs beside the first run's, which
  // often hold the cause the rerun no longer shows.
  const base = path.join(ARTIFACTS, `logs-${path.basename(process.argv[1] ?? "flow", ".mjs")}`);
  let kept = base;
  for (let n = 2; fs.existsSync(kept); n++) kept = `${base}-${n}`;
  const walk = (dir, depth) => {
    let entries = [];
    try {
      entries = fs.readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const e of entries) {
      const full = path.join(dir, e.name);
      if (e.isDirectory() && depth < 6) walk(full, depth + 1);
      else if (e.isFile() && e.name.endsWith(".log") && fs.statSync(full).mtimeMs >= STARTED_AT) {
        const to = path.join(kept, path.relative(WORK, full));
        try {
          fs.mkdirSync(path.dirname(to), { recursive: true });
          fs.copyFileSync(full, to);
        } catch {}
      }
    }
  };
  walk(WORK, 0);
  console.log(`# logs of this run kept in ${kept}`);
}

// Ends what is still running: politely first, then for good.
export async function stopAll() {
  for (const server of runningServers) await server.stop();
  for (const child of started) {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  }
  await Promise.all(started.map((c) => exited(c, 5000)));
  for (const child of started) {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  }
}

// The program under WebKitWebDriver on its own data folder, once the page
// shows its first control: { wd, dataDir, pid }.
export async function openProgram(dataDir, label, extraEnv = {}) {
  const port = await freePort();
  // Screenshots hang without compositing, so these windows keep it.
  const env = { NORVO_DATA_DIR: dataDir, WEBKIT_DISABLE_COMPOSITING_MODE: undefined, ...extraEnv };
  const webdriver = start(WEBDRIVER, [`--port=${port}`], env, `webdriver-${label}.log`);
  const wd = new WebDriver(port);
  await waitFor(() => wd.request("GET", "/status").then((v) => v.ready, () => false), 60000, "WebKitWebDriver");
  await wd.newSession(BIN, ["--automation"]);
  const pid = await launchedProgram(webdriver);
  await wd.labelled("Criar nova nota", "button", 90000);
  return { wd, dataDir, pid };
}

// Quitting closes the main window the ordinary way, through the page's close guard.
export async function quitProgram({ dataDir, pid }) {
  process.kill(pid, "SIGTERM");
  await waitFor(() => programEnded(pid), 30000, "the program to end");
  assert(walClosed(dataDir), "database checkpointed and closed");
}

// What every flow's page driver starts from: scripts and commands run in the
// page, elements found by XPath, buttons by their label.
export class PageUi {
  constructor(wd) {
    this.wd = wd;
  }
  js(body, ...args) {
    return this.wd.run(body, ...args);
  }
  command(name, args = {}) {
    return command(this.wd, name, args);
  }
  xpath(expression, ms) {
    return this.wd.find("xpath", expression, ms);
  }
  button(label, ms) {
    return this.wd.labelled(label, "button", ms);
  }
  async resize(width, height) {
    await this.wd.request("POST", `/session/${this.wd.session}/window/rect`, { width, height });
  }
}

// --- every flow starts signed in -------------------------------------------

// The environment each WebKitWebDriver was started with, by its port: the
// program it launches inherits it.
const programEnvs = new Map();
// Each WebKitWebDriver this run started, by its port: its process and its log.
const drivers = new Map();

// One stand-in server per flow file; every program and norvo-invoke of the
// file reach it through the two variables. A curl proxy a flow sets for the
// outside world must not stand between the program and it.
export const SERVER = BIN && WORK ? await NorvoServer.start() : null;
if (SERVER) {
  Object.assign(process.env, SERVER.env());
  for (const name of ["no_proxy", "NO_PROXY"]) process.env[name] = process.env[name] || "127.0.0.1,localhost";
  process.once("exit", () => SERVER.child.kill("SIGKILL"));
}

export const TEST_PASSWORD = "segredo123";
export const WELCOME_NAME = "Teste";
const accounts = new Map(); // data folder → its account's login, once made
let accountCount = 0;

// Before the program first opens a data folder: an account on the server it
// is pointed at, and the welcome done, so the page shows only the sign-in.
function prepareDataFolder(env) {
  const dataDir = env.NORVO_DATA_DIR ? path.resolve(env.NORVO_DATA_DIR) : null;
  const server = runningServers.find((s) => s.base === env.NORVO_SERVER_URL);
  // A flow about the sign-in itself starts signed out.
  if (!dataDir || !server || env.NORVO_E2E_SIGNED_OUT) return null;
  if (!accounts.has(dataDir)) {
    accountCount += 1;
    const username = `teste_${process.pid}_${accountCount}`;
    execFileSync(INVOKE, ["--data", dataDir, "db_bootstrap_local", "{}", "profile_complete_welcome",
      JSON.stringify({ payload: { displayName: WELCOME_NAME } })], { encoding: "utf8", env });
    accounts.set(dataDir, server.signUp(username).then(() => username));
  }
  return accounts.get(dataDir);
}

// The page's state as far as the account goes: "dialog", "in" or null.
const ACCOUNT_STATE = `done(document.querySelector('[role=dialog][aria-label="Entrar no Norvo"]') ? "dialog"
  : document.querySelector('button[aria-label="Sua conta"]') ? "in" : null);`;

// A data folder the harness filled before the first start looks like an
// existing user's, to whom the page shows what is new; a flow about something
// else has seen it already.
const CHANGELOG_SEEN = `try { if (localStorage.getItem("norvo.changelog.lastSeen") === null)
  localStorage.setItem("norvo.changelog.lastSeen", "999.0.0"); } catch (e) {}
document.querySelector('[role=dialog][aria-label="Novidades do Norvo"] button')?.click(); done(true);`;

export async function accountState(wd) {
  const state = await wd.run(ACCOUNT_STATE).catch(() => null);
  return typeof state === "string" ? state : null;
}

// Signs in as a person would whenever the page asks for an account; a start
// that never shows the page is left to the flow.
export async function signInThroughDialog(wd, login, password = TEST_PASSWORD) {
  const first = await waitFor(async () => {
    await wd.run(CHANGELOG_SEEN).catch(() => null);
    return accountState(wd);
  }, 90000, "the sign-in dialog or the account button").catch(() => null);
  if (first !== "dialog") return;
  await wd.click(await wd.labelled("Já possuo conta", "button"));
  const field = (label) => wd.find("xpath", `//label[span[normalize-space()='${label}']]//input`);
  // After a session that ended the dialog comes with the login already filled.
  const loginField = await field("Usuário ou e-mail");
  await wd.clear(loginField);
  await wd.type(loginField, login);
  await wd.type(await field("Senha"), password);
  await wd.click(await wd.labelled("Entrar na conta", "button"));
  await waitFor(async () => (await accountState(wd)) === "in", 60000, "the signed-in page");
  await wd.run(CHANGELOG_SEEN).catch(() => null);
}
