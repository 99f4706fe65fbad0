// The account, sync and sharing screens as a newcomer meets them, by the
// keyboard: Tab stays in the required sign-in dialog over the welcome, the
// welcome, Configurações, the recovery key dialog and the approval pop-up; a
// wrong password and then a password code set the password typed, no more;
// the e-mail code and the organization code answer Enter; a session ended
// on the server while the window is open asks to sign in again by itself;
// and a space left keeps its copy with no offer to sync it. One norvo-server;
// screenshots at 1280×820 and 880×560. Run by tests/e2e/run.
import { execFileSync, spawn } from "node:child_process";
import path from "node:path";
import readline from "node:readline";

import {
  ARTIFACTS, ELEMENT, INVOKE, PageUi, SERVER, TEST_PASSWORD, WORK, assert, assertEqual, invoke, openProgram, runTests,
  signInThroughDialog, sleep, started, test, waitFor,
} from "./harness.mjs";

const TAB = "\uE004";
const SHIFT = "\uE008";
const NEW_PASSWORD = "senha-que-eu-digitei";
const NAME = "Maria Eduarda Figueiredo";
const SPACE_B = "Taverna do Corvo Manco: campanha de quinta";
const q = (text) => JSON.stringify(text).replace(/^"|"$/g, "'");

class ScreensUi extends PageUi {
  text() {
    return this.js(`done(document.body.innerText);`);
  }
  async waitText(words, ms = 60000) {
    await waitFor(async () => (await this.text()).includes(words), ms, `"${words}"`);
  }
  field(label) {
    return this.xpath(`//label[span[normalize-space()=${q(label)}]]//input`);
  }
  async fill(label, text) {
    const el = await this.field(label);
    await this.wd.clear(el);
    await this.wd.type(el, text);
  }
  value(label) {
    return this.js(`done(document.evaluate(arguments[0], document, null, 9, null).singleNodeValue?.value ?? null);`,
      `//label[span[normalize-space()=${q(label)}]]//input`);
  }
  async click(label, scope = "") {
    const el = await this.xpath(`${scope}//button[(@aria-label=${q(label)} or normalize-space()=${q(label)}) and not(@disabled)]`);
    await this.js(`arguments[0].scrollIntoView({ block: "center" }); done(null);`, { [ELEMENT]: el });
    await this.wd.click(el);
  }
  // Keys pressed as a person does, to whatever holds the focus.
  async keys(...values) {
    const actions = [];
    for (const v of values) {
      if (Array.isArray(v)) {
        for (const k of v) actions.push({ type: "keyDown", value: k });
        for (const k of [...v].reverse()) actions.push({ type: "keyUp", value: k });
      } else actions.push({ type: "keyDown", value: v }, { type: "keyUp", value: v });
    }
    await this.wd.request("POST", `/session/${this.wd.session}/actions`, { actions: [{ type: "key", id: "teclado", actions }] });
  }
  // The dialog that holds the focus now: its accessible name, or what else has it.
  focusIn() {
    return this.js(`const a = document.activeElement;
      const d = a && a.closest('[role=dialog],[role=alertdialog]');
      done(d ? d.getAttribute('aria-label') : a ? a.tagName + ':' + (a.getAttribute('aria-label') || a.textContent || '').slice(0, 40) : 'nada');`);
  }
  focusedLabel() {
    return this.js(`const a = document.activeElement; const l = a && a.closest('label');
      done(a ? (a.getAttribute('aria-label') || (l && l.querySelector('span') ? l.querySelector('span').textContent : a.textContent || a.tagName)) : null);`);
  }
  // Tab (and Shift+Tab) many times over: the focus never leaves the dialog.
  async tabStaysIn(dialog, presses = 14) {
    // What each key did, said when the focus got out.
    await this.js(`if (!window.__keysSeen) { window.__keysSeen = [];
      const name = (a) => a ? a.tagName + ":" + (a.getAttribute("aria-label") || a.textContent || "").slice(0, 30) : "nada";
      window.addEventListener("keydown", (e) => { const before = name(document.activeElement);
        setTimeout(() => window.__keysSeen.push([e.key, e.shiftKey, e.defaultPrevented, before, name(document.activeElement)]), 0); }, true); }
      window.__keysSeen.length = 0; done(null);`);
    for (let i = 0; i < presses; i++) {
      await this.keys(i % 5 === 4 ? [SHIFT, TAB] : TAB);
      const where = await this.focusIn();
      if (where !== dialog) console.log(`# keys: ${JSON.stringify(await this.js(`done(window.__keysSeen);`))}`);
      assertEqual(where, dialog, `the focus after ${i + 1} presses`);
    }
  }
  dialogs() {
    return this.js(`done([...document.querySelectorAll('[role=dialog]')].map((d) => d.getAttribute('aria-label')));`);
  }
  inView(text) {
    return this.js(`const el = [...document.querySelectorAll('[role=status],[role=alert]')].find((e) => e.textContent.includes(arguments[0]));
      if (!el) { done(false); return; }
      const r = el.getBoundingClientRect(); done(r.top >= 0 && r.bottom <= innerHeight);`, text);
  }
  async shots(name) {
    for (const [w, h] of [[1280, 820], [880, 560]]) {
      await this.resize(w, h);
      await waitFor(() => this.js(`done(Math.abs(innerWidth - ${w}) < 40);`), 10000, "the window's new size");
      await sleep(400);
      const fits = await this.js(`const d = [...document.querySelectorAll('[role=dialog][aria-modal=true]')].at(-1) || document.body;
        const r = d.getBoundingClientRect(); done(r.right <= innerWidth + 1 && r.bottom <= innerHeight + 1);`);
      assert(fits, `${name} fits at ${w}×${h}`);
      await this.wd.screenshot(path.join(ARTIFACTS, `telas-${name}-${w}x${h}.png`));
    }
    await this.resize(1280, 820);
  }
  async closeSettings() {
    await this.js(`document.querySelector('[aria-label="Configurações"] button[aria-label="Fechar"]')?.click(); done(true);`);
  }
  async openAccountTab() {
    await this.closeSettings();
    await this.click("Sua conta");
    await this.waitText("Conta do Norvo");
  }
  rowOf(spaceName) {
    return `//li[contains(@class,'sync-space')][.//b[normalize-space()=${q(spaceName)}]]`;
  }
}

