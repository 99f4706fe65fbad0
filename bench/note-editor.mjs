// See bench/note-editor. Prints, per step, the median over the rounds for the
// program and for the bare editor, their ratio, and the keystroke figures.
import path from "node:path";

import { BIN, FOLLOW_HELD, WEBDRIVER, WORK, WebDriver, freePort, readLog, start, stopAll, waitFor } from "../tests/e2e/harness.mjs";

const ROUNDS = Number(process.env.ROUNDS || 5);
const PARAGRAPHS = 2000;
const TYPED = "Rolagem de iniciativa: Iolanda 17, Baltazar 12.".padEnd(50, ".");
const BIG = "Diário da Campanha de Inverno";
const SMALL = "Taverna do Javali Dourado";
const SCRATCH = "Rascunho de colagens";

// A campaign log as a group writes it: long paragraphs, names, numbers, a link now and then.
function logParagraph(i) {
  const people = ["Iolanda", "Baltazar", "Conceição", "Joaquim", "Maria das Dores", "Sebastião"];
  const places = ["Floresta de Ébano", "Vila de São Brás", "Cripta dos Reis", "Ponte do Açude", "Mosteiro da Névoa"];
  const who = people[i % people.length];
  const where = places[i % places.length];
  const link = i % 25 === 0 ? ` Ver [[${SMALL}]].` : "";
  return `Sessão ${Math.floor(i / 40) + 1}, cena ${i % 40 + 1}: ${who} chegou à ${where} ao anoitecer, negociou com o guarda por ${(i * 7) % 90 + 10} peças de ouro e ouviu rumores sobre a relíquia perdida; a clériga curou ${(i % 12) + 2} pontos de vida antes de seguirem viagem.${link}`;
}
// A long campaign log: the same scenes, each paragraph 1,500 characters.
function longParagraph(i) {
  let text = "";
  for (let k = 0; text.length < 1500; k++) text += (text ? " " : "") + logParagraph(i + k * 7);
  return text.slice(0, 1500);
}

const hex = (n) => n.toString(16).padStart(32, "0");
// Today's log, and the long one (about 3.2 MB of text).
const CASES = [
  { title: BIG, texts: Array.from({ length: PARAGRAPHS }, (_, i) => logParagraph(i)), paste: process.env.PASTE !== "0" },
  { title: "Diário da Campanha Longa", texts: Array.from({ length: PARAGRAPHS }, (_, i) => longParagraph(i)), paste: false },
];
const blocksOf = (texts, from) =>
  texts.map((text, i) => ({ id: `blk_${hex(from + i + 1)}`, type: "paragraph", properties: {}, content: [{ type: "text", text }] }));

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(s.length * p))];
};

class Page {
  constructor(wd) {
    this.wd = wd;
  }
  js(body, ...args) {
    return this.wd.run(body, ...args);
  }
  async command(name, args = {}) {
    // A long note's answer is held by the program and fetched, as the page does.
    const reply = await this.js(`const reply = await window.webkit.messageHandlers.norvo.postMessage(arguments[0]); ${FOLLOW_HELD}`, { name, args });
    const parsed = JSON.parse(reply);
    if (!parsed.ok) throw new Error(`${name}: ${JSON.stringify(parsed.error)}`);
    return parsed.value;
  }
  async typeInto(selector, text) {
    const el = await this.wd.css(selector);
    await this.js(`
      const view = document.querySelector(arguments[0]).editor.view;
      window.__benchDispatch = [];
      if (!view.__benchWrapped) {
        const dispatch = view.dispatch;
        view.dispatch = function (tr) {
          const t0 = performance.now();
          dispatch.call(this, tr);
          if (tr.docChanged) window.__benchDispatch.push(performance.now() - t0);
        };
        view.__benchWrapped = true;
      }
      document.querySelector(arguments[0]).editor.commands.focus("end");
      window.__benchKeys = [];
      window.__benchListener = () => {
        const t0 = performance.now();
        const channel = new MessageChannel();
        channel.port1.onmessage = () => window.__benchKeys.push(performance.now() - t0);
        channel.port2.postMessage(0);
      };
      window.addEventListener("keydown", window.__benchListener, true);
      done(null);`, selector);
    await this.wd.type(el, text);
    return waitFor(
      () =>
        this.js(`
          if (window.__benchKeys.length < arguments[0]) return done(null);
          window.removeEventListener("keydown", window.__benchListener, true);
          done({ keys: window.__benchKeys, dispatch: window.__benchDispatch });`, text.length),
      30000,
      "every keystroke handled",
    );
  }
}

