// What a person does in the window, driven through WebDriver, checked
// against what the native side stored once the program has ended.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import {
  BIN, INVOKE, KEY, WEBDRIVER, WORK, assert, assertEqual, openProgram, quitProgram, readLog, runTests, test, waitFor,
} from "./harness.mjs";

const ARTIFACTS = path.join(path.dirname(BIN), "test-logs", "e2e");

function invoke(dataDir, name, args = {}) {
  const text = execFileSync(INVOKE, ["--data", dataDir, name, JSON.stringify(args)], { encoding: "utf8" });
  return JSON.parse(text);
}

function storedNotes(dataDir, spaceName) {
  const space = invoke(dataDir, "db_list_workspaces").find((w) => w.name === spaceName);
  assert(space, `space ${spaceName} stored`);
  const notes = invoke(dataDir, "db_list_notes", { workspaceId: space.id, notebookId: null, isFavorite: null, isTrashed: false });
  return { space, notes, get: (id) => invoke(dataDir, "db_get_note", { workspaceId: space.id, noteId: id }) };
}

const spaceButton = (wd) => wd.find("xpath", "//button[starts-with(@aria-label,'Workspace: ')]");
async function openSpace(wd, name) {
  await wd.click(await spaceButton(wd));
  const item = `//button[contains(@class,'space-item')][.//span[@class='space-name' and normalize-space()='${name}']]`;
  await wd.click(await wd.find("xpath", item));
  await wd.labelled(`Workspace: ${name}`, "button");
}

const pageState = (wd) =>
  wd.run(`done({
    scheme: document.documentElement.style.colorScheme,
    appearance: localStorage.getItem("norvo:aparencia"),
    title: document.querySelector(".note-title-input")?.value ?? null,
    links: [...document.querySelectorAll(".ProseMirror [data-note-id]")].map((e) => e.getAttribute("data-note-id")),
  });`);

async function newNote(wd, title) {
  await wd.click(await wd.labelled("Criar nova nota", "button"));
  await waitFor(async () => (await pageState(wd)).title === "Sem Título", 30000, "the new note to open");
  const field = await wd.css(".note-title-input");
  await wd.clear(field);
  await wd.type(field, title);
  await waitFor(async () => (await pageState(wd)).title === title, 30000, "the typed title");
}