// A second account's computer without a window: norvo-invoke reading one
// call a line, each answer one line back.
class Actor {
  constructor(dataDir) {
    this.child = spawn(INVOKE, ["--data", dataDir, "--stdin"], { stdio: ["pipe", "pipe", "pipe"], env: process.env });
    this.child.exitPromise = new Promise((resolve) => this.child.once("exit", (code, signal) => resolve({ code, signal })));
    started.push(this.child);
    this.lines = [];
    readline.createInterface({ input: this.child.stdout }).on("line", (l) => this.lines.push({ ok: true, text: l }));
    readline.createInterface({ input: this.child.stderr }).on("line", (l) => this.lines.push({ ok: false, text: l }));
  }
  async call(name, args = {}) {
    const before = this.lines.length;
    this.child.stdin.write(`${name} ${JSON.stringify(args)}\n`);
    await waitFor(() => this.lines.length > before, 120000, `${name} answered`);
    const line = this.lines[before];
    if (!line.ok) throw new Error(`${name}: ${line.text}`);
    return JSON.parse(line.text);
  }
  end() {
    this.child.stdin.end();
    return this.child.exitPromise;
  }
}

// A few passes of Bia's sync loop, as her program would run them.
function biaPasses(dataDir) {
  execFileSync(INVOKE, ["--data", dataDir, "--sync-passes", "2", "account_status", "{}"], { encoding: "utf8" });
}

