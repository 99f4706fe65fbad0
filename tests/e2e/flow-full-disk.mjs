// An import on a disk that fills up: the data folder on a small tmpfs that
// holds the database and little more, a big import sent from the page as the
// import dialog sends it. The answer says the disk is full, and once the
// program has closed the disk holds what it held before (no safety copy left
// behind, nothing half written). The tmpfs goes once nothing holds it, and a
// failure to unmount it fails the flow. Run by tests/e2e/run; needs the right
// to mount a tmpfs.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import {
  BIN, WEBDRIVER, WORK, assert, exited, invoke, openProgram, quitProgram, runTests, started, test, waitFor,
} from "./harness.mjs";

const ZONE = "America/Sao_Paulo";
const FULL = "Não há espaço livre no disco para gravar os seus dados. Libere espaço e tente de novo.";

function freeBytes(dir) {
  const s = fs.statfsSync(dir);
  return s.bavail * s.bsize;
}

/** Every file under `dir` with its size, the log aside (it gains the failure's lines). */
function contents(dir) {
  const out = {};
  for (const name of fs.readdirSync(dir, { recursive: true })) {
    const p = path.join(dir, name);
    if (!fs.statSync(p).isFile() || name.endsWith(".log") || name.includes("logs")) continue;
    out[name] = fs.statSync(p).size;
  }
  return out;
}

/** "pid name" of every process with its working folder, a file or a mapping under `dir`. */
function holders(dir) {
  const inside = (p) => p === dir || p.startsWith(`${dir}/`);
  const found = [];
  for (const pid of fs.readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    const links = [];
    try {
      links.push(fs.readlinkSync(`/proc/${pid}/cwd`), fs.readlinkSync(`/proc/${pid}/root`));
      for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) links.push(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
      for (const line of fs.readFileSync(`/proc/${pid}/maps`, "utf8").split("\n")) links.push(line.slice(line.indexOf("/")));
    } catch {
      // gone meanwhile, or not ours to read
    }
    if (links.some(inside)) {
      let name = "?";
      try {
        name = fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      } catch {}
      found.push(`${pid} ${name}`);
    }
  }
  return found;
}

/** Ends the WebKitWebDriver this flow started, waits until nothing holds `dir`, and unmounts it. */
async function unmount(dir) {
  for (const child of started) {
    if (child.spawnargs[0] === WEBDRIVER && child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  }
  await Promise.all(started.map((c) => exited(c, 10000)));
  await waitFor(() => holders(dir).length === 0, 60000, `nothing to hold ${dir}`).catch(() => {});
  try {
    execFileSync("umount", [dir], { stdio: ["ignore", "ignore", "pipe"] });
  } catch (error) {
    throw new Error(`umount ${dir} failed (${String(error.stderr ?? error).trim()}); held by: ${holders(dir).join(", ") || "nobody"}`);
  }
  const mounted = fs.readFileSync("/proc/self/mounts", "utf8").split("\n").some((line) => line.split(" ")[1] === dir);
  assert(!mounted, `${dir} is still mounted`);
}

async function main() {
  assert(BIN && WORK && WEBDRIVER, "NORVO_BIN, NORVO_WEBDRIVER and NORVO_E2E_WORK must be set");
  const dataDir = path.join(WORK, "disco-cheio");
  fs.mkdirSync(dataDir, { recursive: true });
  execFileSync("mount", ["-t", "tmpfs", "-o", "size=8m", "tmpfs", dataDir]);
  try {
    const [boot] = invoke(dataDir, ["db_bootstrap_local"]);
    const [calendar] = invoke(dataDir, ["db_get_workspace_calendar", { workspaceId: boot.workspaceId, defaultTimezoneId: ZONE }]);
    // Room for the safety copy and its margin, not for 10,000 events.
    const database = fs.statSync(path.join(dataDir, "norvo.db")).size;
    const spare = freeBytes(dataDir) - database - 1.5 * 1024 * 1024;
    fs.writeFileSync(path.join(dataDir, "enchimento.bin"), Buffer.alloc(Math.max(0, Math.floor(spare))));
    const before = contents(dataDir);
    const freeBefore = freeBytes(dataDir);

    const program = await openProgram(dataDir, "full-disk", { TZ: ZONE });
    await test("an import on a full disk says the disk is full, twice alike", async () => {
      const items = Array.from({ length: 10000 }, (_, i) => ({
        externalUid: `cheio-${i}@mesa`,
        fields: {
          title: `Sessão ${i} da campanha que não cabe no disco`,
          description: "x".repeat(200),
          timing: { isAllDay: true, timezoneId: ZONE, startDate: "2026-04-02", endDate: "2026-04-02" },
        },
      }));
      for (let attempt = 0; attempt < 2; attempt++) {
        const reply = JSON.parse(await program.wd.run(
          `done(await window.webkit.messageHandlers.norvo.postMessage(arguments[0]));`,
          { name: "db_import_calendar_events", args: { workspaceId: boot.workspaceId, calendarId: calendar.id, payload: { sourceName: "grande.ics", items } } },
        ));
        assert(!reply.ok, `attempt ${attempt + 1} was not refused`);
        assert(reply.error.code === "STORAGE_ERROR" && reply.error.message === FULL, `attempt ${attempt + 1} answered ${JSON.stringify(reply.error)}`);
      }
    });
    await quitProgram(program);

    await test("the disk holds what it held before the imports", async () => {
      const after = contents(dataDir);
      const backups = (c) => Object.keys(c).filter((n) => n.includes("backups")).sort();
      assert(JSON.stringify(backups(after)) === JSON.stringify(backups(before)), `backups: ${backups(before)} -> ${backups(after)}`);
      assert(!Object.keys(after).some((n) => n.includes(".tmp")), `temporaries left: ${Object.keys(after)}`);
      const lost = freeBefore - freeBytes(dataDir);
      console.log(`# free space before the imports ${freeBefore} bytes, after ${freeBytes(dataDir)} (${lost} taken, the log's lines among them)`);
      assert(lost <= 256 * 1024, `the imports took ${lost} bytes of the disk`);
    });
  } finally {
    await test("the small disk goes once nothing holds it", () => unmount(dataDir));
  }
}

await runTests(main);
