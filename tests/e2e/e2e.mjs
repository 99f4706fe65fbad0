// End-to-end tests of the real program. Started by tests/e2e/run inside a
// private X server and D-Bus session. Plain WebDriver over HTTP (Node's
// fetch) against WebKitWebDriver, which starts the program with its
// automation switch; the rest starts the program directly.
import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";

import {
  ARTIFACTS, BIN, TOOLS, WEBDRIVER, WORK, WebDriver, assert, assertEqual, exited, freePort, privateBus, readLog, runTests, sleep, start, test, waitFor,
  walClosed, xClose, xScreenshot, xWindows,
} from "./harness.mjs";

// The processes that hold a file open (every process this machine shows us).
function openersOf(file) {
  const pids = [];
  for (const pid of fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    let fds = [];
    try {
      fds = fs.readdirSync(`/proc/${pid}/fd`);
    } catch {
      continue;
    }
    const holds = fds.some((fd) => {
      try {
        return fs.readlinkSync(`/proc/${pid}/fd/${fd}`) === file;
      } catch {
        return false;
      }
    });
    if (holds) pids.push(Number(pid));
  }
  return pids;
}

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
      ["version", "isTestVersion", "dataDir", "logsDir", "backupsDir", "isIsolatedProfile", "canInstallUpdates"],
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

  await test("every message the page posts is answered, malformed ones with a CommandErrorDto", async () => {
    const invalid = (message) => ({ ok: false, error: { code: "VALIDATION_ERROR", message } });
    const noName = invalid("Mensagem inválida da interface: falta o nome do comando.");
    const cases = [
      ['"texto"', noName],
      ["42", noName],
      ["null", noName],
      ["[]", noName],
      ["({ args: {} })", noName],
      ['({ name: 7, args: {} })', noName],
      ['({ name: "", args: {} })', noName],
      ['(() => { const o = {}; o.o = o; return { name: "app_info", args: o }; })()',
        invalid("Mensagem inválida da interface: os argumentos de app_info não têm forma JSON.")],
      // A NUL is part of the name: no command of ours is called that.
      ['({ name: "app_info\\u0000x", args: {} })', { ok: false, error: "Comando não encontrado: app_info\u0000x" }],
      ['({ name: "shell:listen\\u0000", args: { event: "x" } })', invalid("Operação não permitida: shell:listen\u0000")],
      ['({ name: "shell:listen", args: {} })', invalid("Evento sem nome.")],
      ['({ name: "shell:set_title", args: {} })', invalid("Operação não permitida: shell:set_title")],
    ];
    for (const [message, expected] of cases) {
      const reply = await wd.run(`
        const t = setTimeout(() => done("sem resposta"), 10000);
        const reply = await window.webkit.messageHandlers.norvo.postMessage(${message});
        clearTimeout(t);
        done(reply);`);
      assert(typeof reply === "string" && reply !== "sem resposta", `${message}: ${JSON.stringify(reply)}`);
      assertEqual(JSON.parse(reply), expected, message);
    }
    // Arguments are taken whole: text after a NUL is not cut away.
    const cut = JSON.parse(await wd.run(POST, { name: "app_info", args: "{}\u0000 resto" }));
    assertEqual(cut, invalid("Mensagem inválida da interface: os argumentos de app_info não são texto JSON."), "arguments holding a NUL");
    const unreadable = JSON.parse(await wd.run(POST, { name: "app_info", args: "{" }));
    assert(String(unreadable.error).startsWith("Argumentos ilegíveis no comando app_info"), unreadable.error);
  });

  await test("the scheme serves only its own host, each asset with its type and the page with its policy", async () => {
    const seen = await wd.run(`
      const out = [];
      const scripts = [...document.querySelectorAll("script[src]")].map((s) => s.src);
      const styles = [...document.querySelectorAll("link[rel=stylesheet]")].map((l) => l.href);
      for (const url of ["/index.html", "/logo.png", "/favicon.png", "/sem-arquivo", scripts[0], styles[0]]) {
        const r = await fetch(url);
        out.push([url.replace(/-[A-Za-z0-9_-]+\\.(js|css)$/, ".$1").replace("norvo://localhost", ""), r.status,
          r.headers.get("content-type"), r.headers.get("content-security-policy") !== null]);
      }
      out.push(["norvo://outro/index.html", await fetch("norvo://outro/index.html").then((r) => r.status, (e) => e.name)]);
      done(out);`);
    assertEqual(seen, [
      ["/index.html", 200, "text/html", true],
      ["/logo.png", 200, "image/png", false],
      ["/favicon.png", 200, "image/png", false],
      ["/sem-arquivo", 200, "text/html", true], // the page answers every path of its own
      ["/assets/index.js", 200, "text/javascript", false],
      ["/assets/index.css", 200, "text/css", false],
      ["norvo://outro/index.html", "TypeError"],
    ], "responses");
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

  await test("a start while the bus still lists a program that just ended opens the program", async () => {
    // The name the program asks the bus for on this folder, held by an owner
    // that ends at the first call made to it without answering.
    const folder = path.join(WORK, "dono-que-saiu");
    fs.mkdirSync(folder, { recursive: true });
    const sum = createHash("sha256").update(fs.realpathSync(folder)).digest("hex").slice(0, 16);
    const owner = start(path.join(TOOLS, "norvo-e2e-gone-owner"), [`com.zentharovilmanex.norvo.p${sum}`], env, "gone-owner.log");
    await waitFor(() => fs.readFileSync(path.join(WORK, "gone-owner.log"), "utf8").includes("ready"), 30000, "the owner holding the name");
    const child = start(BIN, [], { ...env, NORVO_DATA_DIR: folder }, "norvo-after-gone.log");
    await waitFor(async () => readLog(folder).includes("[Norvo] Iniciado, versão ") || (await exited(child, 10)), 60000, "the start");
    assert((await exited(owner, 5000)) !== null, "the owner was asked and ended");
    assert((await exited(child, 500)) === null, `the program runs: ${fs.readFileSync(path.join(WORK, "norvo-after-gone.log"), "utf8")}`);
    child.kill("SIGTERM");
    assertEqual(await exited(child, 30000), { code: 0, signal: null }, "exit after SIGTERM");
  });

  await test("a store that cannot open is told in a dialog, and the program ends with 1", async () => {
    const randomBytes = Buffer.from(Array.from({ length: 16384 }, (_, i) => (i * 7919 + 13) % 251));
    const cases = [
      { name: "bytes-aleatorios", make: (db) => fs.writeFileSync(db, randomBytes), reason: "danificado" },
      { name: "pasta-no-lugar", make: (db) => fs.mkdirSync(db), reason: "não pôde ser aberto" },
    ];
    for (const c of cases) {
      const dir = path.join(WORK, `falha-${c.name}`);
      fs.mkdirSync(dir, { recursive: true });
      const db = path.join(dir, "norvo.db");
      c.make(db);
      const before = fs.statSync(db).isFile() ? { bytes: fs.readFileSync(db), mtime: fs.statSync(db).mtimeMs } : null;
      const child = start(BIN, [], { ...env, NORVO_DATA_DIR: dir }, `norvo-${c.name}.log`);
      const dialog = await waitFor(() => xWindows(child.pid).find((w) => w.type === "dialog" && w.mapped), 60000, `the dialog (${c.name})`);
      assert(!xWindows(child.pid).some((w) => w.type === "normal" && w.mapped), `${c.name}: no main window beside the dialog`);
      assert(dialog.icon, `${c.name}: the dialog shows the program's icon`);
      await sleep(500); // drawn
      xScreenshot(path.join(ARTIFACTS, `store-failure-${c.name}.png`));
      assert((await exited(child, 200)) === null, `${c.name}: waits for the user`);
      xClose(dialog.id);
      const end = await exited(child, 30000);
      assert(end, `${c.name}: the program did not end`);
      assertEqual(end, { code: 1, signal: null }, `${c.name}: exit`);
      const log = readLog(dir);
      assert(log.includes("[ERRO] [Norvo Storage] Falha ao inicializar o banco local: "), log);
      assert(log.includes("[ERRO] Erro ao inicializar o aplicativo Norvo: "), log);
      assert(!log.includes("[Norvo Panic]"), `${c.name}: no panic line`);
      if (before) {
        assert(fs.readFileSync(db).equals(before.bytes), `${c.name}: the file is untouched`);
        assertEqual(fs.statSync(db).mtimeMs, before.mtime, `${c.name}: modification time`);
        assert(!fs.existsSync(`${db}-wal`) && !fs.existsSync(`${db}-shm`), `${c.name}: no companion files`);
      }
    }
  });

  await test("without a session bus the data folder's lock lets one program in", async () => {
    const noBus = { DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(WORK, "sem-barramento")}` };
    const folder = path.join(WORK, "sem-barramento-a");
    const first = start(BIN, [], { NORVO_DATA_DIR: folder, ...noBus }, "norvo-nobus-first.log");
    await waitFor(() => readLog(folder).includes("[Norvo] Iniciado, versão ") && fs.existsSync(path.join(folder, "norvo.db")), 60000, "the first start");
    const second = start(BIN, [], { NORVO_DATA_DIR: folder, ...noBus }, "norvo-nobus-second.log");
    const end = await exited(second, 30000);
    assert(end, "the second start did not end");
    assert(end.code !== 0 && end.code !== null, `second start's exit: ${JSON.stringify(end)}`);
    const said = fs.readFileSync(path.join(WORK, "norvo-nobus-second.log"), "utf8");
    assert(said.includes("O Norvo já está aberto com a pasta de dados"), said);
    assertEqual((readLog(folder).match(/Iniciado, versão/g) || []).length, 1, "setup ran once");
    assertEqual(openersOf(path.join(folder, "norvo.db")), [first.pid], "processes holding the database");

    // Another folder is another program.
    const other = path.join(WORK, "sem-barramento-b");
    const beside = start(BIN, [], { NORVO_DATA_DIR: other, ...noBus }, "norvo-nobus-beside.log");
    await waitFor(() => readLog(other).includes("[Norvo] Iniciado, versão "), 60000, "a start on another folder");
    assert((await exited(first, 200)) === null && (await exited(beside, 200)) === null, "both run");
    for (const child of [first, beside]) {
      child.kill("SIGTERM");
      assertEqual(await exited(child, 30000), { code: 0, signal: null }, "exit after SIGTERM");
    }
  });

  await test("on a session bus, programs on two folders run side by side", async () => {
    const a = path.join(WORK, "lado-a");
    const b = path.join(WORK, "lado-b");
    const first = start(BIN, [], { ...env, NORVO_DATA_DIR: a }, "norvo-side-a.log");
    await waitFor(() => readLog(a).includes("[Norvo] Iniciado, versão "), 60000, "the program on folder a");
    const second = start(BIN, [], { ...env, NORVO_DATA_DIR: b }, "norvo-side-b.log");
    await waitFor(() => readLog(b).includes("[Norvo] Iniciado, versão "), 60000, "the program on folder b");
    // The same folder written another way still hands over.
    const again = start(BIN, [], { ...env, NORVO_DATA_DIR: `${a}/../lado-a/` }, "norvo-side-a2.log");
    assertEqual(await exited(again, 30000), { code: 0, signal: null }, "a second start on folder a");
    assertEqual((readLog(a).match(/Iniciado, versão/g) || []).length, 1, "folder a set up once");
    for (const child of [first, second]) {
      child.kill("SIGTERM");
      assertEqual(await exited(child, 30000), { code: 0, signal: null }, "exit after SIGTERM");
    }
  });
}

await runTests(main);
