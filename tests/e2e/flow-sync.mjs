// Sync and sharing as people meet them: computer A turns sync on with a
// recovery key (saved through the system's save dialog, two groups typed
// back), sends its space to the server, and invites B; B accepts from the
// toast, making its own key on the way, is refused renaming or deleting A's
// notebook (A's window still shows it with its note), and A changes B's
// role and removes B; computer A2 of A's account refuses a short key and another account's
// key, is approved from A with the same code, and brings A's space; B
// redeems an organization code and A's calendar arrives in B's space. One
// norvo-server; long Portuguese names; screenshots at 1280×820 and 880×560.
// Run by tests/e2e/run.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import {
  ARTIFACTS, ELEMENT, PageUi, SERVER, TOOLS, WELCOME_NAME, WORK, assert, assertEqual, invoke, openProgram, runTests,
  signInThroughDialog, sleep, test, waitFor, xWindows,
} from "./harness.mjs";

const SPACE_A = "Crônicas da Companhia do Dragão Escarlate de Valdoria";
const SECOND_A = "Arquivo das Campanhas Antigas da Mesa de Quinta-feira";
const NOTEBOOK_A = "Diário de sessões e preparação dos mestres";
const NOTE_A = "Taverna do Javali Dourado — boatos, dívidas e promessas";
const NOTE_LATER = "Depois que Beto saiu: o mapa novo da cripta";
const SPACE_B = "Mesa de Sábado da Guilda dos Contadores de Histórias";
const ORG = "Associação Gaúcha de Jogos de Interpretação e Narrativa";
const EVENT_A = "Sessão da campanha na casa do Rodrigo, com pizza";
const ZONE = "America/Sao_Paulo";
const VIEWER_TITLE = "Você só pode ler este espaço: quem administra deu a você o papel de Leitor.";
const q = (text) => JSON.stringify(text).replace(/^"|"$/g, "'");

