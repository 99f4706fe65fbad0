// Configurações → Dados as a person meets it: backups (twice in one second,
// a cancelled save dialog, a file where the backups folder goes), the notes
// export with renamed titles and linked events, the my-data export (also
// with the server unreachable), and restoring in the system's file dialog:
// a file that is no backup, one from a newer program, one deleted before
// the restore, and the first backup (the dialog is typed into, so those
// paths keep to ASCII), after which the page reloads on it.
// Screenshots at 1280×820 and 880×560. Run by tests/e2e/run.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import {
  ARTIFACTS, PageUi, SERVER, TOOLS, WORK, assert, assertEqual, invoke, openProgram, quitProgram, runTests, sleep, test, waitFor, xWindows,
} from "./harness.mjs";

const ZONE = "America/Sao_Paulo";
const SPACE_A = "Crônicas de Aurélia: a Torre do Açude";
const SPACE_B = "Mesa de Sábado à Noite — Ilhas Esquecidas";
const NOTEBOOK = "Campanha: Ano Um";
const LINKED = "Preparação: sessão 12 — o Açude";
const LATER = "Nota escrita depois do backup";
const EVENT = "Sessão 12: A Torre do Açude";

class DataUi extends PageUi {
  constructor(wd, pid) {
    super(wd);
    this.pid = pid;
  }
  text() {
    return this.js(`done(document.body.innerText);`);
  }
  async waitText(words, ms = 30000) {
    await waitFor(async () => (await this.text()).includes(words), ms, `"${words}"`).catch(async (e) => {
      throw new Error(`${e.message}\n${(await this.text()).slice(0, 3000)}`);
    });
  }
  cardText(name) {
    return this.js(`done(document.querySelector('section[aria-label="' + arguments[0] + '"]')?.innerText ?? null);`, name);
  }
  async waitCard(name, words, ms = 30000) {
    await waitFor(async () => ((await this.cardText(name)) ?? "").includes(words), ms, `"${words}" in ${name}`).catch(async (e) => {
      throw new Error(`${e.message}\n${await this.cardText(name)}`);
    });
  }
  // A card's button by its text, once it can be pressed.
  async press(card, label) {
    const b = await this.xpath(`//section[@aria-label='${card}']//button[normalize-space()='${label}' and not(@disabled)]`);
    await this.wd.click(b);
  }
  async openDataTab() {
    await this.js(`document.querySelector('[aria-label="Configurações"] button[aria-label="Fechar"]')?.click(); done(true);`);
    await this.js(`window.dispatchEvent(new CustomEvent("quorvelden:open_settings", { detail: { tab: "data" } })); done(true);`);
    await this.xpath("//section[@aria-label='Dados']");
  }
  /** Types the path into the system's file dialog (or Escape) until it closes; keys sent before it is ready are lost. */
  async answerFileDialog(title, keys) {
    const open = () => xWindows(this.pid).find((w) => w.title === title && w.mapped);
    const dialog = await waitFor(open, 60000, `the dialog "${title}"`);
    await waitFor(async () => {
      if (!open()) return true;
      execFileSync(path.join(TOOLS, "norvo-e2e-x"), ["keys", String(dialog.id), ...keys]);
      return waitFor(() => !open(), 8000, "").catch(() => false);
    }, 90000, `the dialog "${title}" to take its answer`);
  }
  choosePath(file) {
    return this.answerFileDialog("Restaurar backup do Norvo", ["<ctrl+l>", "<ctrl+a>", file, "<Return>"]);
  }
  // The card's last part (its result or message) is scrolled into sight.
  async shots(name, card) {
    for (const [w, h] of [[1280, 820], [880, 560]]) {
      await this.resize(w, h);
      await waitFor(() => this.js(`done(Math.abs(innerWidth - ${w}) < 40);`), 10000, "the window's new size");
      await this.js(`document.querySelector('section[aria-label="' + arguments[0] + '"]')?.lastElementChild?.scrollIntoView({ block: "end" }); done(true);`, card);
      await sleep(400);
      const fits = await this.js(`const d = document.querySelector('[role=dialog][aria-label="Configurações"]');
        const r = d.getBoundingClientRect(); done(r.right <= innerWidth + 1 && r.bottom <= innerHeight + 1);`);
      assert(fits, `${name} fits at ${w}×${h}`);
      await this.wd.screenshot(path.join(ARTIFACTS, `dados-${name}-${w}x${h}.png`));
    }
    await this.resize(1280, 820);
  }
}

const listFiles = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir).sort() : []);

