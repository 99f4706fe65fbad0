// A newer version, a diagnostic and the error-report choice, on a copy of
// the program in the flow's own folder: the rail's button appears for a
// version signed with the test key; a missing download says so and the
// button stays; a click saves the note just typed, shows the download and
// the program ends after installing, the tray's item mid-download changing
// nothing; Sobre saves a diagnostic through the system's dialog and keeps
// the preview when it is cancelled; the error report switched off stays off
// after a restart. Screenshots at 1280×820 and 880×560. Run by tests/e2e/run.
import { createHash, createPrivateKey, sign } from "node:crypto";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import {
  ARTIFACTS, BIN, PageUi, SERVER, TOOLS, WEBDRIVER, WORK, WebDriver, assert, assertEqual, childrenOf, freePort, invoke, pidAlive,
  programEnded, readLog, runTests, sleep, start, test, waitFor, xWindows,
} from "./harness.mjs";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
const NEW_VERSION = "0.2.0";
const BUTTON = `Atualizar o Norvo para a versão ${NEW_VERSION}. Ele fecha e abre de novo sozinho.`;
const NOTE_TEXT = "Os anões de Vasconcelos chegaram à ponte antes do amanhecer";

// A signature in the release tooling's form: the file through its
// BLAKE2b-512, then the signature with the trusted comment, by the test key.
function signFile(bytes) {
  const secret = Buffer.from(fs.readFileSync(path.join(ROOT, "tests", "fixtures", "update-test-key.secret"), "utf8").trim(), "base64");
  const keyId = secret.subarray(0, 8);
  const seed = secret.subarray(8, 40);
  const key = createPrivateKey({ key: Buffer.concat([Buffer.from("302e020100300506032b657004220420", "hex"), seed]), format: "der", type: "pkcs8" });
  const hash = createHash("blake2b512").update(bytes).digest();
  const sig = sign(null, hash, key);
  const trusted = "timestamp:1767225600\tfile:norvo";
  const global = sign(null, Buffer.concat([sig, Buffer.from(trusted)]), key);
  return `untrusted comment: signature from minisign secret key\n${Buffer.concat([Buffer.from("ED"), keyId, sig]).toString("base64")}\n` +
    `trusted comment: ${trusted}\n${global.toString("base64")}\n`;
}

class UpdatesUi extends PageUi {
  text() {
    return this.js(`done(document.body.innerText);`);
  }
  async waitText(words, ms = 30000) {
    await waitFor(async () => (await this.text()).includes(words), ms, `"${words}"`);
  }
  async shots(name) {
    for (const [w, h] of [[1280, 820], [880, 560]]) {
      // A window already at that size may hand back its last drawn frame; a new size draws afresh.
      await this.resize(w - 20, h - 20);
      await this.resize(w, h);
      await waitFor(() => this.js(`done(Math.abs(innerWidth - ${w}) < 40);`), 10000, "the window's new size");
      await sleep(400);
      const fits = await this.js(`const d = [...document.querySelectorAll('[role=dialog][aria-modal=true]')].at(-1) || document.body;
        const r = d.getBoundingClientRect(); done(r.right <= innerWidth + 1 && r.bottom <= innerHeight + 1);`);
      assert(fits, `${name} fits at ${w}×${h}`);
      await this.wd.screenshot(path.join(ARTIFACTS, `atualizacao-${name}-${w}x${h}.png`));
    }
    await this.resize(1280, 820);
  }
  openSettings(tab) {
    return this.js(`window.dispatchEvent(new CustomEvent("quorvelden:open_settings", { detail: { tab: ${JSON.stringify(tab)} } })); done(true);`);
  }
  closeSettings() {
    return this.js(`document.querySelector('[aria-label="Configurações"] button[aria-label="Fechar"]')?.click(); done(true);`);
  }
  // Answers the system's dialog by its title with keys typed into it.
  async answerDialog(pid, title, keys) {
    const open = () => xWindows(pid).find((w) => w.title === title && w.mapped);
    const dialog = await waitFor(open, 60000, `the dialog "${title}"`);
    await waitFor(async () => {
      if (!open()) return true;
      execFileSync(path.join(TOOLS, "norvo-e2e-x"), ["keys", String(dialog.id), ...keys]);
      return waitFor(() => !open(), 8000, "").catch(() => false);
    }, 90000, `the dialog "${title}" to take the keys`);
  }
}