async function main() {
  assert(SERVER && WORK, "NORVO_BIN and NORVO_E2E_WORK must be set");
  const stamp = process.pid;
  const login = `maria_${stamp}`;
  const email = `${login}@example.com`;
  await SERVER.signUp(login);
  const dir = path.join(WORK, "telas");
  const program = await openProgram(dir, "telas", { NORVO_E2E_SIGNED_OUT: "1" });
  const ui = new ScreensUi(program.wd);
  await ui.resize(1280, 820);
  await waitFor(async () => (await ui.dialogs()).length >= 2, 60000, "the welcome under the sign-in dialog");

  await test("Tab walks only the required sign-in dialog over the welcome, never the rail behind it", async () => {
    assertEqual(await ui.dialogs(), ["Boas-vindas ao Norvo!", "Entrar no Norvo"], "the two dialogs");
    await waitFor(async () => (await ui.focusIn()) === "Entrar no Norvo", 10000, "the sign-in dialog holding the focus");
    await ui.tabStaysIn("Entrar no Norvo", 16);
    await ui.shots("teclado-entrar");
  });

  await test("after a wrong password, a password code sets the password typed: Senha nova starts empty", async () => {
    await ui.click("Já possuo conta");
    await ui.fill("Usuário ou e-mail", login);
    await ui.fill("Senha", "senha-errada");
    await ui.click("Entrar na conta");
    await waitFor(() => ui.js(`done(!!document.querySelector('.account-dialog [role=alert]'));`), 30000, "the refusal");
    await ui.click("Esqueci a senha");
    assertEqual(await ui.js(`done(!!document.querySelector('.account-dialog [role=alert]'));`), false, "the login's refusal left behind");
    await ui.fill("E-mail da conta", email);
    await ui.click("Enviar código");
    await ui.waitText(`Se ${email} tiver conta no Norvo, chega um código nesse e-mail em instantes.`);
    assertEqual(await ui.value("Senha nova"), "", "Senha nova on entering the reset mode");
    const code = await waitFor(() => {
      const c = SERVER.lastCode(email);
      return c && SERVER.mails().at(-1).para === email ? c : null;
    }, 10000, "the reset code");
    await ui.fill("Código do e-mail (6 dígitos)", code);
    await ui.wd.type(await ui.field("Senha nova"), NEW_PASSWORD);
    await ui.shots("senha-nova");
    await ui.click("Trocar a senha e entrar");
    await waitFor(async () => !(await ui.dialogs()).includes("Entrar no Norvo"), 30000, "signed in");
    const again = await SERVER.call("POST", "/auth/login", { login, password: NEW_PASSWORD, deviceName: "conferência" });
    assertEqual(again.status, 200, "the password typed signs in");
  });

  await test("the welcome under it takes the focus to its first field and keeps Tab inside", async () => {
    await waitFor(async () => (await ui.focusedLabel()) === "Como você quer ser chamado?", 10000, "the welcome's name field focused");
    await ui.tabStaysIn("Boas-vindas ao Norvo!", 8);
    await ui.shots("teclado-boas-vindas");
    await ui.fill("Como você quer ser chamado?", NAME);
    await ui.click("Começar");
    await waitFor(async () => (await ui.dialogs()).length === 0, 30000, "the welcome closed");
  });

  await test("Configurações holds the keyboard; Enter confirms the e-mail code, its answer in view", async () => {
    await ui.openAccountTab();
    await ui.tabStaysIn("Configurações", 20);
    await ui.click("Reenviar código");
    await ui.waitText(`Código reenviado para ${email}.`);
    const code = await waitFor(() => {
      const c = SERVER.lastCode(email);
      return c && SERVER.mails().at(-1).para === email ? c : null;
    }, 10000, "the e-mail code");
    const box = await ui.wd.css('input[aria-label="Código de confirmação"]');
    await ui.wd.click(box);
    await ui.wd.type(box, code);
    await ui.keys("\uE007");
    await ui.waitText("E-mail confirmado.");
    assert(await ui.inView("E-mail confirmado."), "the answer beside the e-mail, in view");
    await ui.shots("email-confirmado");
  });

  await test("Enter in the organization code does what Usar código does", async () => {
    const field = await ui.wd.css('input[aria-label="Código de organização"]');
    await ui.js(`arguments[0].scrollIntoView({ block: "center" }); done(null);`, { [ELEMENT]: field });
    await ui.wd.click(field);
    await ui.wd.type(field, "ERRADO-0000");
    await ui.keys("\uE007");
    await waitFor(async () => (await ui.js(`done(document.querySelector('.organizations-section .alert-line')?.textContent ?? "");`)) !== "", 30000, "the refusal");
    assert(await ui.inView(await ui.js(`done(document.querySelector('.organizations-section .alert-line').textContent);`)), "the refusal in view");
  });

  let key = "";
  await test("the recovery key dialog holds the keyboard through its steps, and turns sync on", async () => {
    await ui.click("Ligar a sincronização");
    await ui.waitText("Criptografia de ponta a ponta");
    await ui.tabStaysIn("Criptografia de ponta a ponta", 6);
    await ui.click("Criar minha chave de recuperação");
    await ui.waitText("Ela aparece só agora.");
    key = await ui.js(`done([...document.querySelectorAll('[aria-label="Chave de recuperação"] .recovery-cell')].map((c) => c.lastChild.textContent).join("-"));`);
    assert(/^([0-9A-Z]{4}-){8}[0-9A-Z]{4}$/.test(key), `a key of nine groups: ${key}`);
    await ui.tabStaysIn("Criptografia de ponta a ponta", 8);
    await ui.wd.click(await ui.xpath("//div[@role='dialog']//input[@type='checkbox']"));
    await ui.click("Continuar", "//div[@role='dialog']");
    await ui.waitText("Para ter certeza de que você guardou");
    const ask = await ui.js(`done([...document.querySelectorAll('.recovery-groups label span')].map((s) => Number(s.textContent.replace("Grupo ", ""))));`);
    assertEqual(await ui.focusedLabel(), `Grupo ${ask[0]}`, "the first group's field focused");
    const groups = key.split("-");
    for (const [i, n] of ask.entries()) {
      const el = await ui.wd.css(`.recovery-groups label:nth-child(${i + 1}) input`);
      await ui.wd.type(el, groups[n - 1]);
    }
    await ui.shots("chave-grupos");
    await ui.click("Confirmar", "//div[@role='dialog']");
    await ui.waitText("Sincronização ligada.");
    await ui.click("Fechar", "//div[@role='dialog']//div[contains(@class,'button-row')]");
    await ui.waitText("Só os espaços que você escolher vão para o servidor.");
  });

  await test("another computer's request: the approval pop-up holds the keyboard, Recusar answers it", async () => {
    const second = new Actor(path.join(WORK, "telas-segundo"));
    await second.call("db_bootstrap_local");
    await second.call("account_login", { login, password: NEW_PASSWORD });
    const asked = await second.call("sync_request_approval");
    await ui.closeSettings();
    await ui.waitText("quer entrar na sua conta", 60000);
    await waitFor(async () => (await ui.js(`const a = document.activeElement; done(!!(a && a.closest('[role=alertdialog]')));`)), 10000, "the pop-up holding the focus");
    for (let i = 0; i < 6; i++) {
      await ui.keys(i % 3 === 2 ? [SHIFT, TAB] : TAB);
      assert(await ui.js(`const a = document.activeElement; done(!!(a && a.closest('[role=alertdialog]')));`), `the focus in the pop-up after ${i + 1} presses`);
    }
    const shown = await ui.js(`done(document.querySelector('[role=alertdialog] [aria-label="Código para conferir"]').textContent);`);
    assertEqual(shown, asked.code, "the request's code");
    await ui.shots("pedido-de-aprovacao");
    await ui.click("Recusar", "//div[@role='alertdialog']");
    await waitFor(async () => !(await ui.text()).includes("quer entrar na sua conta"), 30000, "the pop-up gone");
    await second.end();
  });

  await test("a session ended on the server while the window stays open asks to sign in again by itself", async () => {
    // A synchronised space keeps the background pass talking to the server.
    await ui.openAccountTab();
    const spaceName = (await ui.command("db_list_workspaces"))[0].name;
    await ui.click("Sincronizar este espaço", ui.rowOf(spaceName));
    await waitFor(async () => (await ui.js(`done(document.evaluate(arguments[0], document, null, 9, null).singleNodeValue?.innerText ?? "");`, ui.rowOf(spaceName))).includes("Sincronizado"), 120000, "the space synchronised");
    await ui.closeSettings();
    const { account } = await ui.command("account_status");
    const staffLogin = `equipe_${stamp}`;
    const staff = await SERVER.signUp(staffLogin);
    assertEqual(SERVER.admin("equipe", staffLogin).code, 0, "the staff word");
    await ui.js(`window.__marker = 1; done(null);`);
    const ended = await SERVER.call("POST", `/moderacao/contas/${account.id}/encerrar-sessoes`, { nota: "Sessões encerradas pela equipe" }, staff.accessToken);
    assertEqual(ended.status, 200, `sessions ended: ${ended.text}`);
    // Nothing is pressed: the program's own pass finds the session gone.
    await waitFor(async () => (await ui.dialogs()).includes("Entrar no Norvo"), 120000, "the required sign-in dialog");
    // The rail's button reads the account on its own, after the same event.
    await waitFor(async () => !(await ui.js(`done(!!document.querySelector('button[aria-label="Sua conta"]'));`)), 30000,
      "no account button left on the rail");
    await ui.tabStaysIn("Entrar no Norvo", 6);
    await ui.shots("sessao-encerrada");
    await signInThroughDialog(ui.wd, login, NEW_PASSWORD);
    assertEqual(await ui.js(`done(window.__marker ?? null);`), 1, "the same page, not reloaded");
  });

  await test("a space left keeps its copy: its row says so and offers no sync; received calendars cannot go there", async () => {
    // Bia, on a computer without a window, shares her space with Maria.
    const biaLogin = `bia_${stamp}`;
    await SERVER.signUp(biaLogin);
    const biaDir = path.join(WORK, "telas-bia");
    const [boot] = invoke(biaDir, ["db_bootstrap_local"]);
    invoke(biaDir, ["db_rename_workspace", { workspaceId: boot.workspaceId, payload: { name: SPACE_B } }]);
    const bia = new Actor(biaDir);
    await bia.call("account_login", { login: biaLogin, password: TEST_PASSWORD });
    const setup = await bia.call("sync_begin_setup");
    const groups = setup.recoveryKey.split("-");
    await bia.call("sync_finish_setup", { answers: setup.ask.map((n) => groups[n - 1]) });
    await bia.call("sync_link_workspace", { workspaceId: boot.workspaceId });
    await bia.call("sync_invite", { workspaceId: boot.workspaceId, target: login, role: "EDITOR" });
    await bia.end();
    const [invite] = await ui.command("sync_received_invites");
    assert(invite, "Maria received the invitation");
    await ui.command("sync_accept_invite", { inviteId: invite.inviteId });
    // Bia's computer hands the space's key over on its next passes.
    await waitFor(async () => {
      biaPasses(biaDir);
      await ui.command("sync_kick").catch(() => {});
      await sleep(1000);
      return (await ui.command("db_list_workspaces")).some((w) => w.id === boot.workspaceId);
    }, 240000, "Bia's space on Maria's computer");
    await ui.openAccountTab();
    await ui.click("Pessoas", ui.rowOf(SPACE_B));
    await ui.click("Sair do espaço");
    // The program's own question, answered in it.
    await ui.click("Sair do espaço", "//*[@role='alertdialog']");
    await waitFor(async () => {
      const row = await ui.js(`done(document.evaluate(arguments[0], document, null, 9, null).singleNodeValue?.innerText ?? "");`, ui.rowOf(SPACE_B));
      return row.includes("Você não participa mais deste espaço");
    }, 60000, "the left copy's row");
    const offered = await ui.js(`done(!!document.evaluate(arguments[0], document, null, 9, null).singleNodeValue);`,
      `${ui.rowOf(SPACE_B)}//button[normalize-space()='Sincronizar este espaço']`);
    assertEqual(offered, false, "no sync offered for the left copy");
    await ui.shots("espaco-deixado");
    // A calendar offered to Maria cannot be put in the left copy.
    invoke(biaDir, ["sync_share_calendar", { workspaceId: boot.workspaceId, target: login }]);
    await ui.closeSettings();
    await ui.click("Configurações & Integrações IA");
    await ui.wd.click(await ui.xpath("//button[@role='tab' and normalize-space()='Calendário']", 60000));
    await waitFor(() => ui.js(`done(document.querySelector('[aria-label="Configurações"] [role=tab][aria-selected=true]')?.textContent === "Calendário");`),
      10000, "the Calendário tab chosen");
    // The request's row offers its places once the section knows which spaces are left copies.
    const section = () => ui.js(`done(document.querySelector('.calendar-shares')?.innerText ?? "");`);
    await waitFor(async () => ui.js(`done(!!document.querySelector('.calendar-shares .share-row select'));`), 60000,
      "the request with its places").catch(async (e) => {
      throw new Error(`${e.message}; the section read: ${await section()}`);
    });
    const places = await ui.js(`done([...document.querySelectorAll('.calendar-shares .share-row select option')].map((o) => o.textContent));`);
    assert(!places.includes(SPACE_B), `the left copy is not offered: ${places}`);
    assert(places.length > 0, "Maria's own space is offered");
  });

  await ui.closeSettings().catch(() => {});
}

runTests(main);
