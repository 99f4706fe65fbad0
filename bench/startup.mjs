// See bench/startup. Prints the median start-up of each, their ratio and the
// idle resident memory (the program's process and its web processes).
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { BIN, WEBDRIVER, WORK, WebDriver, childrenOf, freePort, sleep, start, stopAll, waitFor, walClosed } from "../tests/e2e/harness.mjs";

const RUNS = Number(process.env.RUNS || 7);
const BARE = process.env.NORVO_BARE_WEBVIEW;
const ROOT_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

// The first answered invoke, once the page's own script is there.
const INVOKE = `const done = arguments[arguments.length - 1];
  (async () => {
    for (;;) {
      if (document.readyState === "complete" && window.webkit && window.webkit.messageHandlers.norvo &&
          (arguments[0] === "bare" || typeof window.__norvoEmit === "function")) break;
      await new Promise((r) => setTimeout(r, 5));
    }
    return window.webkit.messageHandlers.norvo.postMessage({ name: "app_info", args: {} });
  })().then(done, (e) => done("erro: " + e));`;

function rssKiB(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/status`, "utf8").match(/VmRSS:\s+(\d+)/);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}
function tree(pid) {
  return [pid, ...childrenOf(pid).flatMap(tree)];
}

// One WebDriver per kind; the kinds take turns, start by start, so a change
// of the machine's load falls on all of them alike.
async function starter(label, binary, args, env, finish) {
  const port = await freePort();
  const driver = start(WEBDRIVER, [`--port=${port}`], env, `bench-${label}.log`);
  const wd = new WebDriver(port);
  await waitFor(() => wd.request("GET", "/status").then((v) => v.ready, () => false), 20000, "WebKitWebDriver");
  const times = [];
  let memory = null;
  return {
    async once(i) {
      const t0 = performance.now();
      await wd.newSession(binary, args);
      const reply = await wd.request("POST", `/session/${wd.session}/execute/async`, { script: INVOKE, args: [label] });
      const ms = performance.now() - t0;
      if (typeof reply !== "string" || !reply.startsWith('{"ok":true')) throw new Error(`${label}: ${reply}`);
      if (i > 0) times.push(ms); // the first start warms the caches and makes the data folder
      if (i === RUNS) {
        await sleep(5000);
        const [app] = childrenOf(driver.pid);
        const pids = tree(app);
        memory = { app: rssKiB(app), total: pids.reduce((sum, p) => sum + rssKiB(p), 0) };
      }
      await finish(wd);
    },
    result() {
      times.sort((a, b) => a - b);
      return { median: times[Math.floor(times.length / 2)], min: times[0], max: times.at(-1), memory };
    },
  };
}

// Closed the ordinary way, so the next start is a new primary instance.
async function closeProgram(wd, dataDir) {
  await wd.request("POST", `/session/${wd.session}/execute/sync`, {
    script: `window.webkit.messageHandlers.norvo.postMessage({ name: "shell:window_destroy", args: {} }); return 1;`,
    args: [],
  }).catch(() => {});
  await waitFor(() => walClosed(dataDir), 15000, "the program to end");
  await wd.request("DELETE", `/session/${wd.session}`).catch(() => {});
}

// What is measured is the program's own start; the harness would otherwise
// sign each start in through the page's dialog before handing it over.
const SIGNED_OUT = { NORVO_E2E_SIGNED_OUT: "1" };

try {
  const dataDir = path.join(WORK, "dados");
  // Every start of the second kind is on a folder that does not exist yet:
  // the database is made and migrated.
  const newDir = path.join(WORK, "dados-novos");
  const kinds = [
    await starter("norvo", BIN, ["--automation"], { NORVO_DATA_DIR: dataDir, ...SIGNED_OUT }, (wd) => closeProgram(wd, dataDir)),
    await starter("norvo-new", BIN, ["--automation"], { NORVO_DATA_DIR: newDir, ...SIGNED_OUT }, async (wd) => {
      await closeProgram(wd, newDir);
      fs.rmSync(newDir, { recursive: true, force: true });
    }),
    await starter("bare", BARE, [], {}, async (wd) => {
      await wd.request("DELETE", `/session/${wd.session}`).catch(() => {});
      await sleep(300);
    }),
  ];
  for (let i = 0; i <= RUNS; i++) for (const kind of kinds) await kind.once(i);
  const [norvo, fresh, bare] = kinds.map((k) => k.result());
  const f = (n) => n.toFixed(0);
  const range = (m) => `${f(m.median)} [${f(m.min)}..${f(m.max)}]`;
  console.log(`start-up to first answered invoke (median of ${RUNS}, ms): norvo on a reused folder ${range(norvo)}, on a new folder ${range(fresh)}, bare web view ${range(bare)}`);
  console.log(`ratio norvo / bare: reused folder ${(norvo.median / bare.median).toFixed(2)}, new folder ${(fresh.median / bare.median).toFixed(2)}`);
  console.log(`idle resident memory (MiB): norvo ${(norvo.memory.app / 1024).toFixed(1)} (with web processes ${(norvo.memory.total / 1024).toFixed(1)}), bare ${(bare.memory.app / 1024).toFixed(1)} (with web processes ${(bare.memory.total / 1024).toFixed(1)})`);
  // The chunk the page's document loads; shared chunks may be named index- too.
  const dist = path.join(ROOT_DIR, "web", "dist");
  const html = fs.existsSync(path.join(dist, "index.html")) ? fs.readFileSync(path.join(dist, "index.html"), "utf8") : "";
  const first = /<script type="module"[^>]*\ssrc="\/([^"]+)"/.exec(html)?.[1];
  if (first && fs.existsSync(path.join(dist, first))) {
    console.log(`the page's first chunk: ${path.basename(first)}, ${(fs.statSync(path.join(dist, first)).size / 1024).toFixed(0)} KiB`);
  }
} finally {
  await stopAll();
}
