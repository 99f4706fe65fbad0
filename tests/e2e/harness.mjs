// What the end-to-end tests and the start-up benchmark share: starting
// processes this run owns, waiting, and a plain WebDriver client over HTTP.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";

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

export function walClosed(dataDir) {
  const wal = path.join(dataDir, "norvo.db-wal");
  return fs.existsSync(path.join(dataDir, "norvo.db")) && (!fs.existsSync(wal) || fs.statSync(wal).size === 0);
}

// A private D-Bus session for programs that must not meet each other.
export async function privateBus() {
  const child = start(process.env.NORVO_DBUS_DAEMON, ["--session", "--nofork", "--nopidfile", "--print-address=1"], {}, "dbus-private.log");
  child.stdout = null;
  const logPath = path.join(WORK, "dbus-private.log");
  const address = await waitFor(() => {
    const text = fs.existsSync(logPath) ? fs.readFileSync(logPath, "utf8") : "";
    const line = text.split("\n").find((l) => l.startsWith("unix:"));
    return line ? line.trim() : null;
  }, 10000, "the private D-Bus session");
  return { child, address };
}

export class WebDriver {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
  }
  async request(method, route, body) {
    const res = await fetch(this.base + route, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${route}: ${JSON.stringify(json.value)}`);
    return json.value;
  }
  async newSession(binary, args) {
    const value = await this.request("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    });
    this.session = value.sessionId;
  }
  // Runs an async function body in the page; `done(value)` finishes it.
  async run(body, ...args) {
    return this.request("POST", `/session/${this.session}/execute/async`, {
      script: `const done = arguments[arguments.length - 1]; (async () => { ${body} })().then(done, (e) => done({ thrown: String(e) }));`,
      args,
    });
  }
}

// Ends what is still running: politely first, then for good.
export async function stopAll() {
  for (const child of started) {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  }
  await Promise.all(started.map((c) => exited(c, 5000)));
  for (const child of started) {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  }
}