// Clicks a note row and waits for its title and its paragraphs to be drawn.
const OPEN_ROW = `
  const [title, paragraphs] = arguments;
  const row = [...document.querySelectorAll(".note-row")].find((li) => li.querySelector(".note-row-title")?.textContent === title);
  if (!row) return done({ error: "row not found: " + title });
  const t0 = performance.now();
  row.click();
  for (;;) {
    await new Promise((r) => requestAnimationFrame(r));
    const editor = document.querySelector(".note-editor .ProseMirror");
    const field = document.querySelector(".note-title-input");
    if (field?.value === title && editor && (paragraphs === null || editor.childElementCount === paragraphs)) break;
    if (performance.now() - t0 > 60000) return done({ error: "timed out opening " + title });
  }
  // Laid out, and the frame that drew it painted once the next frame starts.
  void document.querySelector(".note-editor .ProseMirror").lastElementChild.getBoundingClientRect();
  await new Promise((r) => requestAnimationFrame(r));
  done(performance.now() - t0);`;

async function main() {
  const dataDir = path.join(WORK, "bench-notas");
  const port = await freePort();
  start(WEBDRIVER, [`--port=${port}`], { NORVO_DATA_DIR: dataDir }, "webdriver-bench-notes.log");
  const wd = new WebDriver(port);
  await waitFor(() => wd.request("GET", "/status").then((v) => v.ready, () => false), 60000, "WebKitWebDriver");
  await wd.newSession(BIN, ["--automation"]);
  const page = new Page(wd);
  await wd.labelled("Criar nova nota", "button", 90000);

  const [space] = await page.command("db_list_workspaces");
  const [notebook] = await page.command("db_list_notebooks", { workspaceId: space.id });
  for (const [n, c] of CASES.entries()) {
    const created = await page.command("db_create_note", {
      workspaceId: space.id,
      payload: { title: c.title, notebookId: notebook.id, blocks: blocksOf(c.texts, n * 100000) },
    });
    c.id = created.id;
  }
  await page.command("db_create_note", {
    workspaceId: space.id,
    payload: { title: SMALL, notebookId: notebook.id, blocks: [{ id: `blk_${hex(9999)}`, type: "paragraph", properties: {}, content: [{ type: "text", text: "Hidromel e boatos." }] }] },
  });
  await page.command("db_create_note", { workspaceId: space.id, payload: { title: SCRATCH, notebookId: notebook.id, blocks: null } });
  // Through another section, so the list is read again with the new notes.
  await wd.click(await wd.labelled("Favoritos", "button"));
  await wd.click(await wd.labelled("Cadernos", "button"));
  await wd.click(await wd.find("xpath", `//span[@class='notebook-name' and text()='${notebook.name}']`));
  await wd.find("xpath", `//span[@class='note-row-title' and text()='${BIG}']`);
  const first = await page.js(OPEN_ROW, SMALL, 1);
  if (typeof first !== "number") throw new Error(JSON.stringify(first));

  for (const c of CASES) await runCase(page, space, dataDir, c);
}

