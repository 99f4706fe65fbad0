// A campaign log of 2,000 paragraphs of 1,500 characters (3.2 MB): opened,
// typed into at its end and at its start, selected whole and copied; the
// copy holds the whole note and the typed words are stored.
import path from "node:path";

import { BIN, WEBDRIVER, WORK, assert, assertEqual, command, openProgram, quitProgram, runTests, test, waitFor } from "./harness.mjs";

const TITLE = "Diário da Campanha Longa";
const AT_END = " E assim terminou o inverno em Valdoria.";
const AT_START = "Prólogo: ";
const CONTROL = "\uE009";
const RELEASE = "\uE000";

function paragraph(i) {
  const people = ["Iolanda", "Baltazar", "Conceição", "Joaquim", "Maria das Dores", "Sebastião"];
  const places = ["Floresta de Ébano", "Vila de São Brás", "Cripta dos Reis", "Ponte do Açude", "Mosteiro da Névoa"];
  let text = "";
  for (let k = 0; text.length < 1500; k++) {
    const n = i + k * 7;
    text += `${text ? " " : ""}Sessão ${i + 1}, cena ${k + 1}: ${people[n % 6]} chegou à ${places[n % 5]} e pagou ${(n * 7) % 90 + 10} peças de ouro.`;
  }
  return text.slice(0, 1500);
}
const hex = (n) => n.toString(16).padStart(32, "0");
const texts = Array.from({ length: 2000 }, (_, i) => paragraph(i));
const blocks = texts.map((text, i) => ({ id: `blk_${hex(i + 1)}`, type: "paragraph", properties: {}, content: [{ type: "text", text }] }));

const editorText = (wd) => wd.run(`done(document.querySelector(".note-editor .ProseMirror")?.editor.state.doc.textContent.length ?? null);`);

async function main() {
  assert(BIN && WORK && WEBDRIVER, "NORVO_BIN, NORVO_WEBDRIVER and NORVO_E2E_WORK must be set");

  await test("a 3.2 MB note: typing at its end and start, select all and copy, and the typed words stored", async () => {
    const program = await openProgram(path.join(WORK, "nota-longa"), "longa");
    const { wd } = program;
    const [space] = await command(wd, "db_list_workspaces");
    const [book] = await command(wd, "db_list_notebooks", { workspaceId: space.id });
    const note = await command(wd, "db_create_note", { workspaceId: space.id, payload: { title: TITLE, notebookId: book.id, blocks } });
    await wd.click(await wd.labelled("Favoritos", "button"));
    await wd.click(await wd.labelled("Cadernos", "button"));
    await wd.click(await wd.find("xpath", `//span[@class='notebook-name' and text()=${JSON.stringify(book.name)}]`));
    await wd.click(await wd.find("xpath", `//span[@class='note-row-title' and text()=${JSON.stringify(TITLE)}]`, 60000));
    const whole = texts.reduce((n, t) => n + t.length, 0);
    await waitFor(async () => (await editorText(wd)) === whole, 60000, "the whole note in the editor").catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await wd.run(`const e = document.querySelector(".note-editor .ProseMirror")?.editor; done([e?.state.doc.childCount, e?.state.doc.textContent.length, e?.state.doc.firstChild?.textContent.slice(0, 80)]);`))} of ${whole}`);
    });
    const editor = await wd.css(".note-editor .ProseMirror");

    await wd.run(`document.querySelector(".note-editor .ProseMirror").editor.commands.focus("end"); done(null);`);
    await wd.type(editor, AT_END);
    // The caret goes to the start the way a user takes it there.
    await wd.type(editor, `${CONTROL}\uE011${RELEASE}`); // Ctrl+Home
    await wd.type(editor, AT_START);
    await waitFor(async () => (await editorText(wd)) === whole + AT_END.length + AT_START.length, 30000, "every typed key in the editor").catch(async (e) => {
      const ends = await wd.run(`const d = document.querySelector(".note-editor .ProseMirror").editor.state.doc; done([d.firstChild.textContent.slice(0, 60), d.lastChild.textContent.slice(-60), d.textContent.length]);`);
      throw new Error(`${e.message}: ${JSON.stringify(ends)} of ${whole}`);
    });

    // Select all and copy with the keys; the copy is read as the page hands it over.
    await wd.run(`
      window.__copied = null;
      window.addEventListener("copy", (e) => { window.__copied = e.clipboardData.getData("text/plain"); }, { once: true });
      done(null);`);
    await wd.type(editor, `${CONTROL}a${RELEASE}`);
    await wd.type(editor, `${CONTROL}c${RELEASE}`);
    const copied = await waitFor(
      () => wd.run(`done(window.__copied === null ? null : { length: window.__copied.length, head: window.__copied.slice(0, 80), tail: window.__copied.slice(-80) });`),
      20000,
      "the copy",
    );
    assert(copied.head.startsWith(AT_START + texts[0].slice(0, 40)), `the copy starts with the typed words: ${copied.head}`);
    assert(copied.tail.endsWith(AT_END), `the copy ends with the typed words: ${copied.tail}`);
    // Every paragraph's text is in it (with whatever separates the paragraphs).
    assert(copied.length >= whole + AT_END.length + AT_START.length, `the copy holds the whole note: ${copied.length} of ${whole}`);

    const stored = await waitFor(async () => {
      const got = await command(wd, "db_get_note", { workspaceId: space.id, noteId: note.id });
      const text = (b) => (b.content ?? []).map((c) => c.text ?? "").join("");
      return text(got.blocks[0]).startsWith(AT_START) && text(got.blocks.at(-1)).endsWith(AT_END) ? got : null;
    }, 60000, "the typed words stored");
    assertEqual(stored.blocks.length, 2000, "stored paragraphs");
    await quitProgram(program);
  });
}

await runTests(main);