// The copy under WebKitWebDriver, signed in: { ui, pid }.
async function openCopy(exe, dataDir, label) {
  const port = await freePort();
  const webdriver = start(WEBDRIVER, [`--port=${port}`], { NORVO_DATA_DIR: dataDir, WEBKIT_DISABLE_COMPOSITING_MODE: undefined }, `webdriver-${label}.log`);
  const wd = new WebDriver(port);
  await waitFor(() => wd.request("GET", "/status").then((v) => v.ready, () => false), 60000, "WebKitWebDriver");
  await wd.newSession(exe, ["--automation"]);
  const pid = await waitFor(() => {
    try {
      return childrenOf(webdriver.pid).find((k) => fs.realpathSync(`/proc/${k}/exe`) === fs.realpathSync(exe));
    } catch {
      return null;
    }
  }, 30000, "the copy started by WebKitWebDriver");
  await wd.labelled("Criar nova nota", "button", 90000);
  const ui = new UpdatesUi(wd);
  await ui.resize(1280, 820);
  return { ui, pid };
}

async function main() {
  const folder = path.join(WORK, "programa");
  fs.mkdirSync(folder, { recursive: true });
  const exe = path.join(folder, "norvo");
  fs.copyFileSync(BIN, exe);
  fs.chmodSync(exe, 0o755);
  const dataDir = path.join(WORK, "atualizacao");
  const feed = path.join(SERVER.dataDir, "atualizacao");
  fs.mkdirSync(feed, { recursive: true });
  const root = SERVER.base.slice(0, -"/v1".length);
  // The new version writes down that it ran, with what it was given.
  const ranFile = path.join(WORK, "nova-versao-rodou.txt");
  const newProgram = Buffer.from(`#!/bin/sh\necho "$@" > '${ranFile}'\nexit 0\n`);
  fs.writeFileSync(path.join(feed, "latest.json"), JSON.stringify({
    versao: NEW_VERSION, endereco: `${root}/atualizacao/norvo-${NEW_VERSION}`, assinatura: signFile(newProgram),
  }));

  let { ui, pid } = await openCopy(exe, dataDir, "copia");

  await test("Sobre saves a diagnostic through the system's dialog; a cancelled save keeps the preview", async () => {
    await ui.openSettings("about");
    await ui.waitText("Abrir pasta de dados");
    await ui.wd.click(await ui.button("Gerar diagnóstico…"));
    await ui.waitText("Gerando...", 5000).catch(() => {});
    await ui.wd.screenshot(path.join(ARTIFACTS, "atualizacao-gerando-1280x820.png"));
    await ui.xpath("//*[@aria-label='Prévia do diagnóstico' and contains(., 'Diagnóstico do Norvo')]", 60000);
    await ui.shots("diagnostico");
    await ui.wd.click(await ui.button("Salvar diagnóstico…"));
    await ui.answerDialog(pid, "Salvar diagnóstico do Norvo", ["<Escape>"]);
    await sleep(500);
    await ui.xpath("//*[@aria-label='Prévia do diagnóstico']");
    const target = path.join(WORK, "diagnostico da mesa.txt");
    await ui.wd.click(await ui.button("Salvar diagnóstico…"));
    await ui.answerDialog(pid, "Salvar diagnóstico do Norvo", ["<ctrl+a>", target, "<Return>"]);
    await ui.waitText(`Diagnóstico salvo em ${target}`);
    assert(fs.readFileSync(target, "utf8").includes("Diagnóstico do Norvo"), "the saved file holds the diagnostic");
    await ui.closeSettings();
  });

  await test("the error report switched off stays off after a restart", async () => {
    await ui.openSettings("account");
    const box = await ui.xpath("//label[span[starts-with(normalize-space(), 'Enviar erros automaticamente')]]//input");
    assertEqual(await ui.js(`done(arguments[0].checked);`, { "element-6066-11e4-a52e-4f735466cecf": box }), true, "on at first");
    await ui.wd.click(box);
    await waitFor(() => ui.command("error_report_get").then((v) => v === false), 10000, "the choice stored");
    await ui.shots("erros");
    process.kill(pid, "SIGTERM");
    await waitFor(() => programEnded(pid), 30000, "the program to end");
    ({ ui, pid } = await openCopy(exe, dataDir, "copia-2"));
    await ui.openSettings("account");
    const again = await ui.xpath("//label[span[starts-with(normalize-space(), 'Enviar erros automaticamente')]]//input");
    assertEqual(await ui.js(`done(arguments[0].checked);`, { "element-6066-11e4-a52e-4f735466cecf": again }), false, "still off");
    await ui.closeSettings();
  });

  await test("a missing download says so and the button stays for another try", async () => {
    const button = await ui.button(BUTTON, 60000);
    await ui.wd.click(button);
    await ui.xpath("//*[@role='alert' and contains(., 'Não foi possível baixar a atualização.')]");
    await ui.shots("sem-download");
    assertEqual(await ui.js(`done(document.querySelector('button[aria-label=${JSON.stringify(BUTTON)}]')?.disabled ?? null);`), false, "the button stays ready");
  });

  await test("a click saves the note just typed, shows the download, ignores the tray and ends the program after installing", async () => {
    fs.writeFileSync(path.join(feed, `norvo-${NEW_VERSION}`), newProgram);
    const download = `/atualizacao/norvo-${NEW_VERSION}`;
    const before = await SERVER.requests(download);
    await SERVER.faultStall(download, 5);
    await ui.wd.click(await ui.button("Criar nova nota"));
    await ui.wd.css(".ProseMirror");
    await sleep(500);
    const body = await ui.wd.css(".ProseMirror");
    await ui.wd.click(body);
    await ui.wd.type(body, NOTE_TEXT);
    await ui.wd.click(await ui.button(BUTTON));
    await ui.xpath("//*[@role='status' and starts-with(normalize-space(), 'Baixando a atualização…')]", 5000);
    await ui.resize(1260, 800);
    await ui.resize(1280, 820);
    await sleep(300);
    await ui.wd.screenshot(path.join(ARTIFACTS, "atualizacao-baixando-1280x820.png"));
    assertEqual(await ui.js(`done(document.querySelector('button[aria-label=${JSON.stringify(BUTTON)}]')?.disabled ?? null);`), true, "the button busy");
    // What the tray's "Baixar atualização" sends while the download runs.
    await ui.js(`window.__norvoEmit("norvo:baixar-atualizacao", "null", null); done(true);`);
    await waitFor(() => programEnded(pid), 60000, "the program to end for the install");
    assert(readLog(dataDir).includes(`[Norvo Atualização] Versão ${NEW_VERSION} instalada; reiniciando.`), "the install logged");
    assertEqual((await SERVER.requests(download)) - before, 1, "one download, the tray's item changed nothing");
    await waitFor(() => fs.existsSync(ranFile), 20000, "the new version to start");
    assertEqual(fs.readFileSync(exe), newProgram, "the copy replaced by the signed file");
    assert(fs.readFileSync(ranFile, "utf8").includes("--automation"), "the new version got the same arguments");
    const [spaces] = invoke(dataDir, ["db_list_workspaces"]);
    const found = [];
    for (const space of spaces) {
      const [notes] = invoke(dataDir, ["db_list_notes", { workspaceId: space.id, notebookId: null, isFavorite: null, isTrashed: false }]);
      for (const n of notes) {
        const [note] = invoke(dataDir, ["db_get_note", { workspaceId: space.id, noteId: n.id }]);
        found.push(JSON.stringify(note));
      }
    }
    assert(found.some((n) => n.includes(NOTE_TEXT)), "the note typed just before the click was saved");
  });
}

runTests(main);
