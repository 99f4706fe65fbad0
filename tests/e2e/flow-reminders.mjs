// A reminder planned as due now is shown once by the running program as a
// desktop notification (a real notification daemon on a private bus), and
// planned again after a restart it is not shown again.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import {
  BIN, WEBDRIVER, WORK, assert, assertEqual, freePort, launchedProgram, privateBus, programEnded, runTests, sleep,
  start, test, waitFor, walClosed, WebDriver,
} from "./harness.mjs";

async function openProgram(dataDir, bus) {
  const port = await freePort();
  const webdriver = start(WEBDRIVER, [`--port=${port}`], { NORVO_DATA_DIR: dataDir, DBUS_SESSION_BUS_ADDRESS: bus }, "webdriver-avisos.log");
  const wd = new WebDriver(port);
  await waitFor(() => wd.request("GET", "/status").then((v) => v.ready, () => false), 60000, "WebKitWebDriver");
  await wd.newSession(BIN, ["--automation"]);
  const pid = await launchedProgram(webdriver);
  await wd.labelled("Criar nova nota", "button", 90000);
  return { wd, pid };
}

async function quit(dataDir, pid) {
  process.kill(pid, "SIGTERM");
  await waitFor(() => programEnded(pid), 30000, "the program to end");
  assert(walClosed(dataDir), "database checkpointed and closed");
}

// The page hands the plan over as the reminder planning does.
const plan = (wd, items) =>
  wd.run(`done(await window.webkit.messageHandlers.norvo.postMessage({ name: "reminders_plan", args: { items: arguments[0] } }));`, items);

async function main() {
  assert(BIN && WORK && WEBDRIVER, "NORVO_BIN, NORVO_WEBDRIVER and NORVO_E2E_WORK must be set");

  await test("a reminder due now is shown once, and not again after a restart", async () => {
    const bus = await privateBus("dbus-avisos");
    const daemonEnv = { DBUS_SESSION_BUS_ADDRESS: bus.address };
    start("dunst", [], daemonEnv, "dunst.log");
    const count = () => {
      try {
        const env = { ...process.env, ...daemonEnv };
        const shown = Number(execFileSync("dunstctl", ["count", "displayed"], { env, encoding: "utf8" }).trim());
        const past = Number(execFileSync("dunstctl", ["count", "history"], { env, encoding: "utf8" }).trim());
        return shown + past;
      } catch {
        return null;
      }
    };
    await waitFor(() => count() !== null, 20000, "the notification daemon");
    const dataDir = path.join(WORK, "avisos");
    const now = new Date();
    const iso = (d) => d.toISOString().replace(/\.\d{3}Z$/, "Z");
    const item = {
      key: "evento-x|2099-01-01|15|" + iso(now),
      fireAt: iso(new Date(now.getTime() - 5000)),
      endsAt: iso(new Date(now.getTime() + 3600_000)),
      title: "Mesa de quinta",
      body: "Começa hoje às 20:00 · Espaço de Teste",
    };

    let program = await openProgram(dataDir, bus.address);
    const answer = await plan(program.wd, [item]);
    assertEqual(JSON.parse(answer), { ok: true, value: null }, "the plan's answer");
    await waitFor(() => count() === 1, 20000, "the reminder on the screen");
    await sleep(2000);
    assertEqual(count(), 1, "notifications after the first plan");
    await quit(dataDir, program.pid);

    program = await openProgram(dataDir, bus.address);
    await plan(program.wd, [item]);
    await sleep(4000);
    assertEqual(count(), 1, "notifications after the restart");
    await quit(dataDir, program.pid);
  });
}

runTests(main);