async function runCase(page, space, dataDir, { title, texts, paste, id }) {
  const bytes = Buffer.byteLength(texts.join(""), "utf8");
  const label = `a note of ${PARAGRAPHS} paragraphs (${(bytes / 1e6).toFixed(1)} MB)`;
  const html = texts.map((t) => `<p>${t}</p>`).join("");
  const norvo = { open: [], leave: [], keys: [], dispatch: [], paste: [] };
  const bare = { open: [], leave: [], keys: [], dispatch: [], paste: [] };
  // Pasting the whole log into an emptied note, through the editor's own paste handling.
  const PASTE = `
    const editor = document.querySelector(arguments[0]).editor;
    editor.commands.clearContent(true);
    void editor.view.dom.getBoundingClientRect();
    await new Promise((r) => requestAnimationFrame(r));
    await new Promise((r) => requestAnimationFrame(r));
    const t0 = performance.now();
    editor.view.pasteHTML(arguments[1]);
    void editor.view.dom.lastElementChild.getBoundingClientRect();
    await new Promise((r) => requestAnimationFrame(r));
    await new Promise((r) => requestAnimationFrame(r));
    done(performance.now() - t0);`;
  for (let round = 0; round < ROUNDS; round++) {
    const opened = await page.js(OPEN_ROW, title, PARAGRAPHS);
    if (typeof opened !== "number") throw new Error(JSON.stringify(opened));
    norvo.open.push(opened);
    const typed = await page.typeInto(".note-editor .ProseMirror", TYPED);
    norvo.keys.push(...typed.keys);
    norvo.dispatch.push(...typed.dispatch);
    const left = await page.js(OPEN_ROW, SMALL, 1);
    if (typeof left !== "number") throw new Error(JSON.stringify(left));
    norvo.leave.push(left);

    if (paste) {
      await page.js(OPEN_ROW, SCRATCH, null);
      norvo.paste.push(await page.js(PASTE, ".note-editor .ProseMirror", html));
      await page.js(OPEN_ROW, SMALL, 1);
    }

    // The bare editor: the program's own editor class with only a document, paragraphs and text.
    const bareOpen = await page.js(`
      const source = document.querySelector(".note-editor .ProseMirror").editor;
      const Editor = source.constructor;
      const extensions = source.extensionManager.extensions.filter((e) => ["doc", "paragraph", "text"].includes(e.name));
      const host = document.createElement("div");
      host.id = "bench-bare";
      host.style.cssText = "position:fixed;inset:40px;overflow:auto;z-index:1000;background:#222;color:#eee;font-size:14px";
      document.body.appendChild(host);
      window.__bare = new Editor({ element: host, extensions, content: { type: "doc", content: [{ type: "paragraph" }] } });
      const doc = { type: "doc", content: arguments[0].map((text) => ({ type: "paragraph", content: [{ type: "text", text }] })) };
      const t0 = performance.now();
      window.__bare.commands.setContent(doc, false);
      void host.querySelector(".ProseMirror").lastElementChild.getBoundingClientRect();
      await new Promise((r) => requestAnimationFrame(r));
      await new Promise((r) => requestAnimationFrame(r));
      done(performance.now() - t0);`, texts);
    bare.open.push(bareOpen);
    const bareTyped = await page.typeInto("#bench-bare .ProseMirror", TYPED);
    if (paste) bare.paste.push(await page.js(PASTE, "#bench-bare .ProseMirror", html));
    bare.keys.push(...bareTyped.keys);
    bare.dispatch.push(...bareTyped.dispatch);
    bare.leave.push(
      await page.js(`
        const t0 = performance.now();
        window.__bare.commands.setContent({ type: "doc", content: [{ type: "paragraph", content: [{ type: "text", text: "Hidromel e boatos." }] }] }, false);
        void window.__bare.view.dom.lastElementChild.getBoundingClientRect();
        await new Promise((r) => requestAnimationFrame(r));
        await new Promise((r) => requestAnimationFrame(r));
        const ms = performance.now() - t0;
        window.__bare.destroy();
        document.getElementById("bench-bare").remove();
        done(ms);`),
    );
  }

  let lastSeen = "";
  // The typing reached the database: every round's characters at the end of the last paragraph.
  const stored = await waitFor(async () => {
    const note = await page.command("db_get_note", { workspaceId: space.id, noteId: id });
    const last = note.blocks[note.blocks.length - 1];
    const text = (last.content ?? []).map((c) => c.text ?? "").join("");
    lastSeen = text.slice(-200);
    return text.endsWith(TYPED.repeat(ROUNDS)) ? note : null;
  }, 30000, "the typed text stored").catch((e) => {
    console.log(readLog(dataDir).split("\n").slice(-30).join("\n"));
    throw new Error(`${e.message}; the last paragraph ends with ${JSON.stringify(lastSeen)}`);
  });
  if (stored.blocks.length !== PARAGRAPHS) throw new Error(`stored ${stored.blocks.length} blocks`);

  const f = (n) => n.toFixed(1);
  const line = (what, a, b) =>
    console.log(`${what} (median of ${ROUNDS}, ms): norvo ${f(median(a))} [${f(Math.min(...a))}..${f(Math.max(...a))}], bare editor ${f(median(b))}; ratio ${(median(a) / median(b)).toFixed(2)}`);
  console.log(`${label}:`);
  line(`opening ${label}`, norvo.open, bare.open);
  console.log(
    `keystroke, from the key to the page idle again (${norvo.keys.length} keys, ms): norvo median ${f(median(norvo.keys))}, p95 ${f(pct(norvo.keys, 0.95))}, max ${f(Math.max(...norvo.keys))}; bare median ${f(median(bare.keys))}, p95 ${f(pct(bare.keys, 0.95))}; ratio of medians ${(median(norvo.keys) / median(bare.keys)).toFixed(2)}`,
  );
  console.log(
    `of which the editor's own handling of the change (ms): norvo median ${f(median(norvo.dispatch))}, p95 ${f(pct(norvo.dispatch, 0.95))}; bare median ${f(median(bare.dispatch))}, p95 ${f(pct(bare.dispatch, 0.95))}`,
  );
  line("leaving it for a short note", norvo.leave, bare.leave);
  if (paste) line(`pasting its ${PARAGRAPHS} paragraphs into an empty note`, norvo.paste, bare.paste);
}

try {
  await main();
} finally {
  await stopAll();
}
