// The note screens as a new user meets them: long Portuguese names at the
// window sizes people use, a title past its limit, and saves that fail (a
// database held locked by another program, even at close) without losing a
// typed word.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import {
  ARTIFACTS, BIN, INVOKE, WEBDRIVER, WORK, assert, assertEqual, command, openProgram, programEnded, quitProgram, runTests,
  started, test, waitFor,
} from "./harness.mjs";


const SPACE = "Mesa de Quinta-feira dos Aventureiros de Valdoria";
const NOTEBOOK = "Crônicas da Fronteira Setentriã"; // 32 characters
const OTHER_NOTEBOOK = "Personagens, aliados e inimigos jurados";
const TITLE = "Relatório da expedição às Minas de Prata Abandonadas de São Jerônimo do Norte";

function invoke(dataDir, name, args = {}) {
  return JSON.parse(execFileSync(INVOKE, ["--data", dataDir, name, JSON.stringify(args)], { encoding: "utf8" }));
}

const field = (wd) => wd.run(`done(document.querySelector(".note-title-input")?.value ?? null);`);
const saveState = (wd) => wd.run(`done(document.querySelector(".save-state")?.textContent?.trim() ?? null);`);
const row = (wd, title) => wd.find("xpath", `//li[contains(@class,'note-row')][.//span[@class='note-row-title' and normalize-space()=${JSON.stringify(title)}]]`);

async function openNote(wd, title) {
  await wd.click(await row(wd, title));
  await waitFor(async () => (await field(wd)) === title, 30000, `the note ${title} to open`);
  await wd.css(".note-editor .ProseMirror");
}

/** Types at the end of the open note's text. */
async function typeAtEnd(wd, text) {
  await wd.run(`document.querySelector(".note-editor .ProseMirror").editor.commands.focus("end"); done(null);`);
  await wd.type(await wd.css(".note-editor .ProseMirror"), text);
}