class SyncUi extends PageUi {
  constructor(program, name) {
    super(program.wd);
    this.pid = program.pid;
    this.name = name;
  }
  text() {
    return this.js(`done(document.body.innerText);`);
  }
  async waitText(words, ms = 60000) {
    await waitFor(async () => {
      const text = await this.text();
      return typeof words === "string" ? text.includes(words) : words.test(text);
    }, ms, `${this.name}: "${words}"`);
  }
  async click(label, scope = "", ms) {
    const el = await this.xpath(`${scope}//button[(@aria-label=${q(label)} or normalize-space()=${q(label)}) and not(@disabled)]`, ms);
    await this.js(`arguments[0].scrollIntoView({ block: "center" }); done(null);`, { [ELEMENT]: el });
    await this.wd.click(el);
  }
  disabled(label) {
    return this.js(
      `const b = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue; done(b ? b.disabled : null);`,
      `//button[normalize-space()=${q(label)}]`,
    );
  }
  // Clears the field and types the text, again while the page shows something
  // else, or while the sections above it still load and push it out of view.
  async typeInto(selector, text) {
    await waitFor(async () => {
      const el = await this.wd.css(selector);
      await this.js(`arguments[0].scrollIntoView({ block: "center" }); done(null);`, { [ELEMENT]: el });
      try {
        await this.wd.clear(el);
        await this.wd.type(el, text);
      } catch (error) {
        if (/not interactable|stale element/.test(String(error))) return false;
        throw error;
      }
      await sleep(200);
      return (await this.value(selector)) === text;
    }, 30000, `${this.name}: ${selector} holding the typed text`);
  }
  value(selector) {
    return this.js(`done(document.querySelector(arguments[0])?.value ?? null);`, selector);
  }
  async openAccountTab() {
    await this.click("Sua conta");
    await this.waitText("Conta do Norvo");
    await this.waitText("Sincronização");
  }
  async closeSettings() {
    await this.js(`document.querySelector('[aria-label="Configurações"] button[aria-label="Fechar"]')?.click(); done(true);`);
  }
  async shots(name) {
    for (const [w, h] of [[1280, 820], [880, 560]]) {
      await this.resize(w, h);
      await waitFor(() => this.js(`done(Math.abs(innerWidth - ${w}) < 40);`), 10000, "the window's new size");
      await sleep(400);
      const fits = await this.js(`const d = [...document.querySelectorAll('[role=dialog][aria-modal=true]')].at(-1) || document.body;
        const r = d.getBoundingClientRect(); done(r.right <= innerWidth + 1 && r.bottom <= innerHeight + 1);`);
      assert(fits, `${name} fits at ${w}×${h}`);
      await this.wd.screenshot(path.join(ARTIFACTS, `sync-${name}-${w}x${h}.png`));
    }
    await this.resize(1280, 820);
  }
  // Types a path into the system's save dialog and presses Enter; keys sent
  // before the dialog is ready are lost, so they go again while it stays open.
  async answerFileDialog(title, keys) {
    const open = () => xWindows(this.pid).find((w) => w.title === title && w.mapped);
    const dialog = await waitFor(open, 60000, `the dialog "${title}"`);
    await waitFor(
      async () => {
        if (!open()) return true;
        execFileSync(path.join(TOOLS, "norvo-e2e-x"), ["keys", String(dialog.id), ...keys]);
        return waitFor(() => !open(), 8000, "").catch(() => false);
      },
      90000,
      `the dialog "${title}" to take the path`,
    );
  }
  /** The key the dialog shows, its groups in order. */
  shownKey() {
    return this.js(`done([...document.querySelectorAll('[aria-label="Chave de recuperação"] .recovery-cell')]
      .map((c) => c.lastChild.textContent).join("-"));`);
  }
  askedGroups() {
    return this.js(`done([...document.querySelectorAll('.recovery-groups label span')].map((s) => Number(s.textContent.replace("Grupo ", ""))));`);
  }
  async typeGroups(texts) {
    const inputs = await this.js(`done([...document.querySelectorAll('.recovery-groups input')].length);`);
    assertEqual(inputs, 2, "two group fields");
    for (const [i, text] of texts.entries()) await this.typeInto(`.recovery-groups label:nth-child(${i + 1}) input`, text);
  }
  /** Runs the recovery key dialog from its first step; answers the key. */
  async makeKey({ saveTo, shot } = {}) {
    await this.click("Criar minha chave de recuperação");
    await this.waitText("Ela aparece só agora.");
    const key = await this.shownKey();
    assert(/^([0-9A-Z]{4}-){8}[0-9A-Z]{4}$/.test(key), `a key of nine groups: ${key}`);
    if (saveTo) {
      await this.click("Salvar em arquivo");
      await this.answerFileDialog("Salvar a chave de recuperação", ["<ctrl+a>", saveTo, "<Return>"]);
      await this.waitText("Arquivo salvo. Guarde-o fora deste computador também.");
    }
    if (shot) await this.shots(shot);
    await this.wd.click(await this.xpath("//div[@role='dialog']//input[@type='checkbox']"));
    await this.click("Continuar", "//div[@role='dialog']");
    await this.waitText("Para ter certeza de que você guardou");
    return key;
  }
  async confirmGroups(key) {
    const groups = key.split("-");
    const ask = await this.askedGroups();
    await this.typeGroups(ask.map((n) => groups[n - 1]));
    await this.click("Confirmar", "//div[@role='dialog']");
  }
  rowOf(spaceName) {
    return `//li[contains(@class,'sync-space')][.//b[normalize-space()=${q(spaceName)}]]`;
  }
}

// Every computer open in this flow, photographed when a step fails.
const computers = [];
async function step(name, body) {
  await test(name, async () => {
    try {
      await body();
    } catch (error) {
      for (const ui of computers) {
        await ui.wd.screenshot(path.join(ARTIFACTS, `sync-falha-${ui.name}-${computers.indexOf(ui)}-${Date.now()}.png`)).catch(() => {});
        const text = await ui.text().catch(() => "");
        console.log(`# ${ui.name}: ${text.replace(/\s+/g, " ").slice(0, 1500)}`);
      }
      throw error;
    }
  });
}