function setUpData(dataDir) {
  const [boot] = invoke(dataDir, ["db_bootstrap_local"]);
  const spaceId = boot.workspaceId;
  const [, spaceB, calendar, book] = invoke(
    dataDir,
    ["db_rename_workspace", { workspaceId: spaceId, payload: { name: SPACE_A } }],
    ["db_create_workspace", { payload: { name: SPACE_B } }],
    ["db_get_workspace_calendar", { workspaceId: spaceId, defaultTimezoneId: ZONE }],
    ["db_create_notebook", { workspaceId: spaceId, payload: { name: NOTEBOOK } }],
  );
  const paragraph = (text) => [{ id: `blk_${crypto.randomUUID()}`, type: "paragraph", properties: {}, content: [{ type: "text", text }] }];
  const notes = invoke(
    dataDir,
    ["db_create_note", { workspaceId: spaceId, payload: { title: LINKED, notebookId: book.id, blocks: paragraph("Levar o mapa da torre.") } }],
    ["db_create_note", { workspaceId: spaceId, payload: { title: "Personagens: quem é quem?", notebookId: null, blocks: paragraph("Ana, Bia e Caio.") } }],
    ["db_create_note", { workspaceId: spaceB.id, payload: { title: "Ilhas: rotas <secretas>", notebookId: null, blocks: paragraph("Rumo ao norte.") } }],
  );
  // A past Saturday evening, weekly, with a place: it has begun, so it can be recorded.
  const timing = {
    isAllDay: false, timezoneId: ZONE, startLocal: "2026-03-07T19:30:00", endLocal: "2026-03-07T23:00:00",
    startUtc: "2026-03-07T22:30:00Z", endUtc: "2026-03-08T02:00:00Z", startDate: null, endDate: null,
  };
  const [event] = invoke(dataDir, ["db_create_event", {
    workspaceId: spaceId, calendarId: calendar.id,
    fields: { title: EVENT, description: "", location: "Casa da Bia", availability: "BUSY", status: "CONFIRMED", rrule: "FREQ=WEEKLY;BYDAY=SA", timing },
  }]);
  invoke(dataDir, ["db_link_note_event", { workspaceId: spaceId, eventId: event.id, noteId: notes[0].id, relationType: "PREPARATION" }]);
  // Session records are kept for spaces whose calendar an organization with that feature holds.
  execFileSync("sqlite3", [path.join(dataDir, "norvo.db"),
    `INSERT INTO calendar_shares_out (id, workspace_id, target_label, status, created_at, updated_at, organization_features)
     VALUES ('org-share', '${spaceId}', 'Liga dos Mestres', 'ACCEPTED', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z', '["registro-de-sessoes"]');`]);
  invoke(dataDir, ["db_set_session_record", {
    workspaceId: spaceId, eventId: event.id,
    payload: { originalStart: "2026-03-07T19:30:00", outcome: "HELD", sessionDate: "2026-03-07", absences: [{ accountId: null, name: "Caio" }],
      attendance: "ABSENCES", notes: "Chegaram à torre; faltou o mapa.", makeupOf: "", extras: [] },
  }]);
  return { spaceId, spaceB: spaceB.id };
}