async function resize(wd, width, height) {
  await wd.request("POST", `/session/${wd.session}/window/rect`, { width, height });
  await waitFor(() => wd.run(`done(window.innerWidth <= arguments[0] && Math.abs(window.innerWidth - arguments[0]) < 40);`, width), 20000, `a window ${width} wide`);
  await wd.run(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); done(null);`);
}

// Every panel and control that is drawn must fit its panel and the window: nothing cut off at the side.
const OVERFLOWS = `
  const panels = [...document.querySelectorAll(".rail, .note-list-panel, .note-editor-screen, .note-header, .inspector, .editor-toolbar, .version-preview, .modal")];
  const problems = [];
  const W = document.documentElement.clientWidth;
  for (const p of panels) {
    const r = p.getBoundingClientRect();
    if (r.width === 0) continue;
    if (p.scrollWidth > p.clientWidth + 1 && getComputedStyle(p).overflowX !== "auto") problems.push(p.className + " scrolls sideways " + p.scrollWidth + ">" + p.clientWidth);
    if (r.right > W + 1) problems.push(p.className + " ends past the window at " + Math.round(r.right));
  }
  for (const el of document.querySelectorAll(".note-list-panel button, .note-list-panel input, .note-list-panel select, .note-header button, .note-header select, .inspector button, .editor-toolbar button, .save-state")) {
    const r = el.getBoundingClientRect();
    if (r.width === 0) continue;
    const panel = el.closest(".note-list-panel, .note-header, .inspector, .editor-toolbar, .note-editor-screen") ?? document.body;
    const box = panel.getBoundingClientRect();
    if (r.right > Math.min(box.right, W) + 1 || r.left < box.left - 1) problems.push((el.getAttribute("aria-label") || el.title || el.textContent.trim()).slice(0, 40) + " cut at " + Math.round(r.left) + ".." + Math.round(r.right) + " in " + Math.round(box.left) + ".." + Math.round(box.right));
  }
  done(problems);`;

async function main() {
  assert(BIN && WORK && WEBDRIVER, "NORVO_BIN, NORVO_WEBDRIVER and NORVO_E2E_WORK must be set");

  await test("long names at 1280×820 and 880×560: every panel fits the window and keeps its controls", async () => {
    const program = await openProgram(path.join(WORK, "nomes-longos"), "nomes");
    const { wd } = program;
    await wd.click(await wd.find("xpath", "//button[starts-with(@aria-label,'Workspace: ')]"));
    await wd.click(await wd.labelled("Novo espaço", "button"));
    await wd.type(await wd.css("input[placeholder='Ex: Projetos da equipe']"), SPACE);
    await wd.click(await wd.labelled("Criar", "button"));
    await wd.labelled(`Workspace: ${SPACE}`, "button");
    const space = (await command(wd, "db_list_workspaces")).find((w) => w.name === SPACE);
    const [first] = await command(wd, "db_list_notebooks", { workspaceId: space.id });
    await command(wd, "db_rename_notebook", { workspaceId: space.id, notebookId: first.id, payload: { name: NOTEBOOK } });
    await command(wd, "db_create_notebook", { workspaceId: space.id, payload: { name: OTHER_NOTEBOOK } });
    const note = await command(wd, "db_create_note", { workspaceId: space.id, payload: { title: TITLE, notebookId: first.id, blocks: null } });
    await command(wd, "db_create_note", { workspaceId: space.id, payload: { title: "Taverna do Javali Dourado — boatos e dívidas", notebookId: first.id, blocks: null } });
    const table = [
      { id: "blk_t1", type: "table", properties: {}, content: "" },
      { id: "blk_t2", type: "table_row", properties: {}, content: "" },
      { id: "blk_t3", type: "table_cell", properties: {}, content: [{ type: "text", text: "Iolanda" }] },
      { id: "blk_t4", type: "table_cell", properties: {}, content: [{ type: "text", text: "Clériga, nível 5" }] },
    ];
    await command(wd, "db_save_note", {
      workspaceId: space.id,
      noteId: note.id,
      payload: {
        expectedContentRevision: note.contentRevision,
        blocks: [
          { id: "blk_p1", type: "paragraph", properties: {}, content: [{ type: "text", text: "Chegamos às minas ao entardecer; a entrada estava selada com runas anãs." }] },
          { id: "blk_k1", type: "task_item", properties: { checked: false }, content: [{ type: "text", text: "Comprar tochas" }] },
          ...table,
        ],
      },
    });
    // Through another section, so the notebooks and notes are read again.
    await wd.click(await wd.labelled("Favoritos", "button"));

    const problems = [];
    const look = async (name) => {
      await wd.run(`await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); done(null);`);
      await wd.screenshot(path.join(ARTIFACTS, `${name}.png`));
      problems.push(...(await wd.run(OVERFLOWS)).map((p) => `${name}: ${p}`));
    };
    for (const [width, height] of [[1280, 820], [880, 560]]) {
      await resize(wd, width, height);
      // The notebooks overview, then the notebook with its notes, then the note with the inspector open.
      await wd.click(await wd.labelled("Cadernos", "button"));
      await wd.find("xpath", `//span[@class='notebook-name' and text()=${JSON.stringify(NOTEBOOK)}]`);
      await look(`notebooks-${width}x${height}`);
      await wd.click(await wd.find("xpath", `//span[@class='notebook-name' and text()=${JSON.stringify(NOTEBOOK)}]`));
      await openNote(wd, TITLE);
      if (!(await wd.run(`done(!!document.querySelector(".inspector"));`))) await wd.click(await wd.labelled("Painel de Propriedades e Backlinks", "button"));
      await wd.css(".inspector");
      await look(`note-${width}x${height}`);
      await wd.click(await wd.find("xpath", "//button[@role='tab' and normalize-space()='Histórico']"));
      await wd.click(await wd.find("xpath", "//button[starts-with(@aria-label,'Visualizar versão')]"));
      await wd.css(".version-preview");
      await look(`version-${width}x${height}`);
      await wd.click(await wd.labelled("Voltar à versão atual", "button"));
      await wd.click(await wd.find("xpath", "//button[@role='tab' and normalize-space()='Dados']"));
    }

    // At the smallest size: a notebook's actions, the question before trashing one, and the trash.
    await wd.click(await wd.labelled("Cadernos", "button"));
    await wd.click(await wd.labelled(`Ações do caderno ${NOTEBOOK}`, "button"));
    await wd.find("xpath", "//div[contains(@class,'notebook-actions')]//button[normalize-space()='Copiar para outro espaço']");
    await look("notebook-actions-880x560");
    await wd.click(await wd.labelled(`Ações do caderno ${OTHER_NOTEBOOK}`, "button"));
    await wd.click(await wd.find("xpath", "//div[contains(@class,'notebook-actions')]//button[normalize-space()='Mover para a lixeira']"));
    await wd.click(await wd.find("xpath", "//div[contains(@class,'notebook-confirm')]//button[normalize-space()='Mover para a lixeira']"));
    await waitFor(async () => (await command(wd, "db_list_notebooks", { workspaceId: space.id })).length === 1, 20000, "the notebook in the trash");
    await wd.click(await wd.labelled("Lixeira", "button"));
    await wd.click(await wd.find("xpath", "//button[normalize-space()='Esvaziar lixeira']"));
    await wd.find("xpath", "//div[contains(@class,'trash-empty-confirm')]/p[contains(., '(nenhuma nota, 1 caderno e nenhum evento)')]");
    await look("trash-880x560");
    await quitProgram(program);
    assertEqual(problems, [], "panels or controls cut off");
  });

  await test("a 270-character title is held to 255 with a word why; the text typed after it is there after a restart", async () => {
    const dataDir = path.join(WORK, "titulo-longo");
    let program = await openProgram(dataDir, "titulo");
    let { wd } = program;
    const [space] = await command(wd, "db_list_workspaces");
    const [book] = await command(wd, "db_list_notebooks", { workspaceId: space.id });
    const first = await command(wd, "db_create_note", { workspaceId: space.id, payload: { title: "Ponte do Açude", notebookId: book.id, blocks: null } });
    await command(wd, "db_create_note", { workspaceId: space.id, payload: { title: "Mercado de Vila Nova", notebookId: book.id, blocks: null } });
    await wd.click(await wd.labelled("Favoritos", "button"));
    await wd.click(await wd.labelled("Cadernos", "button"));
    await wd.click(await wd.find("xpath", `//span[@class='notebook-name' and text()=${JSON.stringify(book.name)}]`));
    await openNote(wd, "Ponte do Açude");

    const long = "A ponte do açude caiu durante a tempestade e ".repeat(6).slice(0, 270);
    const kept = long.slice(0, 255);
    await wd.run(`document.querySelector(".note-title-input").select(); done(null);`);
    await wd.type(await wd.css(".note-title-input"), long);
    await waitFor(async () => (await field(wd)) === kept, 30000, "the title held to 255 characters");
    await wd.find("xpath", "//p[@id='note-title-limit' and normalize-space()='O título pode ter até 255 caracteres; o que passou disso ficou de fora.']");
    await typeAtEnd(wd, "Baltazar atravessou a nado; Iolanda ficou na margem.");
    await waitFor(async () => (await saveState(wd)) === "Salvo", 30000, "the save to go through");
    await wd.screenshot(path.join(ARTIFACTS, "title-limit.png"));
    assertEqual(await wd.run(OVERFLOWS), [], "panels or controls cut off with the title's limit shown");
    await typeAtEnd(wd, " A correnteza levou a carroça.");
    await quitProgram(program);

    const stored = invoke(dataDir, "db_get_note", { workspaceId: space.id, noteId: first.id });
    assertEqual(stored.title, kept, "stored title");
    assert(JSON.stringify(stored.blocks).includes("Baltazar atravessou a nado; Iolanda ficou na margem. A correnteza levou a carroça."), `stored text: ${JSON.stringify(stored.blocks)}`);

    program = await openProgram(dataDir, "titulo-2");
    ({ wd } = program);
    await wd.click(await wd.labelled("Cadernos", "button"));
    await wd.click(await wd.find("xpath", `//span[@class='notebook-name' and text()=${JSON.stringify(book.name)}]`));
    await wd.click(await row(wd, kept.trim()));
    await waitFor(async () => (await field(wd)) === kept, 30000, "the note with the long title to open");
    const shown = await wd.run(`done(document.querySelector(".note-editor .ProseMirror").textContent);`);
    assert(shown.includes("Baltazar atravessou a nado; Iolanda ficou na margem. A correnteza levou a carroça."), `shown after the restart: ${shown}`);
    await quitProgram(program);
  });

  await test("typing while another program holds the database locked until the save is refused, then closing: every word is there after a restart", async () => {
    const dataDir = path.join(WORK, "banco-travado");
    let program = await openProgram(dataDir, "trava");
    let { wd } = program;
    const [space] = await command(wd, "db_list_workspaces");
    const [book] = await command(wd, "db_list_notebooks", { workspaceId: space.id });
    const note = await command(wd, "db_create_note", { workspaceId: space.id, payload: { title: "Diário de bordo", notebookId: book.id, blocks: null } });
    await wd.click(await wd.labelled("Favoritos", "button"));
    await wd.click(await wd.labelled("Cadernos", "button"));
    await wd.click(await wd.find("xpath", `//span[@class='notebook-name' and text()=${JSON.stringify(book.name)}]`));
    await openNote(wd, "Diário de bordo");
    await typeAtEnd(wd, "Antes da trava.");
    await waitFor(async () => (await saveState(wd)) === "Salvo", 30000, "the first save");

    // Held until the refusal shows: a save on a slow machine can outlast any
    // fixed time the lock would be held for.
    const lock = spawn("sqlite3", [path.join(dataDir, "norvo.db")], { stdio: ["pipe", "pipe", "ignore"] });
    lock.exitPromise = new Promise((resolve) => lock.once("exit", resolve));
    started.push(lock);
    let said = "";
    lock.stdout.on("data", (chunk) => (said += chunk));
    lock.stdin.write("BEGIN EXCLUSIVE;\nSELECT 'travado';\n");
    await waitFor(() => said.includes("travado"), 20000, "the lock to be taken");
    await typeAtEnd(wd, " Durante a trava o dragão acordou e queimou o celeiro.");
    await waitFor(async () => ((await saveState(wd)) ?? "").startsWith("Erro ao salvar"), 60000, "the save the lock refused");
    lock.stdin.end("COMMIT;\n.quit\n");
    await lock.exitPromise;
    await quitProgram(program);

    const stored = invoke(dataDir, "db_get_note", { workspaceId: space.id, noteId: note.id });
    const text = JSON.stringify(stored.blocks);
    assert(text.includes("Antes da trava. Durante a trava o dragão acordou e queimou o celeiro."), `stored after closing: ${text}`);

    program = await openProgram(dataDir, "trava-2");
    ({ wd } = program);
    await wd.click(await wd.labelled("Cadernos", "button"));
    await wd.click(await wd.find("xpath", `//span[@class='notebook-name' and text()=${JSON.stringify(book.name)}]`));
    await openNote(wd, "Diário de bordo");
    const shown = await wd.run(`done(document.querySelector(".note-editor .ProseMirror").textContent);`);
    assert(shown.includes("Durante a trava o dragão acordou e queimou o celeiro."), `shown after the restart: ${shown}`);
    await quitProgram(program);
  });

  await test("closing while another program holds the database: the window stays and says why, closes anyway, and the restart stores every word", async () => {
    const dataDir = path.join(WORK, "fechar-travado");
    let program = await openProgram(dataDir, "fechar");
    let { wd } = program;
    const [space] = await command(wd, "db_list_workspaces");
    const [book] = await command(wd, "db_list_notebooks", { workspaceId: space.id });
    const note = await command(wd, "db_create_note", { workspaceId: space.id, payload: { title: "Diário da travessia", notebookId: book.id, blocks: null } });
    await wd.click(await wd.labelled("Favoritos", "button"));
    await wd.click(await wd.labelled("Cadernos", "button"));
    await wd.click(await wd.find("xpath", `//span[@class='notebook-name' and text()=${JSON.stringify(book.name)}]`));
    await openNote(wd, "Diário da travessia");
    await typeAtEnd(wd, "Antes da trava.");
    await waitFor(async () => (await saveState(wd)) === "Salvo", 30000, "the first save");

    // Held until this test lets go: the program's close finds the database busy.
    const lock = spawn("sqlite3", [path.join(dataDir, "norvo.db")], { stdio: ["pipe", "pipe", "ignore"] });
    lock.exitPromise = new Promise((resolve) => lock.once("exit", resolve));
    started.push(lock);
    let said = "";
    lock.stdout.on("data", (chunk) => (said += chunk));
    lock.stdin.write("BEGIN EXCLUSIVE;\nSELECT 'travado';\n");
    await waitFor(() => said.includes("travado"), 20000, "the lock to be taken");
    const last = " Na hora de fechar, o dragão acordou e o barco virou perto da ilha.";
    await typeAtEnd(wd, last);
    process.kill(program.pid, "SIGTERM");
    await wd.find("xpath", "//div[@role='alertdialog' and @aria-label='Ainda há alterações não gravadas']");
    await wd.find("xpath", "//div[@role='alertdialog']//p[contains(@class,'alert-line') and starts-with(normalize-space(),'Não foi possível gravar:')]", 30000);
    await wd.screenshot(path.join(ARTIFACTS, "close-held.png"));
    assert(!programEnded(program.pid), "the window is still open");
    // The click's answer may never come back: the window it landed in is gone.
    await wd.click(await wd.labelled("Fechar mesmo assim", "button")).catch(() => {});
    await waitFor(() => programEnded(program.pid), 30000, "the program to end");
    lock.stdin.end("COMMIT;\n.quit\n");
    await lock.exitPromise;
    assert(!JSON.stringify(invoke(dataDir, "db_get_note", { workspaceId: space.id, noteId: note.id }).blocks).includes("o barco virou"), "not stored before the restart");

    program = await openProgram(dataDir, "fechar-2");
    ({ wd } = program);
    await wd.find("xpath", "//div[contains(@class,'unsaved-edits-notice')]/span[contains(., 'Diário da travessia')]", 30000);
    await wd.screenshot(path.join(ARTIFACTS, "unsaved-edits-restored.png"));
    await waitFor(
      async () => JSON.stringify((await command(wd, "db_get_note", { workspaceId: space.id, noteId: note.id })).blocks).includes(`Antes da trava.${last}`),
      30000,
      "the kept edit stored",
    );
    await wd.click(await wd.labelled("Cadernos", "button"));
    await wd.click(await wd.find("xpath", `//span[@class='notebook-name' and text()=${JSON.stringify(book.name)}]`));
    await openNote(wd, "Diário da travessia");
    const shown = await wd.run(`done(document.querySelector(".note-editor .ProseMirror").textContent);`);
    assert(shown.includes(`Antes da trava.${last}`), `shown after the restart: ${shown}`);
    await quitProgram(program);
  });
}

await runTests(main);