async function main() {
  assert(BIN && WORK && WEBDRIVER, "NORVO_BIN, NORVO_WEBDRIVER and NORVO_E2E_WORK must be set");

  await test("a new space, a theme and an edit still pending when the window closes", async () => {
    const program = await openProgram(path.join(WORK, "espacos"), "espacos");
    const { wd } = program;

    await wd.click(await spaceButton(wd));
    await wd.click(await wd.labelled("Novo espaço", "button"));
    await wd.type(await wd.css("input[placeholder='Ex: Projetos da equipe']"), "Mesa de Quinta");
    await wd.click(await wd.labelled("Criar", "button"));
    await wd.labelled("Workspace: Mesa de Quinta", "button");
    await openSpace(wd, "Espaço de Teste");
    await openSpace(wd, "Mesa de Quinta");

    assertEqual((await pageState(wd)).scheme, "dark", "colour scheme of the default theme");
    await wd.screenshot(path.join(ARTIFACTS, "frame-dark.png"));

    await wd.click(await wd.labelled("Configurações & Integrações IA", "button"));
    await wd.click(await wd.find("xpath", "//button[@role='tab' and normalize-space()='Aparência']"));
    const light = "//button[contains(@class,'theme-card')][contains(normalize-space(),'Claro neutro')]";
    await wd.click(await wd.find("xpath", light));
    await waitFor(async () => (await pageState(wd)).scheme === "light", 20000, "the light theme");
    assertEqual(
      await wd.run(`done(document.evaluate(arguments[0], document, null, 9, null).singleNodeValue.getAttribute("aria-pressed"));`, light),
      "true",
      "chosen card pressed",
    );
    assertEqual(JSON.parse((await pageState(wd)).appearance), { themeId: "claro" }, "stored appearance");
    await wd.click(await wd.labelled("Fechar", "button"));
    await waitFor(() => wd.run(`done(!document.querySelector("[role=dialog][aria-label='Configurações']"));`), 20000, "the dialog to close");
    await wd.screenshot(path.join(ARTIFACTS, "frame-light.png"));

    await newNote(wd, "Sessão zero");
    await wd.type(await wd.css(".ProseMirror"), "Rascunho ainda não salvo");
    await quitProgram(program);

    const stored = storedNotes(program.dataDir, "Mesa de Quinta");
    assertEqual(stored.notes.map((n) => n.title), ["Sessão zero"], "notes of the new space");
    const note = stored.get(stored.notes[0].id);
    assertEqual(note.blocks.map((b) => b.content), [[{ type: "text", text: "Rascunho ainda não salvo" }]], "blocks written at close");
    assertEqual(storedNotes(program.dataDir, "Espaço de Teste").notes, [], "nothing written into the other space");
    const log = readLog(program.dataDir);
    assert(!log.includes("Tempo-limite do flush") && !log.includes("Falha ao gravar alterações pendentes"), log);
  });

  await test('headings, bold text, a task and internal links made with "[[" are stored as blocks', async () => {
    const program = await openProgram(path.join(WORK, "blocos"), "blocos");
    const { wd } = program;
    await newNote(wd, "Diário");
    const editor = await wd.css(".ProseMirror");
    const tool = async (label) => wd.click(await wd.labelled(label, "button"));
    // The toolbar is drawn again a frame after the caret moves, and the style
    // button's width follows the caret's block: clicked before that frame,
    // a tool lands where its neighbour then stands.
    const toolbarShows = (label, pressed) =>
      wd.find("xpath", `//div[@role='toolbar']//button[@aria-label='${label}'${pressed === undefined ? "" : ` and @aria-pressed='${pressed}'`}]`);

    await wd.type(editor, "Cena de abertura");
    await wd.click(await wd.find("xpath", "//button[starts-with(@aria-label,'Estilo do texto')]"));
    await wd.click(await wd.find("xpath", "//button[@role='menuitem'][.//span[normalize-space()='Título 1']]"));
    await toolbarShows("Estilo do texto: Título 1");
    await wd.type(editor, KEY.end + KEY.enter + "Um texto ");
    await toolbarShows("Estilo do texto: Texto normal");
    await tool("Negrito (Ctrl+B)");
    await toolbarShows("Negrito (Ctrl+B)", true);
    await wd.type(editor, "forte");
    await tool("Negrito (Ctrl+B)");
    await toolbarShows("Negrito (Ctrl+B)", false);
    await wd.type(editor, " e leve" + KEY.enter);
    await tool("Checklist Interativo");
    await wd.type(editor, "Comprar dados" + KEY.enter + KEY.enter + "Veja ");

    // "[[" offers to create a note that does not exist yet, then offers the note itself.
    const option = (text) => wd.find("xpath", `//*[@role='listbox' and @aria-label='Notas para ligar']/button[@role='option' and normalize-space()='${text}']`);
    await wd.type(editor, "[[Taverna do Corvo");
    await option("+ Criar “Taverna do Corvo”");
    await wd.type(editor, KEY.enter);
    await waitFor(async () => (await pageState(wd)).links.length === 1, 30000, "the link to the created note");
    await wd.type(editor, " e [[tav");
    await option("Taverna do Corvo");
    await wd.type(editor, KEY.enter);
    await waitFor(async () => (await pageState(wd)).links.length === 2, 30000, "the link to the existing note");

    // Clicking a written-out name of a note not yet created creates it, links it and opens it.
    await wd.type(editor, " depois [[Mercado]]");
    await wd.click(await wd.css("[data-pending-link='Mercado']"));
    await waitFor(async () => (await pageState(wd)).title === "Mercado", 30000, "the linked note to open");
    await quitProgram(program);

    const stored = storedNotes(program.dataDir, "Espaço de Teste");
    const byTitle = Object.fromEntries(stored.notes.map((n) => [n.title, n.id]));
    assertEqual(Object.keys(byTitle).sort(), ["Diário", "Mercado", "Taverna do Corvo"], "notes");
    const link = (title) => ({ type: "internal_link", targetNoteId: byTitle[title], targetNoteTitle: title });
    const text = (t, marks) => (marks ? { type: "text", text: t, marks } : { type: "text", text: t });
    assertEqual(
      stored.get(byTitle["Diário"]).blocks.map(({ type, properties, content }) => ({ type, properties, content })),
      [
        { type: "heading", properties: { level: 1 }, content: [text("Cena de abertura")] },
        { type: "paragraph", properties: {}, content: [text("Um texto "), text("forte", [{ type: "bold" }]), text(" e leve")] },
        { type: "task_item", properties: { checked: false }, content: [text("Comprar dados")] },
        {
          type: "paragraph",
          properties: {},
          content: [
            text("Veja "), link("Taverna do Corvo"), text(" e "), link("Taverna do Corvo"), text(" depois "), link("Mercado"),
          ],
        },
      ],
      "stored blocks",
    );
  });
}

await runTests(main);
