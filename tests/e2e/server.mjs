// The stand-in server for end-to-end tests: starts the built norvo-server
// by its argument vector on a temporary folder (test switches on) and
// stops it with stop(). It gives base, the CA file, env() (the two
// variables that point the program and norvo-invoke at it), the outbox and
// lastCode(address), the test switches and the admin words, and call() for
// speaking to it directly. Not a test file: tests/e2e/run skips it.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

// The program's path from the environment, not from the harness: the
// harness starts a server of this kind itself.
const BIN = process.env.NORVO_BIN;
export const SERVER_BIN = process.env.NORVO_SERVER_BIN || (BIN ? path.join(path.dirname(BIN), "server", "norvo-server") : "");

// Every server this process started, so a program pointed at one of them
// signs in on that one.
export const runningServers = [];

export class NorvoServer {
  // options: { dataDir, accessTokenSeconds, testSwitches (true) }
  static async start(options = {}) {
    const server = new NorvoServer(options);
    await server.#launch();
    runningServers.push(server);
    return server;
  }

  constructor({ dataDir, accessTokenSeconds, testSwitches = true } = {}) {
    this.ownDir = !dataDir;
    this.dataDir = dataDir || fs.mkdtempSync(path.join(os.tmpdir(), "norvo-servidor-"));
    this.accessTokenSeconds = accessTokenSeconds;
    this.testSwitches = testSwitches;
  }

  async #launch() {
    const args = ["--data", this.dataDir, "--port", "0"];
    if (this.accessTokenSeconds) args.push("--access-token-seconds", String(this.accessTokenSeconds));
    if (this.testSwitches) args.push("--test-faults");
    this.child = spawn(SERVER_BIN, args, { stdio: ["ignore", "pipe", "inherit"] });
    this.exited = new Promise((resolve) => this.child.once("exit", (code, signal) => resolve({ code, signal })));
    const lines = readline.createInterface({ input: this.child.stdout });
    const ready = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("norvo-server did not get ready")), 30000);
      lines.once("line", (line) => {
        clearTimeout(timer);
        resolve(JSON.parse(line));
      });
      this.child.once("exit", () => reject(new Error("norvo-server ended before it was ready")));
    });
    // Later lines are the printed mails; they are read so the pipe never fills.
    lines.on("line", () => {});
    this.base = ready.base;
    this.port = ready.porta;
    this.pid = ready.pid;
    this.ca = ready.ca;
    this.mailFile = ready.correio;
    this.caText = fs.readFileSync(this.ca);
  }

  env() {
    return { NORVO_SERVER_URL: this.base, NORVO_SERVER_CA: this.ca };
  }

  mails() {
    if (!fs.existsSync(this.mailFile)) return [];
    return fs.readFileSync(this.mailFile, "utf8").split("\n").filter(Boolean).map((line) => JSON.parse(line));
  }

  lastCode(address) {
    const withCode = this.mails().filter((m) => m.para === address && typeof m.codigo === "string");
    return withCode.length ? withCode[withCode.length - 1].codigo : null;
  }

  // A request to base + path ("/auth/login"), or to the root for "/_test/…":
  // { status (0: no answer), text, body (null when not JSON) }.
  call(method, urlPath, body, token) {
    const root = this.base.slice(0, -"/v1".length);
    const url = new URL(urlPath.startsWith("/_test/") ? root + urlPath : this.base + urlPath);
    const text = body === undefined ? undefined : typeof body === "string" ? body : JSON.stringify(body);
    const headers = {};
    if (text !== undefined) headers["Content-Type"] = "application/json";
    if (token) headers.Authorization = `Bearer ${token}`;
    return new Promise((resolve) => {
      const req = https.request(url, { method, headers, ca: this.caText }, (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => {
          const answer = Buffer.concat(chunks).toString("utf8");
          let parsed = null;
          try {
            parsed = JSON.parse(answer);
          } catch {}
          resolve({ status: res.statusCode, text: answer, body: parsed });
        });
        res.on("error", () => resolve({ status: 0, text: "", body: null }));
      });
      req.on("error", () => resolve({ status: 0, text: "", body: null }));
      if (text !== undefined) req.write(text);
      req.end();
    });
  }

  async #switch(urlPath, body) {
    const a = await this.call("POST", urlPath, body);
    if (a.status !== 200) throw new Error(`${urlPath} answered ${a.status} ${a.text}`);
    return a.body;
  }
  faultStatus(urlPath, status, body, count = 1) {
    return this.#switch("/_test/faults", { path: urlPath, kind: "status", status, body, count });
  }
  faultStall(urlPath, seconds, count = 1) {
    return this.#switch("/_test/faults", { path: urlPath, kind: "stall", seconds, count });
  }
  faultCut(urlPath, count = 1) {
    return this.#switch("/_test/faults", { path: urlPath, kind: "cut", count });
  }
  faultClose(urlPath, count = 1) {
    return this.#switch("/_test/faults", { path: urlPath, kind: "close", count });
  }
  advanceClock(seconds) {
    return this.#switch("/_test/clock", { advanceSeconds: seconds });
  }
  async requests(urlPath) {
    const a = await this.call("GET", `/_test/requests?path=${encodeURIComponent(urlPath)}`);
    return a.body.count;
  }

  // An admin word on this server's folder: { code, lastLine }.
  admin(...words) {
    try {
      const out = execFileSync(SERVER_BIN, ["--data", this.dataDir, ...words], { encoding: "utf8" });
      return { code: 0, lastLine: out.trimEnd().split("\n").pop() };
    } catch (error) {
      return { code: error.status ?? -1, lastLine: String(error.stdout || "").trimEnd().split("\n").pop() };
    }
  }

  // Signs up NAME@example.com with password "segredo123": { accessToken, refreshToken, account }.
  async signUp(username, deviceName = "Norvo no teste") {
    const a = await this.call("POST", "/auth/register", {
      username, email: `${username}@example.com`, phone: "(11) 98765-4321", password: "segredo123",
      displayName: username, deviceName,
    });
    if (a.status !== 200) throw new Error(`sign-up answered ${a.status} ${a.text}`);
    return a.body;
  }

  async stop() {
    if (this.child && this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill("SIGTERM");
      const done = await Promise.race([this.exited, new Promise((r) => setTimeout(() => r(null), 5000))]);
      if (!done) {
        this.child.kill("SIGKILL");
        await this.exited;
      }
    }
    if (this.ownDir) fs.rmSync(this.dataDir, { recursive: true, force: true });
  }
}
