// An account to use Norvo, as a person meets it: the first start under the
// sign-in dialog that cannot be dismissed, an account made while the
// server is unreachable and then reachable, the welcome, the e-mail code,
// a photo from the system's file dialog, sign-out, a wrong password, a password code,
// the account tab without the server, sessions ended by staff, a second
// computer disconnected (keeping its data, then erasing it) and the account
// deleted with the notes kept, once the shared space it alone administered
// was handed over. Screenshots at 1280×820 and 880×560.
// Run by tests/e2e/run.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import {
  ARTIFACTS, ELEMENT, PageUi, SERVER, WORK, assert, assertEqual, invoke, openProgram, privateBus, quitProgram, runTests, signInThroughDialog, sleep,
  test, waitFor,
} from "./harness.mjs";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");

const NAME = "Maria da Conceição Albuquerque de Vasconcelos Cavalcanti";
const USER = "maria.conceicao";
const EMAIL = "maria.conceicao@example.com";
const PASSWORD = "segredo-da-maria";
const NEW_PASSWORD = "senha-nova-da-maria";
const ESCAPE = "\uE00C";

class AccountUi extends PageUi {
  field(label) {
    return this.xpath(`//label[span[normalize-space()='${label}']]//input`);
  }
  async fill(label, text) {
    const el = await this.field(label);
    await this.wd.clear(el);
    await this.wd.type(el, text);
  }
  value(label) {
    return this.js(`done(document.evaluate("//label[span[normalize-space()='${label}']]//input", document, null, 9, null).singleNodeValue?.value ?? null);`);
  }
  dialogShown() {
    return this.js(`done(!!document.querySelector('[role=dialog][aria-label="Entrar no Norvo"]'));`);
  }
  text() {
    return this.js(`done(document.body.innerText);`);
  }
  async waitText(words, ms = 30000) {
    await waitFor(async () => (await this.text()).includes(words), ms, `"${words}"`);
  }
  async shots(name) {
    for (const [w, h] of [[1280, 820], [880, 560]]) {
      await this.resize(w, h);
      await waitFor(() => this.js(`done(innerWidth === ${w} || Math.abs(innerWidth - ${w}) < 40);`), 10000, "the window's new size");
      await sleep(400);
      const fits = await this.js(`const d = [...document.querySelectorAll('[role=dialog][aria-modal=true]')].at(-1) || document.body;
        const r = d.getBoundingClientRect(); done(r.right <= innerWidth + 1 && r.bottom <= innerHeight + 1);`);
      assert(fits, `${name} fits at ${w}×${h}`);
      await this.wd.screenshot(path.join(ARTIFACTS, `conta-${name}-${w}x${h}.png`));
    }
    await this.resize(1280, 820);
  }
  async openAccountTab() {
    await this.wd.click(await this.button("Sua conta"));
    await this.waitText("Conta do Norvo");
  }
  // The text of the page's window.alert, once one is open; accepting it lets the page go on.
  async acceptAlert(ms = 60000) {
    const route = `/session/${this.wd.session}/alert`;
    const text = await waitFor(() => this.wd.request("GET", `${route}/text`).catch(() => null), ms, "an alert");
    await this.wd.request("POST", `${route}/accept`, {});
    return text;
  }
  deviceRows() {
    return this.js(`done([...document.querySelectorAll('section[aria-label="Seus computadores"] .device-row .device-name')].map((e) => e.textContent));`);
  }
  notesOf(spaceId) {
    return this.command("db_list_notes", { workspaceId: spaceId, notebookId: null, isFavorite: null, isTrashed: false }).then((l) => l.map((n) => n.title));
  }
  async closeSettings() {
    await this.js(`document.querySelector('[aria-label="Configurações"] button[aria-label="Fechar"]')?.click(); done(true);`);
  }
}