function prepare(dataDir, spaceName, notes = []) {
  const [boot] = invoke(dataDir, ["db_bootstrap_local"]);
  const spaceId = boot.workspaceId;
  invoke(dataDir, ["db_rename_workspace", { workspaceId: spaceId, payload: { name: spaceName } }]);
  if (notes.length) {
    const [book] = invoke(dataDir, ["db_create_notebook", { workspaceId: spaceId, payload: { name: NOTEBOOK_A } }]);
    for (const title of notes) invoke(dataDir, ["db_create_note", { workspaceId: spaceId, payload: { title, notebookId: book.id, blocks: null } }]);
  }
  return spaceId;
}

async function main() {
  assert(SERVER && WORK, "NORVO_BIN and NORVO_E2E_WORK must be set");
  const dirA = path.join(WORK, "computador-a");
  const dirA2 = path.join(WORK, "computador-a2");
  const dirB = path.join(WORK, "computador-b");
  const keyFile = path.join(WORK, "chave-de-recuperacao.txt");
  const spaceA = prepare(dirA, SPACE_A, [NOTE_A]);
  // An all-day session that has begun: yesterday by the computer's clock.
  const yesterday = new Date(Date.now() - 86400_000).toISOString().slice(0, 10);
  const [calendarA] = invoke(dirA, ["db_get_workspace_calendar", { workspaceId: spaceA, defaultTimezoneId: ZONE }]);
  invoke(dirA, ["db_create_event", {
    workspaceId: spaceA, calendarId: calendarA.id,
    fields: { title: EVENT_A, description: "", location: "", availability: "BUSY", status: "CONFIRMED", rrule: null,
      timing: { isAllDay: true, timezoneId: ZONE, startDate: yesterday, endDate: yesterday } },
  }]);
  const [second] = invoke(dirA, ["db_create_workspace", { payload: { name: SECOND_A } }]);
  const spaceB = prepare(dirB, SPACE_B);

  const programA = await openProgram(dirA, "a");
  const a = new SyncUi(programA, "A");
  computers.push(a);
  await a.resize(1280, 820);
  const accountA = (await a.command("account_status")).account;
  let keyA = "";

  await step("A: sync is turned on with a key saved to a file; wrong groups stay typed, the right ones switch it on", async () => {
    await a.openAccountTab();
    await a.click("Ligar a sincronização");
    await a.waitText("Criptografia de ponta a ponta");
    await a.shots("explicacao");
    keyA = await a.makeKey({ saveTo: keyFile, shot: "chave" });
    const saved = fs.readFileSync(keyFile, "utf8");
    assert(saved.startsWith("Norvo — chave de recuperação\r\n\r\n"), `the file's heading: ${JSON.stringify(saved.slice(0, 40))}`);
    assert(saved.includes(`\r\n${keyA}\r\n`), "the file has the key");
    await a.typeGroups(["ZZZZ", "YYYY"]);
    await a.click("Confirmar", "//div[@role='dialog']");
    await a.waitText("Os grupos digitados não conferem com a chave. Confira na cópia que você guardou.");
    assertEqual(
      [await a.value(".recovery-groups label:nth-child(1) input"), await a.value(".recovery-groups label:nth-child(2) input")],
      ["ZZZZ", "YYYY"],
      "the wrong groups stay typed",
    );
    await a.shots("grupos-errados");
    await a.confirmGroups(keyA);
    await a.waitText("Sincronização ligada.");
    await a.shots("ligada");
    await a.click("Fechar", "//div[@role='dialog']//div[contains(@class,'button-row')]");
    await a.waitText("Só os espaços que você escolher vão para o servidor.");
  });

  await step("A: Sincronizar este espaço shows the first copy's progress, then Sincronizado", async () => {
    await SERVER.faultStall("/v1/sync/push", 3, 1);
    await a.click("Sincronizar este espaço", a.rowOf(SPACE_A));
    await a.waitText(/Enviando a primeira cópia… \d+ de \d+/);
    await a.shots("enviando");
    await waitFor(async () => (await a.js(`done(document.evaluate(arguments[0], document, null, 9, null).singleNodeValue?.innerText ?? "");`, a.rowOf(SPACE_A))).includes("Sincronizado"), 120000, "the space synchronised");
  });

  await step("A: the server gone amid a first copy leaves it unfinished with Continuar, which finishes once it answers", async () => {
    await SERVER.faultClose("/v1/sync/push", 1);
    await a.click("Sincronizar este espaço", a.rowOf(SECOND_A));
    await waitFor(async () => (await a.js(`done(document.evaluate(arguments[0], document, null, 9, null).singleNodeValue?.innerText ?? "");`, a.rowOf(SECOND_A))).includes("A primeira cópia não terminou"), 180000, "the unfinished first copy");
    await a.shots("copia-interrompida");
    await a.click("Continuar", a.rowOf(SECOND_A));
    await waitFor(async () => (await a.js(`done(document.evaluate(arguments[0], document, null, 9, null).singleNodeValue?.innerText ?? "");`, a.rowOf(SECOND_A))).includes("Sincronizado"), 120000, "the second space synchronised");
    void second;
  });

  const programB = await openProgram(dirB, "b");
  const b = new SyncUi(programB, "B");
  computers.push(b);
  await b.resize(1280, 820);
  const accountB = (await b.command("account_status")).account;

  await step("A lets the space's people edit its note, which starts private", async () => {
    await a.closeSettings();
    // The space's only note is the open one; a list showing its row opens it.
    const row = `//li[contains(@class,'note-row')][.//span[@class='note-row-title' and normalize-space()=${q(NOTE_A)}]]`;
    const chooser = 'select[aria-label="Quem vê esta nota"]';
    await waitFor(async () => {
      if (await a.js(`done(!!document.querySelector(arguments[0]));`, chooser)) return true;
      await a.js(`document.evaluate(arguments[0], document, null, 9, null).singleNodeValue?.click(); done(null);`, row);
      return false;
    }, 60000, "A's note open with its access control");
    const who = await a.wd.css(chooser);
    assertEqual(await a.js(`done(arguments[0].value);`, { [ELEMENT]: who }), "PRIVATE", "the note starts private");
    await a.js(`const s = arguments[0]; s.value = "EDITABLE"; s.dispatchEvent(new Event("change", { bubbles: true })); done(null);`, { [ELEMENT]: who });
    await waitFor(async () => {
      const notes = await a.command("db_list_notes", { workspaceId: spaceA, notebookId: null, isFavorite: null, isTrashed: false });
      return notes.some((n) => n.title === NOTE_A && n.visibility === "EDITABLE");
    }, 30000, "the note editable by the space's people");
    await a.shots("nota-editavel");
    await a.openAccountTab();
  });

  await step("A invites B as Editor; an unknown name stays typed beside the server's words", async () => {
    await a.click("Pessoas", a.rowOf(SPACE_A));
    await a.waitText("Pessoas neste espaço");
    await a.typeInto('input[aria-label="Nome de usuário ou e-mail"]', "ninguem_com_esse_nome");
    await a.click("Convidar");
    await waitFor(async () => (await a.js(`done(document.querySelector('.members-panel .alert-line')?.textContent ?? "");`)) !== "", 30000, "the refusal");
    assertEqual(await a.value('input[aria-label="Nome de usuário ou e-mail"]'), "ninguem_com_esse_nome", "the unknown name stays");
    await a.typeInto('input[aria-label="Nome de usuário ou e-mail"]', accountB.username);
    await a.click("Convidar");
    await a.waitText("Convite enviado. Ele aparece para a pessoa no Norvo.");
    await a.shots("convite");
  });

  await step("B: the toast's Aceitar opens the key dialog titled for A, then B enters A's space and opens it", async () => {
    // The toasts read invitations every five minutes and on every page load.
    await b.js(`setTimeout(() => location.reload(), 50); done(null);`);
    await sleep(1000);
    await b.button("Criar nova nota", 90000);
    await b.waitText(`${accountA.displayName} convidou você para um espaço do Norvo, como Editor.`, 360000);
    await b.shots("convite-recebido");
    await b.click("Aceitar", "//div[contains(@class,'sharing-toast')]");
    await b.waitText(`Falta um passo para entrar no espaço de ${accountA.displayName}`);
    const keyB = await b.makeKey();
    await b.confirmGroups(keyB);
    b.key = keyB;
    await b.waitText(`Você entrou em ${SPACE_A}.`, 240000);
    await b.shots("entrou");
    await b.click("Abrir o espaço");
    // The joined space is the open one, in the switcher under A's name for it.
    await waitFor(async () => (await b.js(`done(document.querySelector(".space-button")?.getAttribute("aria-label") ?? "");`)) === `Workspace: ${SPACE_A}`, 60000, "A's space open on B");
    // A's note, made editable by its people, is in B's list of its notebook.
    const noteRow = `//li[contains(@class,'note-row')]//span[@class='note-row-title' and normalize-space()=${q(NOTE_A)}]`;
    await waitFor(async () => {
      if (await b.js(`done(!!document.evaluate(arguments[0], document, null, 9, null).singleNodeValue);`, noteRow)) return true;
      await b.js(`document.querySelector(arguments[0])?.click(); done(null);`, `.notebook-open[title=${JSON.stringify(NOTEBOOK_A)}]`);
      return false;
    }, 120000, "A's note in B's list");
    await b.shots("nota-de-a");
  });

  await step("B, an editor, cannot rename or delete A's notebook: A's window still shows it with its note", async () => {
    const books = await b.command("db_list_notebooks", { workspaceId: spaceA });
    const book = books.find((n) => n.name === NOTEBOOK_A);
    assert(book, "A's notebook on B");
    const refusal = async (name, args) => {
      try {
        await b.command(name, args);
      } catch (error) {
        return error.message;
      }
      return "";
    };
    const renamed = await refusal("db_rename_notebook", { workspaceId: spaceA, notebookId: book.id, payload: { name: "Caderno tomado pelo editor" } });
    assert(renamed.includes("Só o dono do caderno muda o nome dele."), `the rename refused: ${renamed}`);
    const trashed = await refusal("db_trash_notebook", { workspaceId: spaceA, notebookId: book.id });
    assert(trashed.includes("Só o dono do caderno move, apaga ou restaura as notas dele."), `the deletion refused: ${trashed}`);
    await b.command("sync_kick");
    await a.command("sync_kick");
    await a.closeSettings();
    await a.click("Cadernos");
    const noteRow = `//li[contains(@class,'note-row')]//span[@class='note-row-title' and normalize-space()=${q(NOTE_A)}]`;
    await waitFor(async () => {
      if (await a.js(`done(!!document.evaluate(arguments[0], document, null, 9, null).singleNodeValue);`, noteRow)) return true;
      await a.js(`document.querySelector(arguments[0])?.click(); done(null);`, `.notebook-open[title=${JSON.stringify(NOTEBOOK_A)}]`);
      return false;
    }, 60000, "A's notebook and its note in A's window");
    const mine = await a.command("db_list_notebooks", { workspaceId: spaceA });
    assert(mine.some((n) => n.name === NOTEBOOK_A && n.noteCount >= 1), "A's notebook unchanged, with its note");
    await a.shots("caderno-do-dono");
    // Back where the next step starts: A's people open in the account tab.
    await a.openAccountTab();
    await a.click("Pessoas", a.rowOf(SPACE_A));
    await a.waitText("Pessoas neste espaço");
  });

  await step("A makes B a reader, then removes B", async () => {
    // The panel reads the people when it opens.
    const role = `select[aria-label="Papel de ${accountB.displayName}"]`;
    await waitFor(async () => {
      await a.click("Pessoas", a.rowOf(SPACE_A));
      await a.click("Pessoas", a.rowOf(SPACE_A));
      return waitFor(() => a.js(`done(!!document.querySelector(arguments[0]));`, role), 10000, "").catch(() => false);
    }, 120000, "B among A's people");
    const chooser = await a.wd.css(role);
    await a.js(`const s = arguments[0]; s.value = "VIEWER"; s.dispatchEvent(new Event("change", { bubbles: true })); done(null);`, { [ELEMENT]: chooser });
    await waitFor(async () => {
      const people = await a.command("sync_members", { workspaceId: spaceA });
      return people.some((m) => m.accountId === accountB.id && m.role === "VIEWER");
    }, 60000, "B a reader on the server");
    // B's next remote check reads the new role and the page redraws the rail.
    const railTitle = () => b.js(`done(document.querySelector(".rail-new")?.title ?? "");`);
    await waitFor(async () => {
      if ((await railTitle()) === VIEWER_TITLE) return true;
      await b.command("sync_kick").catch(() => {});
      return false;
    }, 180000, "B's rail with the reader's title");
    assertEqual(await b.js(`done(document.querySelector(".rail-new")?.disabled ?? null);`), true, "B's new-note button off");
    await b.shots("leitor");
    await a.click(`Tirar ${accountB.displayName} do espaço`);
    await a.click("Tirar do espaço", "//*[@role='alertdialog']");
    await a.waitText(`${accountB.displayName} não participa mais do espaço.`);
    await a.shots("removido");
  });

  await step("A invites B again as a reader: B accepts, and A's space, with what A wrote meanwhile, is back in B's rail", async () => {
    // B's next remote check finds itself out: the copy stays, unlinked.
    await waitFor(async () => {
      const notices = await b.command("sync_notices").catch(() => []);
      if (Array.isArray(notices) && notices.some((n) => n.kind === "LEFT_SPACE")) return true;
      await b.command("sync_kick").catch(() => {});
      return false;
    }, 180000, "B out of A's space");
    // In A's notebook a new note starts private: A lets the space read it.
    const later = await a.command("db_create_note", { workspaceId: spaceA, payload: { title: NOTE_LATER, notebookId: null, blocks: null } });
    await a.command("db_set_note_visibility", { workspaceId: spaceA, noteId: later.id, visibility: "VISIBLE" });
    await a.command("sync_kick");
    await a.typeInto('input[aria-label="Nome de usuário ou e-mail"]', accountB.username);
    await a.js(`const s = document.querySelector('select[aria-label="Papel do convite"]'); s.value = "VIEWER"; s.dispatchEvent(new Event("change", { bubbles: true })); done(null);`);
    await a.click("Convidar");
    await a.waitText("Convite enviado. Ele aparece para a pessoa no Norvo.");
    await b.closeSettings();
    await b.js(`setTimeout(() => location.reload(), 50); done(null);`);
    await sleep(1000);
    await b.button("Criar nova nota", 90000);
    await b.waitText(`${accountA.displayName} convidou você para um espaço do Norvo, como Leitor.`, 360000);
    await b.click("Aceitar", "//div[contains(@class,'sharing-toast')]");
    await waitFor(async () => {
      if ((await b.text()).includes(`Você entrou em ${SPACE_A}.`)) return true;
      await a.command("sync_kick").catch(() => {});
      await b.command("sync_kick").catch(() => {});
      return false;
    }, 240000, "B back in A's space");
    await b.shots("de-volta");
    await b.click("Abrir o espaço");
    await waitFor(async () => (await b.js(`done(document.querySelector(".space-button")?.getAttribute("aria-label") ?? "");`)) === `Workspace: ${SPACE_A}`, 60000, "A's space open on B again");
    // The rail follows the server's role for B: a reader again.
    await waitFor(async () => (await b.js(`done(document.querySelector(".rail-new")?.title ?? "");`)) === VIEWER_TITLE, 60000, "B's rail as a reader");
    await waitFor(async () => (await b.command("db_list_notes", { workspaceId: spaceA, notebookId: null, isFavorite: null, isTrashed: false })).some((n) => n.title === NOTE_LATER), 120000, "A's later note on B");
    await b.shots("de-volta-leitor");
  });

  await step("A2: a short key keeps Usar a chave off, another account's key is refused and stays, A's approval opens the key", async () => {
    invoke(dirA2, ["db_bootstrap_local"], ["profile_complete_welcome", { payload: { displayName: WELCOME_NAME } }]);
    const programA2 = await openProgram(dirA2, "a2", { NORVO_E2E_SIGNED_OUT: "1" });
    const a2 = new SyncUi(programA2, "A2");
    computers.push(a2);
    a.a2 = a2;
    await signInThroughDialog(programA2.wd, accountA.username);
    await a2.openAccountTab();
    await a2.waitText("Sua conta já sincroniza em outro computador.");
    const short = keyA.replace(/-/g, "").slice(0, 35);
    await a2.typeInto('input[aria-label="Chave de recuperação"]', short);
    assertEqual(await a2.disabled("Usar a chave"), true, "35 symbols keep the button off");
    await a2.typeInto('input[aria-label="Chave de recuperação"]', b.key);
    await a2.click("Usar a chave");
    await a2.waitText("Esta chave de recuperação não é a desta conta.");
    assertEqual(await a2.value('input[aria-label="Chave de recuperação"]'), b.key, "the other key stays typed");
    await a2.shots("outra-chave");
    await a2.click("Pedir a outro computador");
    await a2.waitText("Aprove só se o código for este:");
    const code = await a2.js(`done(document.querySelector('.approval-request [aria-label="Código para conferir"]').textContent);`);
    await a.waitText("quer entrar na sua conta", 120000);
    const shown = await a.js(`done(document.querySelector('[role=alertdialog] [aria-label="Código para conferir"]').textContent);`);
    assertEqual(shown, code, "A's pop-up shows A2's code");
    await a.shots("pedido-de-aprovacao");
    await a.click("É o mesmo código: aprovar");
    await a2.waitText("Aprovado! Este computador já abre o que está sincronizado.", 60000);
    await a2.shots("aprovado");
  });

  await step("A2: Trazer para este computador brings A's space and its notes", async () => {
    const a2 = a.a2;
    await a2.waitText("Na sua conta, ainda não neste computador", 60000);
    await a2.click("Trazer para este computador", `//li[.//b[normalize-space()=${q(SPACE_A)}]]`);
    await waitFor(async () => (await a2.command("db_list_workspaces")).some((w) => w.name === SPACE_A), 180000, "A's space on A2");
    const space = (await a2.command("db_list_workspaces")).find((w) => w.name === SPACE_A);
    await waitFor(async () => (await a2.command("db_list_notes", { workspaceId: space.id, notebookId: null, isFavorite: null, isTrashed: false })).some((n) => n.title === NOTE_A), 120000, "A's note on A2");
    await a2.shots("trazido");
  });

  await step("B redeems an organization code: a wrong one stays typed, the right one says where B is", async () => {
    const made = SERVER.admin("organizacao", ORG, "--recurso", "registro-de-sessoes");
    assertEqual(made.code, 0, `the organization is made: ${made.lastLine}`);
    const code = made.lastLine.trim();
    await b.openAccountTab();
    await b.typeInto('input[aria-label="Código de organização"]', "ERRADO-0000");
    await b.click("Usar código");
    await waitFor(async () => (await b.js(`done(document.querySelector('.organizations-section .alert-line')?.textContent ?? "");`)) !== "", 30000, "the refusal");
    assertEqual(await b.value('input[aria-label="Código de organização"]'), "ERRADO-0000", "the wrong code stays");
    await b.typeInto('input[aria-label="Código de organização"]', code);
    await b.click("Usar código");
    await b.waitText(`Pronto: você está em ${ORG}.`);
    await b.shots("organizacao");
    await b.closeSettings();
  });

  await step("A shares the calendar with B; B accepts it into a space and A reads that changes go by themselves", async () => {
    await a.closeSettings();
    await a.click("Configurações & Integrações IA");
    await waitFor(async () => {
      await a.wd.click(await a.xpath("//button[@role='tab' and normalize-space()='Calendário']", 60000));
      return waitFor(async () => (await a.text()).includes("Calendário compartilhado com alguém de cima"), 10000, "").catch(() => false);
    }, 90000, "A's calendar tab with its shares");
    await a.typeInto('.share-new input[aria-label="Nome de usuário ou e-mail"]', accountB.username);
    await a.click("Compartilhar");
    await a.waitText(`Pedido enviado. Quando a pessoa aceitar, o calendário de "${SPACE_A}" vai para ela.`);
    await b.click("Calendário");
    await b.waitText(`${accountA.displayName} quer compartilhar um calendário com você.`, 60000);
    await b.shots("pedido-de-calendario");
    await b.click("Ver o pedido");
    await b.waitText("Pedidos recebidos");
    const place = await b.wd.css(".calendar-shares .share-row select");
    await b.js(`const s = arguments[0]; s.value = arguments[1]; s.dispatchEvent(new Event("change", { bubbles: true })); done(null);`, { [ELEMENT]: place }, spaceB);
    await b.click("Aceitar", "//section[contains(@class,'calendar-shares')]");
    await b.waitText(`Aceito. O calendário de ${accountA.displayName} vai aparecer em "${SPACE_B}" quando chegar.`);
    await b.shots("calendario-aceito");
    // The section reads the shares when it is shown.
    await waitFor(async () => {
      await a.wd.click(await a.xpath("//button[@role='tab' and normalize-space()='Conta']"));
      await a.wd.click(await a.xpath("//button[@role='tab' and normalize-space()='Calendário']"));
      return waitFor(async () => (await a.text()).includes("Aceito. As mudanças do calendário vão sozinhas."), 10000, "").catch(() => false);
    }, 240000, "A's share accepted with its feed going");
    await a.shots("calendario-compartilhado");
    // A's events arrive in B's space, in the first colour of the order.
    const received = async () => (await b.command("calendar_subscriptions")).find((s) => s.shareId && s.workspaceId === spaceB);
    await waitFor(received, 120000, "the received calendar on B");
    assertEqual((await received()).color, "#e05a47", "the received calendar's colour");
    await waitFor(async () => {
      const sub = await received();
      const events = await b.command("db_list_all_events", { workspaceId: spaceB, calendarId: sub.calendarId }).catch(() => []);
      return events.some((e) => e.title === EVENT_A);
    }, 180000, "A's event on B");
  });

  await step("A's editor offers the session record on a begun occurrence once the calendar goes to the organization", async () => {
    await a.closeSettings();
    await a.click("Calendário");
    await a.wd.css(".cal-heading");
    const today = new Date().toISOString().slice(0, 10);
    if (yesterday.slice(0, 7) !== today.slice(0, 7)) await a.click("Mês anterior");
    await a.wd.click(await a.xpath(`//button[starts-with(@aria-label,${q(`${EVENT_A},`)})]`, 60000));
    await a.xpath("//section[@aria-label='Registro da sessão']", 60000);
    await a.shots("registro-da-sessao");
    await a.click("Fechar", "//div[contains(@class,'event-editor')]");
  });

  await step("a session ended on the server opens the sign-in dialog and keeps the typed organization code", async () => {
    await b.closeSettings();
    await b.openAccountTab();
    await b.typeInto('input[aria-label="Código de organização"]', "CODIGO-QUE-FICA");
    const staffLogin = `equipe_${process.pid}`;
    const staff = await SERVER.signUp(staffLogin);
    assertEqual(SERVER.admin("equipe", staffLogin).code, 0, "the staff word");
    const ended = await SERVER.call("POST", `/moderacao/contas/${accountB.id}/encerrar-sessoes`, { nota: "Sessões encerradas pela equipe" }, staff.accessToken);
    assertEqual(ended.status, 200, `sessions ended: ${ended.text}`);
    await b.js(`window.__marker = 1; done(null);`);
    // The sync pass can find the session gone first and open the dialog itself;
    // the press still goes to the button under it.
    await b.js(`[...document.querySelectorAll(".organizations-section button")].find((x) => x.textContent.trim() === "Usar código")?.click(); done(null);`);
    await waitFor(() => b.js(`done(!!document.querySelector('[role=dialog][aria-label="Entrar no Norvo"]'));`), 60000, "the required sign-in dialog");
    // Signed out, the account tab under the dialog shows no code box until the sign-in.
    await b.shots("sessao-encerrada");
    await signInThroughDialog(b.wd, accountB.username);
    await waitFor(async () => (await b.value('input[aria-label="Código de organização"]')) !== null, 30000, "the code box again");
    assertEqual(await b.value('input[aria-label="Código de organização"]'), "CODIGO-QUE-FICA", "the code still typed after signing in");
    assertEqual(await b.js(`done(window.__marker ?? null);`), 1, "the same page, not reloaded");
  });
}

await runTests(main);