async function main() {
  const dataDir = path.join(WORK, "dados-tab");
  const { spaceId } = setUpData(dataDir);
  const program = await openProgram(dataDir, "dados", { TZ: ZONE });
  const ui = new DataUi(program.wd, program.pid);
  await ui.resize(1280, 820);
  const backups = path.join(dataDir, "backups-manuais");
  const files = path.join(WORK, "arquivos-dados");
  fs.mkdirSync(files, { recursive: true });

  await test("with a file where the backups folder goes, the backup card says so", async () => {
    fs.writeFileSync(backups, "no caminho");
    await ui.openDataTab();
    await ui.press("Backup", "Fazer backup agora");
    await ui.waitCard("Backup", "Não foi possível criar a pasta de backups.");
    fs.rmSync(backups);
  });

  let first = null;
  await test("Fazer backup agora twice in one second: Backup salvo with its counts, and a second file with (2)", async () => {
    const shownPath = () => ui.js(`done(document.querySelector('section[aria-label="Backup"] .data-path')?.textContent ?? null);`);
    // Both presses must fall in one second of the clock: start just after one begins.
    for (let attempt = 0; attempt < 5; attempt++) {
      fs.rmSync(backups, { recursive: true, force: true });
      await sleep(1000 - (Date.now() % 1000) + 5);
      await ui.press("Backup", "Fazer backup agora");
      await waitFor(async () => (await shownPath()) !== null && (await shownPath()).startsWith(backups), 20000, "the first backup");
      const one = await shownPath();
      await ui.press("Backup", "Fazer backup agora");
      await waitFor(async () => (await shownPath()) !== one, 20000, "the second backup");
      if (listFiles(backups).length === 2 && (await shownPath()).endsWith(" (2).norvo-backup")) {
        first = one;
        break;
      }
    }
    assert(first, `two backups in one second: ${listFiles(backups)}`);
    const text = await ui.cardText("Backup");
    assert(/Backup salvo\s+3 notas · 1 evento · [0-9,.]+ (KB|MB)/.test(text), `the result box: ${text}`);
    assertEqual(listFiles(backups), [path.basename(first), path.basename(first).replace(".norvo-backup", " (2).norvo-backup")].sort(), "the backups folder");
    await ui.shots("backup", "Backup");
  });

  await test("Salvar em outro local… cancelled keeps the box", async () => {
    const before = await ui.cardText("Backup");
    await ui.press("Backup", "Salvar em outro local…");
    await ui.answerFileDialog("Salvar backup do Norvo", ["<Escape>"]);
    await ui.xpath("//section[@aria-label='Backup']//button[normalize-space()='Fazer backup agora' and not(@disabled)]");
    assertEqual(await ui.cardText("Backup"), before, "the box after a cancelled save");
  });

  await test("Exportar todas as notas: the counts, the renamed titles and the linked event in the front matter", async () => {
    await ui.press("Exportar notas", "Exportar todas as notas");
    await ui.waitCard("Exportar notas", "Notas exportadas");
    const text = await ui.cardText("Exportar notas");
    assert(/2 notas · \d+ cadernos?/.test(text), `counts: ${text}`);
    assert(text.includes("arquivos ficaram com nome diferente do título") || text.includes("1 arquivo ficou com nome diferente do título"), text);
    assert(text.includes(`“Personagens: quem é quem?” →`), `the renamed title: ${text}`);
    const folder = await ui.js(`done(document.querySelector('section[aria-label="Exportar notas"] .data-path').textContent);`);
    const markdown = fs.readdirSync(folder, { recursive: true }).filter((f) => f.endsWith(".md"))
      .map((f) => fs.readFileSync(path.join(folder, f), "utf8")).find((t) => t.includes(`title: "${LINKED}"`) || t.includes(`title: ${LINKED}`));
    assert(markdown, `the linked note among ${fs.readdirSync(folder, { recursive: true })}`);
    for (const line of ["eventos:", `titulo: "${EVENT}"`, "papel: Preparação", "fuso: America/Sao_Paulo", "rrule: FREQ=WEEKLY;BYDAY=SA", "local: Casa da Bia"]) {
      assert(markdown.includes(line), `${line} in the front matter:\n${markdown}`);
    }
    await ui.shots("exportar-notas", "Exportar notas");
  });

  const account = (await ui.command("account_status")).account;
  const gather = async (label) => {
    await ui.js(`window.__progress = []; const seen = window.__progress;
      new MutationObserver(() => { const p = document.querySelector(".data-progress")?.textContent; if (p && seen.at(-1) !== p) seen.push(p); })
        .observe(document.body, { subtree: true, childList: true, characterData: true }); done(true);`);
    await ui.press("Baixar meus dados", "Baixar meus dados");
    await ui.waitCard("Baixar meus dados", "Pronto: ", 60000);
    const text = await ui.cardText("Baixar meus dados");
    const name = /em “(.+)”\./.exec(text)[1];
    const root = path.join(dataDir, "exportacoes", name);
    assert(text.includes("Pronto: 2 espaços, 3 notas e 0 imagens em “"), `${label}: ${text}`);
    const readme = fs.readFileSync(path.join(root, "LEIA-ME.txt"), "utf8").split("\r\n");
    assertEqual(readme[2], `Conta: ${account.displayName} (@${account.username}), ${account.email}`, `${label}: the account's line`);
    const spaces = listFiles(root).filter((f) => f !== "LEIA-ME.txt");
    const holds = spaces.map((s) => [listFiles(path.join(root, s)).includes("calendario.ics"), listFiles(path.join(root, s)).includes("sessoes.csv")]);
    assertEqual(holds.sort(), [[false, false], [true, true]], `${label}: calendar and sessions only where there are some`);
    return ui.js(`done(window.__progress);`);
  };

  await test("Baixar meus dados gathers space by space into one folder with LEIA-ME.txt, calendar and sessions", async () => {
    const progress = await gather("online");
    assertEqual(progress.slice(0, 2), ["Juntando o espaço 1 de 2…", "Juntando o espaço 2 de 2…"], "the progress");
    await ui.shots("meus-dados", "Baixar meus dados");
  });

  await test("with the server unreachable, Baixar meus dados works from the kept account copy", async () => {
    await SERVER.faultClose("/v1/me", 6);
    await gather("offline");
    // The faults left unused are spent here, so later calls reach the server.
    await waitFor(async () => (await SERVER.call("GET", "/me")).status !== 0, 10000, "the server again");
  });

  await ui.command("db_create_note", { workspaceId: spaceId, payload: { title: LATER, notebookId: null, blocks: null } });

  await test("restoring a text file named .norvo-backup, then a backup from a newer program, is refused", async () => {
    const fake = path.join(files, "nao-e-backup.norvo-backup");
    fs.writeFileSync(fake, "só um texto qualquer\n");
    const newer = path.join(files, "do-futuro.norvo-backup");
    fs.copyFileSync(first, newer);
    execFileSync("sqlite3", [newer, "INSERT INTO __local_migrations (version, name, applied_at) VALUES ('9999_futuro', 'futuro', '2030-01-01');"]);
    for (const [file, refusal] of [[fake, "Este arquivo não é um backup do Norvo."],
      [newer, "Este backup foi feito por uma versão mais nova do Norvo. Atualize o Norvo para restaurá-lo."]]) {
      await ui.press("Restaurar", "Restaurar backup…");
      await ui.choosePath(file);
      await ui.waitCard("Restaurar", refusal);
    }
    await ui.shots("restaurar-recusado", "Restaurar");
  });

  await test("a chosen backup deleted before Restaurar keeps the box; a second press asks to choose again", async () => {
    const copy = path.join(files, "copia-apagada.norvo-backup");
    fs.copyFileSync(first, copy);
    await ui.press("Restaurar", "Restaurar backup…");
    await ui.choosePath(copy);
    await ui.xpath(`//*[@role='alertdialog' and @aria-label='Confirmar restauração']//strong[normalize-space()='Restaurar “${path.basename(copy)}”?']`);
    fs.rmSync(copy);
    await ui.press("Restaurar", "Restaurar");
    await ui.waitCard("Restaurar", "Não foi possível restaurar o backup. Seus dados atuais foram mantidos.");
    await ui.press("Restaurar", "Restaurar");
    await ui.waitCard("Restaurar", "Escolha o backup de novo antes de restaurar.");
    assert(await ui.js(`done(!!document.querySelector('[role=alertdialog]'));`), "the box stays");
    await ui.press("Restaurar", "Cancelar");
    const titles = (await ui.command("db_list_notes", { workspaceId: spaceId, notebookId: null, isFavorite: null, isTrashed: false })).map((n) => n.title);
    assert(titles.includes(LATER), `current data kept: ${titles}`);
  });

  await test("the first backup: its counts and date, then Backup restaurado, and the page reloads on it still signed in", async () => {
    await ui.press("Restaurar", "Restaurar backup…");
    await ui.choosePath(first);
    await ui.waitCard("Restaurar", `Restaurar “${path.basename(first)}”?`);
    const text = await ui.cardText("Restaurar");
    assert(/Este backup tem 3 notas, \d+ cadernos? e 1 evento \(salvo em \d\d\/\d\d\/\d{4} às \d\d:\d\d\)\. Todas as notas/.test(text), text);
    await ui.shots("restaurar-confirmar", "Restaurar");
    await ui.js(`window.__beforeRestore = true; done(true);`);
    await ui.press("Restaurar", "Restaurar");
    await ui.waitCard("Restaurar", "Backup restaurado. O estado anterior foi salvo em ");
    assert((await ui.cardText("Restaurar")).includes(`${backups}/Norvo-antes-de-restaurar-`), await ui.cardText("Restaurar"));
    await waitFor(() => ui.js(`done(window.__beforeRestore !== true);`).catch(() => false), 30000, "the page to reload");
    await waitFor(() => ui.js(`done(!!document.querySelector('button[aria-label="Sua conta"]'));`).catch(() => false), 60000, "signed in after the reload");
    assert(!(await ui.js(`done(!!document.querySelector('[role=dialog][aria-label="Entrar no Norvo"]'));`)), "no sign-in dialog");
    const titles = (await ui.command("db_list_notes", { workspaceId: spaceId, notebookId: null, isFavorite: null, isTrashed: false })).map((n) => n.title);
    assert(!titles.includes(LATER) && titles.includes(LINKED), `the restored notes: ${titles}`);
    await ui.waitText(SPACE_A);
    assert(!(await ui.text()).includes(LATER), "the page shows the restored notes");
  });

  await quitProgram(program);
}

runTests(main);