async function main() {
  const dataDir = path.join(WORK, "conta");
  const program = await openProgram(dataDir, "conta", { NORVO_E2E_SIGNED_OUT: "1" });
  const ui = new AccountUi(program.wd);
  await ui.resize(1280, 820);

  await test("a first start shows the welcome under the required dialog; Escape and the backdrop leave it open", async () => {
    await waitFor(() => ui.dialogShown(), 30000, "the sign-in dialog");
    // The welcome can paint a moment after the sign-in dialog on a busy machine.
    const dialogs = () => ui.js(`done([...document.querySelectorAll('[role=dialog]')].map((d) => d.getAttribute('aria-label')));`);
    await waitFor(async () => (await dialogs()).length >= 2, 30000, "the welcome and the sign-in dialog").catch(() => {});
    assertEqual(await dialogs(), ["Boas-vindas ao Norvo!", "Entrar no Norvo"], "the welcome below the sign-in dialog");
    assertEqual(await ui.value("Como quer ser chamado?"), "", "the first-start name is not offered");
    await ui.wd.type(await ui.field("Como quer ser chamado?"), ESCAPE);
    await ui.wd.clickAt(6, 6);
    assert(await ui.dialogShown(), "still shown after Escape and a click on the backdrop");
    assert(!(await ui.text()).includes("Fechar"), "no close button");
    await ui.shots("obrigatorio");
  });

  await test("without the server Criar conta says so and keeps every field; once it answers, the account is made", async () => {
    await ui.fill("Como quer ser chamado?", NAME);
    await ui.fill("Nome de usuário", USER);
    await ui.fill("E-mail", EMAIL);
    await ui.fill("Celular (com DDD)", "(21) 99876-5432");
    await ui.fill("Senha (pelo menos 8 caracteres)", PASSWORD);
    await SERVER.faultClose("/v1/auth/register");
    await ui.wd.click(await ui.xpath("//button[@type='submit' and normalize-space()='Criar conta']"));
    await ui.waitText("Sem conexão com o servidor do Norvo. Confira a internet e tente de novo.");
    for (const [label, value] of [["Como quer ser chamado?", NAME], ["Nome de usuário", USER], ["E-mail", EMAIL],
      ["Celular (com DDD)", "(21) 99876-5432"], ["Senha (pelo menos 8 caracteres)", PASSWORD]]) {
      assertEqual(await ui.value(label), value, label);
    }
    await ui.shots("sem-servidor");
    await ui.wd.click(await ui.xpath("//button[@type='submit' and normalize-space()='Criar conta']"));
    await waitFor(async () => !(await ui.dialogShown()), 30000, "the dialog to close");
  });

  await test("the welcome takes the account's name and names the space; the printed code confirms the e-mail", async () => {
    await waitFor(async () => (await ui.value("Como você quer ser chamado?")) === NAME, 30000, "the account's name in the welcome");
    await ui.waitText(`Seu espaço vai se chamar "Espaço de ${NAME}".`);
    await ui.shots("boas-vindas");
    await ui.wd.click(await ui.button("Começar"));
    await waitFor(async () => (await ui.text()).includes("Boas-vindas ao Norvo!") === false, 30000, "the welcome to close");
    const spaces = await ui.command("db_list_workspaces");
    assertEqual(spaces.map((s) => s.name), [`Espaço de ${NAME}`], "the personal space's new name");
    await ui.openAccountTab();
    await ui.waitText(`@${USER}`);
    await ui.waitText("não confirmado");
    await ui.shots("conta");
  });

  await test("sessions ended by staff keep a typed code; signed in again, the printed code confirms the e-mail", async () => {
    const code = SERVER.lastCode(EMAIL);
    assert(/^[0-9]{6}$/.test(code), `a code in the outbox: ${code}`);
    await ui.wd.type(await ui.wd.css('input[aria-label="Código de confirmação"]'), code);
    const { account } = await ui.command("account_status");
    const staffLogin = `equipe_${process.pid}`;
    const staff = await SERVER.signUp(staffLogin);
    assertEqual(SERVER.admin("equipe", staffLogin).code, 0, "the staff word");
    const ended = await SERVER.call("POST", `/moderacao/contas/${account.id}/encerrar-sessoes`, { nota: "Sessões encerradas pela equipe" }, staff.accessToken);
    assertEqual(ended.status, 200, `sessions ended: ${ended.text}`);
    await ui.js(`window.__marker = 1; done(true);`);
    await ui.wd.click(await ui.button("Confirmar"));
    await waitFor(() => ui.dialogShown(), 30000, "the required dialog");
    await ui.shots("sessoes-encerradas");
    await signInThroughDialog(ui.wd, USER, PASSWORD);
    // The tab reads the account again after the sign-in; the box comes back with the code.
    const kept = () => ui.js(`done(document.querySelector('input[aria-label="Código de confirmação"]')?.value ?? null);`);
    await waitFor(async () => (await kept()) !== null, 30000, "the e-mail box again");
    assertEqual(await kept(), code, "the typed code");
    assertEqual(await ui.js(`done(window.__marker);`), 1, "the same page, not reloaded");
    await ui.wd.click(await ui.button("Confirmar"));
    await ui.waitText("E-mail confirmado.");
    await ui.waitText("confirmado");
  });

  await test("a photo chosen for the file chooser shows on the card and on the rail", async () => {
    const photo = path.join(WORK, "foto da Maria.png");
    fs.copyFileSync(path.join(ROOT, "web", "public", "logo.png"), photo);
    // Under automation the web view answers the file dialog with the files
    // the driver types into the chooser, as WebDriver has it.
    await ui.wd.type(await ui.wd.css('input[aria-label="Escolher a foto da conta"]'), photo);
    await ui.waitText("Foto trocada.");
    const alt = `Foto de ${NAME}`;
    await waitFor(() => ui.js(`done(document.querySelectorAll('img[alt="${alt}"]').length === 2);`), 30000, "the photo on card and rail");
    await ui.shots("foto");
  });

  await test("Sair opens the required dialog on Criar conta; a wrong password keeps both fields", async () => {
    await ui.wd.click(await ui.button("Sair"));
    await ui.wd.click(await ui.button("Sair da conta neste computador"));
    await waitFor(() => ui.dialogShown(), 30000, "the sign-in dialog");
    const tab = await ui.js(`done(document.querySelector('.account-dialog [role=tab][aria-selected=true]')?.textContent ?? null);`);
    assertEqual(tab, "Criar conta", "the dialog's tab");
    assertEqual(await ui.value("Como quer ser chamado?"), NAME, "the welcomed name offered");
    await ui.wd.click(await ui.button("Já possuo conta"));
    await ui.fill("Usuário ou e-mail", USER);
    await ui.fill("Senha", "senha-errada");
    await ui.wd.click(await ui.button("Entrar na conta"));
    await waitFor(() => ui.js(`done(!!document.querySelector('.account-dialog [role=alert]'));`), 30000, "the refusal");
    assertEqual([await ui.value("Usuário ou e-mail"), await ui.value("Senha")], [USER, "senha-errada"], "both fields kept");
  });

  await test("a wrong reset code, then the printed one typed with a blank amid its digits, signs in", async () => {
    await ui.wd.click(await ui.button("Esqueci a senha"));
    await ui.fill("E-mail da conta", EMAIL);
    await ui.wd.click(await ui.button("Enviar código"));
    await ui.waitText(`Se ${EMAIL} tiver conta no Norvo, chega um código nesse e-mail em instantes.`);
    const code = await waitFor(() => {
      const c = SERVER.lastCode(EMAIL);
      return c && SERVER.mails().at(-1).para === EMAIL ? c : null;
    }, 10000, "the reset code");
    const wrong = code === "000000" ? "111111" : "000000";
    await ui.fill("Código do e-mail (6 dígitos)", wrong);
    await ui.fill("Senha nova", NEW_PASSWORD);
    await ui.wd.click(await ui.button("Trocar a senha e entrar"));
    await waitFor(() => ui.js(`done(!!document.querySelector('.account-dialog [role=alert]'));`), 30000, "the refusal");
    assert(await ui.dialogShown(), "still asking");
    await ui.fill("Código do e-mail (6 dígitos)", `${code.slice(0, 3)} ${code.slice(3)}`);
    await ui.wd.click(await ui.button("Trocar a senha e entrar"));
    await waitFor(async () => !(await ui.dialogShown()), 30000, "signed in").catch(async (e) => {
      throw new Error(`${e.message}: ${await ui.value("Código do e-mail (6 dígitos)")} / ${code}\n${await ui.text()}`);
    });
  });

  await test("signed in with the server unreachable, Conta shows the kept copy and no deletion", async () => {
    await ui.closeSettings();
    await SERVER.faultClose("/v1/me", 6);
    await ui.openAccountTab();
    await ui.waitText("Sem conexão com o servidor do Norvo agora: os dados acima são os guardados neste computador.");
    assert(!(await ui.text()).includes("Apagar minha conta"), "no deletion offline");
    await ui.shots("conta-sem-servidor");
    // The faults left unused are spent here, so later calls reach the server.
    await waitFor(async () => (await SERVER.call("GET", "/me")).status !== 0, 10000, "the server again");
  });

  const spaceId = (await ui.command("db_list_workspaces"))[0].id;
  await ui.command("db_create_note", { workspaceId: spaceId, payload: { title: "Ata: sessão 1 — a Torre do Açude", notebookId: null, blocks: null } });

  // A second computer of the same account, on a bus of its own.
  const secondDir = path.join(WORK, "conta-segundo");
  invoke(secondDir, ["db_bootstrap_local"], ["profile_complete_welcome", { payload: { displayName: NAME } }]);
  const bus = await privateBus("dbus-segundo");
  const openSecond = async () => {
    const second = await openProgram(secondDir, "segundo", { NORVO_E2E_SIGNED_OUT: "1", DBUS_SESSION_BUS_ADDRESS: bus.address });
    const other = new AccountUi(second.wd);
    await other.resize(1280, 820);
    await signInThroughDialog(second.wd, USER, NEW_PASSWORD);
    return { second, other };
  };
  let { second, other } = await openSecond();
  const secondSpace = (await other.command("db_list_workspaces"))[0].id;
  const SECOND_NOTE = "Notas do segundo computador: mapa da Ilha";
  await other.command("db_create_note", { workspaceId: secondSpace, payload: { title: SECOND_NOTE, notebookId: null, blocks: null } });

  const disconnect = async (choice) => {
    await ui.closeSettings();
    await ui.openAccountTab();
    await waitFor(async () => (await ui.deviceRows()).length === 2, 30000, "both computers in the list");
    const rows = await ui.deviceRows();
    assertEqual(rows.filter((r) => r.endsWith(" (este computador)")).length, 1, `this computer marked once: ${rows}`);
    await ui.wd.click(await ui.xpath("//section[@aria-label='Seus computadores']//button[normalize-space()='Desconectar']"));
    await ui.wd.click(await ui.xpath(`//div[@role='dialog']//label[.//b[normalize-space()='${choice}']]/input`));
    if (choice === "Apagar tudo dele") await ui.wd.click(await ui.xpath("//div[@role='dialog']//label[contains(@class,'check-row')]/input"));
    await ui.shots(choice === "Apagar tudo dele" ? "desconectar-apagando" : "desconectar");
    await ui.wd.click(await ui.xpath("//div[@role='dialog']//button[normalize-space()='Desconectar' and not(@disabled)]"));
    await ui.waitText("foi desconectado.");
    await waitFor(async () => (await ui.deviceRows()).length === 1, 30000, "only this computer left");
  };
  // The second computer hears of it at its next call to the server.
  const secondHears = async () => {
    await other.js(`window.dispatchEvent(new CustomEvent("quorvelden:open_settings", { detail: { tab: "account" } })); done(true);`);
    return other.acceptAlert();
  };

  await test("the computers list; a second computer disconnected with Só tirar o acesso shows its alert and the dialog, its notes kept", async () => {
    await disconnect("Só tirar o acesso");
    assertEqual(await secondHears(), "Este computador foi desconectado da sua conta por outro computador. O que já está aqui ficou; para continuar, entre de novo.", "the alert");
    await waitFor(() => other.dialogShown(), 30000, "the required dialog on the second computer");
    assert((await other.notesOf(secondSpace)).includes(SECOND_NOTE), "the second computer's notes kept");
    await other.shots("desconectado");
  });

  await test("disconnected with Apagar tudo dele, the second computer reloads onto an empty store", async () => {
    await signInThroughDialog(other.wd, USER, NEW_PASSWORD);
    await disconnect("Apagar tudo dele");
    assertEqual(await secondHears(), "Este computador foi desconectado da sua conta por outro computador, e tudo daqui foi apagado.", "the alert");
    await waitFor(async () => {
      const shown = await other.js(`done([...document.querySelectorAll('[role=dialog]')].map((d) => d.getAttribute('aria-label')));`).catch(() => null);
      return Array.isArray(shown) && shown.join() === "Boas-vindas ao Norvo!,Entrar no Norvo";
    }, 60000, "the welcome under the required dialog");
    const spaces = await other.command("db_list_workspaces").catch(() => []);
    for (const s of spaces) assert(!(await other.notesOf(s.id)).includes(SECOND_NOTE), "nothing of before");
    await other.shots("apagado");
  });
  await quitProgram(second).catch(() => {});

  // Sealed bytes of the right sizes: the server checks sizes and the envelope's first byte only.
  const sealed = (n) => Buffer.concat([Buffer.from([1]), Buffer.alloc(n - 1, 7)]).toString("base64");
  // A space Maria shares with Beto, with Maria its only administrator, made
  // through the server by clients of our own holding real sessions.
  const shareASpaceWithBeto = async () => {
    const maria = (await SERVER.call("POST", "/auth/login", { login: USER, password: NEW_PASSWORD, deviceName: "Mesa de teste" })).body.accessToken;
    const beto = await SERVER.signUp("beto.mesa");
    for (const [token, first] of [[maria, 0x11], [beto.accessToken, 0x22]]) {
      if ((await SERVER.call("GET", "/sync/keys", undefined, token)).status === 200) continue;
      const key = Buffer.alloc(32, first).toString("base64");
      const put = await SERVER.call("PUT", "/sync/keys", { publicKey: key, recoveryBlob: sealed(73) }, token);
      assertEqual(put.status, 200, `keys: ${put.text}`);
    }
    const space = "5b0e7c1a-2d3f-4a6b-8c9d-0e1f2a3b4c5d";
    assertEqual((await SERVER.call("POST", "/sync/workspaces", { deliveredKey: sealed(105), workspaceId: space }, maria)).status, 200, "the space");
    assertEqual((await SERVER.call("POST", `/sync/workspaces/${space}/invites`, { role: "EDITOR", target: "beto.mesa" }, maria)).status, 200, "the invite");
    const invite = (await SERVER.call("GET", "/sync/invites", undefined, beto.accessToken)).body.invites[0].inviteId;
    assertEqual((await SERVER.call("POST", `/sync/invites/${invite}/accept`, undefined, beto.accessToken)).status, 200, "accepted");
    const delivered = await SERVER.call("POST", `/sync/invites/${invite}/deliver`,
      { keyVersion: 1, keys: [{ deliveredKey: sealed(105), keyVersion: 1 }] }, maria);
    assertEqual(delivered.status, 200, `delivered: ${delivered.text}`);
    return { maria, beto, space };
  };

  await test("deleting the account while it alone administers a shared space is refused; handed over, it goes and the notes stay", async () => {
    await ui.closeSettings();
    await ui.openAccountTab();
    // The sections above the button fill in as their calls answer; on a busy
    // machine one may do so between the driver placing its click and the
    // click, which then lands beside the button. Clicked again until the
    // panel is open (a click while the check runs finds the button disabled).
    const confirm = "//label[span[starts-with(normalize-space(),'Para confirmar, digite')]]//input";
    let clicks = 0;
    const confirmField = await waitFor(async () => {
      const open = await ui.wd.request("POST", `/session/${ui.wd.session}/element`, { using: "xpath", value: confirm }).catch(() => null);
      if (open) return open[ELEMENT];
      const button = await ui.wd.request("POST", `/session/${ui.wd.session}/element`,
        { using: "xpath", value: "//button[normalize-space()='Quero apagar minha conta' and not(@disabled)]" }).catch(() => null);
      if (button) {
        clicks += 1;
        await ui.wd.click(button[ELEMENT]).catch(() => {});
      }
      return null;
    }, 60000, "the deletion panel").catch(async (e) => {
      throw new Error(`${e.message}\n${await ui.js(`done(document.querySelector('[aria-label="Configurações"]')?.innerText ?? "no settings");`)}`);
    });
    if (clicks > 1) console.log(`# the deletion panel opened after ${clicks} clicks`);
    await ui.wd.type(confirmField, USER);
    await ui.fill("Sua senha", NEW_PASSWORD);
    await ui.shots("apagar-conta");
    // Beto joins while the panel is open: the server holds the deletion back.
    const { maria, beto, space } = await shareASpaceWithBeto();
    await ui.wd.click(await ui.button("Apagar a conta para sempre"));
    await ui.waitText("Antes, torne outra pessoa administradora dos seus espaços compartilhados.");
    assertEqual((await SERVER.call("GET", "/me", undefined, maria)).status, 200, "the account is still there");
    await ui.shots("apagar-conta-recusado");

    // Beto becomes an administrator too; the same click now deletes.
    const handed = await SERVER.call("PUT", `/sync/workspaces/${space}/members/${beto.account.id}`, { role: "ADMIN" }, maria);
    assertEqual(handed.status, 200, `handed over: ${handed.text}`);
    await ui.wd.click(await ui.button("Apagar a conta para sempre"));
    assertEqual(await ui.acceptAlert(), "Sua conta foi apagada. As notas e eventos deste computador ficaram aqui.", "the alert");
    await waitFor(() => ui.dialogShown(), 30000, "the required dialog");
    assert((await ui.notesOf(spaceId)).includes("Ata: sessão 1 — a Torre do Açude"), "the notes kept");
    const login = await SERVER.call("POST", "/auth/login", { login: USER, password: NEW_PASSWORD, deviceName: "x" });
    assert(login.status !== 200, `the account is gone from the server: ${login.status}`);

    // Beto is alone in the space, with no ghost of Maria, and replaces its key.
    const members = (await SERVER.call("GET", `/sync/workspaces/${space}/members`, undefined, beto.accessToken)).body.members;
    assertEqual(members.map((m) => m.username), ["beto.mesa"], "the members left");
    const listed = (await SERVER.call("GET", "/sync/workspaces", undefined, beto.accessToken)).body.workspaces;
    assertEqual(listed.find((w) => w.workspaceId === space)?.needsRotation, true, "a new key is due");
    const rotated = await SERVER.call("POST", `/sync/workspaces/${space}/rotate`,
      { deliveries: [{ accountId: beto.account.id, deliveredKey: sealed(105) }], keyVersion: 2, remove: null }, beto.accessToken);
    assertEqual(rotated.status, 200, `rotated: ${rotated.text}`);
  });

  await quitProgram(program);
}

runTests(main);
