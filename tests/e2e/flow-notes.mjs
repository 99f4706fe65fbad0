// End-to-end flows of the note screens, driven as a person would through
// WebDriver. Run by tests/e2e/run; ends with "N passed, N failed".
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import {
  BIN, ELEMENT, WEBDRIVER, WORK, assert, childrenOf, freePort, launchedProgram, PageUi, runTests, sleep, start, test, waitFor,
  WebDriver,
} from "./harness.mjs";

const ENTER = "\uE007";

class Ui extends PageUi {
  async find(using, value, ms = 20000) {
    return waitFor(
      () =>
        this.wd
          .request("POST", `/session/${this.wd.session}/element`, { using, value })
          .then((v) => v[ELEMENT], () => null),
      ms,
      `${using} ${value}`,
    );
  }
  css(selector, ms) {
    return this.find("css selector", selector, ms);
  }
  button(text, ms) {
    return this.find("xpath", `//button[normalize-space()='${text}' or @aria-label='${text}' or @title='${text}']`, ms);
  }
  text(fragment, ms) {
    return this.find("xpath", `//*[contains(text(), '${fragment}')]`, ms);
  }
  async click(id) {
    await this.wd.request("POST", `/session/${this.wd.session}/element/${id}/click`, {});
  }
  async type(id, text) {
    await this.wd.request("POST", `/session/${this.wd.session}/element/${id}/value`, { text });
  }
  async clickButton(text) {
    await this.click(await this.button(text));
  }
  async state() {
    return this.js(`done(document.querySelector(".save-state")?.textContent?.trim() ?? null);`);
  }
  async waitSaved() {
    await waitFor(async () => (await this.state()) === "Salvo", 20000, "the note to be saved");
  }
}

async function openProgram(port) {
  const wd = new WebDriver(port);
  await wd.newSession(BIN, ["--automation"]);
  const ui = new Ui(wd);
  await ui.css("nav.rail", 60000);
  return ui;
}

// The resident memory of the program (not of its web process), in MiB, once
// it is at rest: no answer still being built, served or freed. A list the
// page asked for and no longer shows can still be on its way (two database
// threads take the reads in any order), so the last view's list being shown
// says nothing of the others: at rest is read from the program itself, as
// less than 5% of a core used over a second with its memory within 1 MiB of
// a second before.
async function programRss(driver, settleMs = 3000) {
  await sleep(settleMs);
  // A program just closed may still be on its way out: ask again.
  const read = () => waitFor(async () => {
    try {
      const pid = await launchedProgram(driver);
      const kb = Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
      // utime and stime, in clock ticks (1/100 s), after the command name.
      const fields = fs.readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /, "").split(" ");
      return { pid, kb, ticks: Number(fields[11]) + Number(fields[12]) };
    } catch {
      return null;
    }
  }, 30000, "the program's memory figure");
  let last = await read();
  let still = false;
  for (const end = Date.now() + 180000; Date.now() < end; ) {
    await sleep(1000);
    const next = await read();
    still = next.pid === last.pid && Math.abs(next.kb - last.kb) < 1024 && next.ticks - last.ticks < 5;
    last = next;
    if (still) break;
  }
  assert(still, "the program did not come to rest within 3 minutes");
  return last.kb / 1024;
}

// From the click on Cadernos to the first painted rows of the notebook: the
// time, the count the list showed then and the titles it painted first.
function firstRows(ui, notebookName) {
  return ui.js(`
    const started = performance.now();
    [...document.querySelectorAll("nav.rail button")].find((b) => b.getAttribute("aria-label") === "Cadernos").click();
    await new Promise((r) => setTimeout(r, 0));
    const row = [...document.querySelectorAll(".notebook-name")].find((s) => s.textContent === arguments[0]);
    row.closest("button").click();
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      if (document.querySelectorAll(".note-list > li").length > 0 && document.querySelector(".note-list-count")?.textContent.trim() !== "0") break;
      if (performance.now() - started > 60000) break;
    }
    const ms = Math.round(performance.now() - started);
    done({
      ms,
      count: document.querySelector(".note-list-count").textContent.trim(),
      titles: [...document.querySelectorAll(".note-list > li .note-row-title")].slice(0, 5).map((e) => e.textContent),
    });`, notebookName);
}

// The baseline of the first rows, in the same page on the same machine: the
// top of the same list asked for as the page asks for it and painted as bare
// list items; with `alongside`, while that whole list is being read, as the
// measured figure's was. The median of three.
async function bareFirstRows(ui, filter, alongside = null) {
  const times = [];
  for (let i = 0; i < 3; i++) {
    times.push(await ui.js(`
      const post = (name, args) => window.webkit.messageHandlers.norvo.postMessage({ name, args });
      const whole = arguments[1] ? post("db_list_notes", arguments[1]).then(async (held) => {
        const at = /"fetch":"([^"]+)"/.exec(held);
        if (at) await (await fetch(at[1], { cache: "no-store" })).text();
      }) : null;
      const started = performance.now();
      let reply = await post("db_list_notes_head", { ...arguments[0], limit: 200 });
      const at = /"fetch":"([^"]+)"/.exec(reply);
      if (at) reply = await (await fetch(at[1], { cache: "no-store" })).text();
      const notes = JSON.parse(reply).value.notes;
      const list = document.createElement("ul");
      list.style.cssText = "position:fixed;left:0;top:0;width:320px;height:600px;overflow:hidden;z-index:2147483647;background:#fff";
      for (const n of notes) {
        const row = document.createElement("li");
        row.textContent = n.title;
        list.append(row);
      }
      document.body.append(list);
      await new Promise((r) => requestAnimationFrame(r));
      const ms = performance.now() - started;
      list.remove();
      await whole;
      done(Math.round(ms));`, filter, alongside));
  }
  return times.sort((a, b) => a - b)[1];
}

// The whole list's read, as the page reads it: what the first rows once
// waited for.
function wholeListMs(ui, args) {
  return ui.js(`
    const started = performance.now();
    const held = await window.webkit.messageHandlers.norvo.postMessage({ name: "db_list_notes", args: arguments[0] });
    const at = /"fetch":"([^"]+)"/.exec(held);
    if (at) await (await fetch(at[1], { cache: "no-store" })).text();
    done(Math.round(performance.now() - started));`, args);
}

// With 100,000 notes the whole list's read alone takes seconds: first rows
// that wait for it again come after it, with their paint on top.
function assertFirstRowsBeforeTheWholeList(what, ms, wholeMs) {
  console.log(`# ${what}: ${ms} ms against the whole list's read alone, ${wholeMs} ms`);
  assert(ms < wholeMs, `${what}: the first rows took ${ms} ms, no sooner than the whole list's read alone (${wholeMs} ms)`);
}

// A first paint may take a few times the bare list's (the page draws real
// rows, and a loaded machine stretches both alike) but not the whole list's
// read on top: that is seconds at 100,000 notes.
const FIRST_ROWS_TIMES = 3;
const FIRST_ROWS_SLACK_MS = 500;
function assertFirstRowsPrompt(what, ms, bareMs) {
  const limit = FIRST_ROWS_TIMES * bareMs + FIRST_ROWS_SLACK_MS;
  console.log(`# ${what}: ${ms} ms against the bare list's ${bareMs} ms (limit ${limit} ms)`);
  assert(ms <= limit, `${what}: the first rows took ${ms} ms, past ${FIRST_ROWS_TIMES}x the bare list's ${bareMs} ms + ${FIRST_ROWS_SLACK_MS} ms`);
}

async function firstRowsFromTrash(ui, notebookName) {
  await ui.clickButton("Lixeira");
  await waitFor(async () => (await ui.js(`done(document.querySelector(".note-list-header h2")?.getAttribute("title"))`)) === "Lixeira", 20000, "the trash");
  await sleep(3000);
  return firstRows(ui, notebookName);
}

// From the click on the trash to its first painted rows.
function firstTrashRows(ui) {
  return ui.js(`
    const started = performance.now();
    [...document.querySelectorAll("nav.rail button")].find((b) => b.getAttribute("aria-label") === "Lixeira").click();
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      if (document.querySelector(".note-list-header h2")?.getAttribute("title") === "Lixeira" && document.querySelectorAll(".note-list > li").length > 0 && document.querySelector(".note-list-count")?.textContent.trim() !== "0") break;
      if (performance.now() - started > 60000) break;
    }
    done({
      ms: Math.round(performance.now() - started),
      count: document.querySelector(".note-list-count").textContent.trim(),
      titles: [...document.querySelectorAll(".note-list > li .note-row-title")].slice(0, 5).map((e) => e.textContent),
    });`);
}

// From the trash to the notebook, then at once on the tag of one of its
// first rows: the time from that click to the first painted rows under the
// tag (its count is the tag's, not the notebook's).
async function firstTagRows(ui, notebookName, tag, tagged) {
  await ui.clickButton("Lixeira");
  await waitFor(async () => (await ui.js(`done(document.querySelector(".note-list-header h2")?.getAttribute("title"))`)) === "Lixeira", 20000, "the trash");
  await sleep(3000);
  return ui.js(`
    const [name, tag, tagged] = arguments;
    const until = async (ok) => { const end = performance.now() + 60000; while (!ok() && performance.now() < end) await new Promise((r) => requestAnimationFrame(r)); };
    [...document.querySelectorAll("nav.rail button")].find((b) => b.getAttribute("aria-label") === "Cadernos").click();
    await new Promise((r) => setTimeout(r, 0));
    [...document.querySelectorAll(".notebook-name")].find((s) => s.textContent === name).closest("button").click();
    const chip = () => [...document.querySelectorAll(".note-list > li .note-row-tag")].find((b) => b.textContent === "#" + tag);
    await until(() => chip());
    const wholeIn = document.querySelector(".note-list-count")?.textContent.trim();
    const started = performance.now();
    chip().click();
    await until(() => document.querySelectorAll(".note-list > li").length > 0 && document.querySelector(".note-list-count")?.textContent.trim() === String(tagged));
    done({
      ms: Math.round(performance.now() - started),
      countBefore: wholeIn,
      count: document.querySelector(".note-list-count").textContent.trim(),
      titles: [...document.querySelectorAll(".note-list > li .note-row-title")].slice(0, 5).map((e) => e.textContent),
    });`, notebookName, tag, tagged);
}

// Rows past the first page come only from the whole list: once they show,
// the reads the list asked for are done.
async function wholeListShown(ui) {
  const final = await waitFor(async () => {
    const v = await ui.js(`
      const list = document.querySelector(".note-list");
      list.scrollTop = list.scrollHeight;
      await new Promise((r) => requestAnimationFrame(r));
      await new Promise((r) => setTimeout(r, 50));
      done({ count: document.querySelector(".note-list-count")?.textContent.trim(), rows: list.children.length, titles: [...document.querySelectorAll(".note-list > li .note-row-title")].slice(0, 5).map((e) => e.textContent) });`);
    return v.rows > 200 ? v : null;
  }, 180000, "the list past its first page");
  await ui.js(`document.querySelector(".note-list").scrollTop = 0; done(null);`);
  return final;
}

// The first rows painted were the top of the notebook's list with its whole
// count, and the list that follows them is that list.
async function sameAsTheWholeList(ui, spaceId, notebookId, first) {
  const listed = await ui.command("db_list_notes", { workspaceId: spaceId, notebookId, isFavorite: null, isTrashed: false });
  const top = listed.slice(0, 5).map((n) => n.title || "Sem Título");
  assert(JSON.stringify(first.titles) === JSON.stringify(top), `first rows ${JSON.stringify(first.titles)} against ${JSON.stringify(top)}`);
  assert(first.count === String(listed.length), `count ${first.count} at first paint against ${listed.length}`);
  const final = await wholeListShown(ui);
  assert(final.count === String(listed.length) && JSON.stringify(final.titles) === JSON.stringify(top), `the list after its first rows: ${JSON.stringify(final)}`);
}

function rssKb(pid) {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))?.[1] ?? 0);
  } catch {
    return 0;
  }
}
const underProgram = (pid) => childrenOf(pid).flatMap((c) => [c, ...underProgram(c)]);

// The resident memory of the program's web processes (every process under
// it), in MiB, read once they are at rest as the program's own is.
async function webRss(driver, settleMs = 3000) {
  await sleep(settleMs);
  const program = await launchedProgram(driver);
  const total = () => underProgram(program).reduce((sum, pid) => sum + rssKb(pid), 0);
  let last = total();
  for (const end = Date.now() + 20000; Date.now() < end; ) {
    await sleep(1000);
    const next = total();
    const still = Math.abs(next - last) < 1024;
    last = next;
    if (still) break;
  }
  return last / 1024;
}

// From Favoritos (empty) to the notebook, until its first rows show.
function switchToNotebook(ui, notebookName) {
  return ui.js(`
    const rail = (label) => [...document.querySelectorAll("nav.rail button")].find((b) => b.getAttribute("aria-label") === label);
    const until = async (ok) => { const end = performance.now() + 60000; while (!ok() && performance.now() < end) await new Promise((r) => requestAnimationFrame(r)); };
    rail("Favoritos").click();
    await until(() => document.body.textContent.includes("Nenhuma nota localizada nesta seção."));
    rail("Cadernos").click();
    await new Promise((r) => setTimeout(r, 0));
    await until(() => [...document.querySelectorAll(".notebook-name")].some((s) => s.textContent === arguments[0]));
    [...document.querySelectorAll(".notebook-name")].find((s) => s.textContent === arguments[0]).closest("button").click();
    await until(() => document.querySelectorAll(".note-list > li").length > 0 && document.querySelector(".note-list-count")?.textContent.trim() !== "0");
    done(document.querySelectorAll(".note-list > li").length);`, notebookName);
}

async function closeProgram(ui) {
  await ui.wd.request("DELETE", `/session/${ui.wd.session}`).catch(() => {});
}

async function main() {
  assert(BIN && WORK && WEBDRIVER, "NORVO_BIN, NORVO_WEBDRIVER and NORVO_E2E_WORK must be set");
  const dataDir = path.join(WORK, "notas");
  const port = await freePort();
  const driver = start(WEBDRIVER, [`--port=${port}`], { NORVO_DATA_DIR: dataDir }, "webdriver-notes.log");
  const probe = new WebDriver(port);
  await waitFor(() => probe.request("GET", "/status").then((v) => v.ready, () => false), 60000, "WebKitWebDriver");
  let ui = await openProgram(port);
  const emptyRss = await programRss(driver);
  const emptyWebRss = await webRss(driver, 0);
  const paragraphs = ["Primeiro parágrafo da aventura.", "Segundo parágrafo com goblins.", "Terceiro parágrafo e a taverna."];
  let spaceId = null;
  let noteId = null;

  await test("a notebook and a note typed by hand survive a restart unchanged", async () => {
    await ui.clickButton("Cadernos");
    await ui.clickButton("+ Novo caderno");
    const name = await ui.css("input[placeholder='Nome do caderno...']");
    await ui.type(name, "Campanha de Inverno" + ENTER);
    await ui.click(await ui.find("xpath", "//span[@class='notebook-name' and text()='Campanha de Inverno']"));
    await ui.clickButton("Criar nova nota");
    const title = await ui.css("input[aria-label='Título da nota']");
    await waitFor(async () => (await ui.js(`done(document.querySelector("input[aria-label='Título da nota']").value)`)) === "Sem Título", 20000, "the new note");
    await ui.js(`const i = document.querySelector("input[aria-label='Título da nota']"); i.select(); done(null);`);
    await ui.type(title, "O Covil dos Goblins");
    const body = await ui.css(".ProseMirror");
    await ui.click(body);
    await ui.type(body, paragraphs.join(ENTER));
    await ui.waitSaved();
    const spaces = await ui.command("db_list_workspaces");
    spaceId = spaces[0].id;
    const notes = await ui.command("db_list_notes", { workspaceId: spaceId, notebookId: null, isFavorite: null, isTrashed: false });
    noteId = notes.find((n) => n.title === "O Covil dos Goblins")?.id;
    assert(noteId, `note listed: ${JSON.stringify(notes.map((n) => n.title))}`);

    await closeProgram(ui);
    ui = await openProgram(port);
    await ui.clickButton("Cadernos");
    await ui.click(await ui.find("xpath", "//span[@class='notebook-name' and text()='Campanha de Inverno']"));
    await ui.click(await ui.find("xpath", "//span[@class='note-row-title' and text()='O Covil dos Goblins']"));
    await ui.css(".ProseMirror p");
    const shown = await waitFor(async () => {
      const v = await ui.js(`done({
        title: document.querySelector("input[aria-label='Título da nota']")?.value,
        paragraphs: [...document.querySelectorAll(".ProseMirror > p")].map((p) => p.textContent),
      });`);
      return v.title === "O Covil dos Goblins" ? v : null;
    }, 20000, "the note after the restart");
    assert(JSON.stringify(shown.paragraphs) === JSON.stringify(paragraphs), `paragraphs: ${JSON.stringify(shown.paragraphs)}`);
  });

  await test("a note changed elsewhere while typing shows the conflict, and its copy keeps the typing", async () => {
    const stored = await ui.command("db_get_note", { workspaceId: spaceId, noteId });
    await ui.command("db_save_note", {
      workspaceId: spaceId,
      noteId,
      payload: { expectedContentRevision: stored.contentRevision, title: "Mudado em outro lugar" },
    });
    const body = await ui.css(".ProseMirror");
    await ui.click(body);
    await ui.type(body, " Mais texto.");
    await waitFor(async () => ((await ui.state()) ?? "").includes("Conflito de versão"), 20000, "the conflict state");
    await ui.clickButton("Salvar como cópia");
    await waitFor(
      async () => (await ui.js(`done(document.querySelector("input[aria-label='Título da nota']")?.value)`)) === "O Covil dos Goblins (cópia de conflito)",
      20000,
      "the conflict copy to open",
    );
    const original = await ui.command("db_get_note", { workspaceId: spaceId, noteId });
    assert(original.title === "Mudado em outro lugar", `original untouched: ${original.title}`);
  });

  await test("a Markdown file dropped on the window becomes a note with its tags", async () => {
    await ui.js(`
      const dt = new DataTransfer();
      dt.items.add(new File(["---\\ntitle: Mapa da Cripta\\ntags: [cripta, mapa]\\n---\\nSalas e armadilhas."], "cripta.md", { type: "text/markdown" }));
      window.dispatchEvent(new DragEvent("dragenter", { dataTransfer: dt, bubbles: true }));
      window.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
      done(null);`);
    const imported = await waitFor(async () => {
      const notes = await ui.command("db_list_notes", { workspaceId: spaceId, notebookId: null, isFavorite: null, isTrashed: false });
      return notes.find((n) => n.title === "Mapa da Cripta" && n.tags.length === 2);
    }, 20000, "the imported note");
    assert(JSON.stringify(imported.tags.sort()) === JSON.stringify(["cripta", "mapa"]), `tags ${imported.tags}`);
  });

  await test("a 4000×3000 PNG put into the note is stored as 2560×1920", async () => {
    await ui.click(await ui.find("xpath", "//span[@class='note-row-title' and text()='O Covil dos Goblins (cópia de conflito)']"));
    await ui.css(".ProseMirror");
    await ui.js(`
      const c = document.createElement("canvas"); c.width = 4000; c.height = 3000;
      const g = c.getContext("2d"); g.fillStyle = "#3a6"; g.fillRect(0, 0, 4000, 3000);
      const blob = await new Promise((r) => c.toBlob(r, "image/png"));
      const dt = new DataTransfer();
      dt.items.add(new File([blob], "grande.png", { type: "image/png" }));
      window.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
      done(null);`);
    const copyId = (await ui.command("db_list_notes", { workspaceId: spaceId, notebookId: null, isFavorite: null, isTrashed: false })).find(
      (n) => n.title === "O Covil dos Goblins (cópia de conflito)",
    ).id;
    const file = await waitFor(async () => {
      const error = await ui.js(`done(document.querySelector(".note-image-error")?.textContent || null);`);
      if (error) throw new Error(`picture refused: ${error}`);
      const note = await ui.command("db_get_note", { workspaceId: spaceId, noteId: copyId });
      return note.blocks.find((b) => b.type === "image")?.properties?.file ?? null;
    }, 30000, "the picture saved in the note");
    const asset = await ui.command("db_get_asset", { workspaceId: spaceId, file });
    const size = await ui.js(
      `const bytes = Uint8Array.from(atob(arguments[0]), (ch) => ch.charCodeAt(0));
       const bmp = await createImageBitmap(new Blob([bytes], { type: arguments[1] }));
       done([bmp.width, bmp.height]);`,
      asset.dataBase64,
      asset.mime,
    );
    assert(JSON.stringify(size) === "[2560,1920]" && asset.mime === "image/png", `stored ${asset.mime} ${size}`);
  });

  await test("a trashed note is found in the trash and restored", async () => {
    await ui.clickButton("Mover para Lixeira");
    await ui.clickButton("Lixeira");
    await ui.text("Será apagada para sempre em 30 dias");
    await ui.click(await ui.find("xpath", "//li[contains(@class,'note-row')][.//span[text()='O Covil dos Goblins (cópia de conflito)']]//button[text()='Restaurar']"));
    await waitFor(async () => {
      const notes = await ui.command("db_list_notes", { workspaceId: spaceId, notebookId: null, isFavorite: null, isTrashed: false });
      return notes.some((n) => n.title === "O Covil dos Goblins (cópia de conflito)");
    }, 20000, "the note back out of the trash");
  });

  await test("an old version is restored from the inspector", async () => {
    await ui.clickButton("Cadernos");
    await ui.click(await ui.find("xpath", "//span[@class='notebook-name' and text()='Campanha de Inverno']"));
    await ui.click(await ui.find("xpath", "//span[@class='note-row-title' and text()='Mudado em outro lugar']"));
    await ui.css(".ProseMirror");
    await ui.clickButton("Painel de Propriedades e Backlinks");
    await ui.clickButton("Histórico");
    const history = await ui.command("db_list_note_versions", { workspaceId: spaceId, noteId });
    const oldest = history[history.length - 1];
    await ui.clickButton(`Visualizar versão ${oldest.versionNumber}`);
    await ui.css("[aria-label='Visualização de versão']");
    await ui.clickButton("Restaurar esta versão");
    await waitFor(async () => {
      const note = await ui.command("db_get_note", { workspaceId: spaceId, noteId });
      return note.title === oldest.titleSnapshot && note.currentVersion > history[0].versionNumber;
    }, 20000, "the restored version");
    const after = await ui.command("db_list_note_versions", { workspaceId: spaceId, noteId });
    assert(after[0].changeSummary.startsWith("Restauração da versão"), `newest: ${after[0].changeSummary}`);
  });

  await test("typing [[ offers the notes to link and Enter puts the link in", async () => {
    const body = await ui.css(".ProseMirror");
    await ui.click(body);
    await ui.js(`const ed = document.querySelector(".ProseMirror"); const r = document.createRange(); r.selectNodeContents(ed); r.collapse(false); const s = getSelection(); s.removeAllRanges(); s.addRange(r); done(null);`);
    await ui.type(body, ENTER + "Veja [[Mapa da");
    await ui.find("xpath", "//*[@role='listbox']//button[text()='Mapa da Cripta']");
    await ui.type(body, ENTER);
    await waitFor(async () => {
      const note = await ui.command("db_get_note", { workspaceId: spaceId, noteId });
      return note.blocks.some((b) => Array.isArray(b.content) && b.content.some((c) => c.type === "internal_link" && c.targetNoteTitle === "Mapa da Cripta"));
    }, 20000, "the saved link");
  });

  await test("with 10,000 notes the first rows from Favoritos, from the trash and under a tag paint within 3x the bare list's paint + 500 ms", async () => {
    const notebooks = await ui.command("db_list_notebooks", { workspaceId: spaceId });
    const notebookId = notebooks[0].id;
    // A thousand at a time: all in one script outlasts its time limit on a
    // loaded machine.
    for (let from = 0; from < 10000; from += 1000) {
      const made = await ui.js(
        `const [ws, nb, from] = arguments;
         const post = (name, args) => window.webkit.messageHandlers.norvo.postMessage({ name, args });
         for (let i = from; i < from + 1000; i += 50) {
           await Promise.all(Array.from({ length: 50 }, (_, k) =>
             post("db_create_note", { workspaceId: ws, payload: { title: "Nota " + (i + k), notebookId: nb, blocks: null } })));
         }
         done(true);`,
        spaceId,
        notebookId,
        from,
      );
      assert(made === true, `notes ${from} to ${from + 999} created`);
    }
    const firstPaint = () => firstRows(ui, notebooks[0].name);
    await ui.clickButton("Favoritos");
    await ui.text("Nenhuma nota localizada nesta seção.");
    const { ms } = await firstPaint();
    console.log(`# note list with 10,000 notes, from Favoritos while its own whole list is still being read: ${ms} ms from the click to the first painted rows`);
    // Once the previous section's list has come, the click reads the rows again.
    await ui.clickButton("Favoritos");
    await ui.text("Nenhuma nota localizada nesta seção.");
    await sleep(3000);
    const settled = await firstPaint();
    console.log(`# the same after the previous section's list has arrived: ${settled.ms} ms`);
    // The trash holds a list of its own: nothing of the notebook's is in hand.
    const fromTrash = await firstRowsFromTrash(ui, notebooks[0].name);
    console.log(`# note list with 10,000 notes, arriving from the trash: ${fromTrash.ms} ms from the click to the first painted rows`);
    await sameAsTheWholeList(ui, spaceId, notebooks[0].id, fromTrash);
    const command = await ui.js(`
      const started = performance.now();
      const held = await window.webkit.messageHandlers.norvo.postMessage({ name: "db_list_notes", args: { workspaceId: arguments[0], notebookId: null, isFavorite: null, isTrashed: false } });
      const at = /"fetch":"([^"]+)"/.exec(held);
      const reply = at ? await (await fetch(at[1], { cache: "no-store" })).text() : held;
      done({ ms: Math.round(performance.now() - started), bytes: reply.length });`, spaceId);
    console.log(`# of which the native listing alone: ${command.ms} ms for ${command.bytes} bytes`);
    const head = await ui.js(`
      const started = performance.now();
      const reply = await window.webkit.messageHandlers.norvo.postMessage({ name: "db_list_notes_head", args: { workspaceId: arguments[0], notebookId: arguments[1], isFavorite: null, isTrashed: false, limit: 200 } });
      done({ ms: Math.round(performance.now() - started), bytes: reply.length });`, spaceId, notebooks[0].id);
    console.log(`# the top of the notebook's list alone: ${head.ms} ms for ${head.bytes} bytes`);
    const scroll = await ui.js(`
      const list = document.querySelector(".note-list");
      const started = performance.now();
      for (let i = 0; i < 20; i++) { list.scrollTop += 2000; await new Promise((r) => requestAnimationFrame(r)); }
      done({ ms: Math.round(performance.now() - started), rows: list.children.length });`);
    console.log(`# scrolling 20 steps: ${scroll.ms} ms, ${scroll.rows} rows rendered`);
    const inNotebook = { workspaceId: spaceId, notebookId, isFavorite: null, isTrashed: false };
    const wholeList = { workspaceId: spaceId, notebookId: null, isFavorite: null, isTrashed: false };
    const bareNotebook = await bareFirstRows(ui, inNotebook);
    // The bare list read beside the whole list can come out the faster of
    // the two on a busy machine: the slower one is the baseline.
    const bareBeside = Math.max(bareNotebook, await bareFirstRows(ui, inNotebook, wholeList));
    assertFirstRowsPrompt("10,000 notes, from Favoritos while its whole list is still being read", ms, bareBeside);
    assertFirstRowsPrompt("10,000 notes, from Favoritos once its list has come", settled.ms, bareNotebook);
    assertFirstRowsPrompt("10,000 notes, from the trash", fromTrash.ms, bareNotebook);

    // Under a tag: 30 notes spread through the notebook carry it (saving
    // them puts them at its top, so a row of the first ones shows it).
    const all = await ui.command("db_list_notes", { workspaceId: spaceId, notebookId, isFavorite: null, isTrashed: false });
    const chosen = all.filter((_, i) => i % 300 === 150).slice(0, 30);
    for (const n of chosen) {
      await ui.command("db_save_note", { workspaceId: spaceId, noteId: n.id, payload: { expectedContentRevision: n.contentRevision, title: null, blocks: null, properties: null, tags: ["Mesa"], checkpointIntent: null } });
    }
    const underTag = await firstTagRows(ui, notebooks[0].name, "Mesa", chosen.length);
    console.log(`# note list with 10,000 notes, a tag chosen while its notebook's whole list is still on its way: ${underTag.ms} ms from the click to the first painted rows (the notebook showed ${underTag.countBefore})`);
    const tagged = (await ui.command("db_list_notes", { workspaceId: spaceId, notebookId, isFavorite: null, isTrashed: false })).filter((n) => n.tags.includes("Mesa"));
    assert(underTag.count === String(tagged.length) && JSON.stringify(underTag.titles) === JSON.stringify(tagged.slice(0, 5).map((n) => n.title)), `the first rows under the tag: ${JSON.stringify(underTag)}`);
    const taggedTop = { workspaceId: spaceId, notebookId, isFavorite: null, isTrashed: false, tag: "Mesa" };
    const bareTag = Math.max(await bareFirstRows(ui, taggedTop), await bareFirstRows(ui, taggedTop, { workspaceId: spaceId, notebookId: null, isFavorite: null, isTrashed: false }));
    assertFirstRowsPrompt("10,000 notes, a tag chosen while the notebook's whole list is on its way", underTag.ms, bareTag);
  });

  await test("with 10,000 notes the program's memory stays flat over 40 list switches and at rest", async () => {
    const notebooks = await ui.command("db_list_notebooks", { workspaceId: spaceId });
    // Back and forth between Favoritos (empty) and the notebook's 10,000
    // notes: what the program keeps after one switch and after forty.
    const switchOnce = () => switchToNotebook(ui, notebooks[0].name);
    await switchOnce();
    const afterOne = await programRss(driver);
    for (let i = 1; i < 40; i++) await switchOnce();
    const afterForty = await programRss(driver);
    console.log(`# program RSS: empty profile ${emptyRss.toFixed(0)} MiB; after one switch Favoritos/Cadernos ${afterOne.toFixed(0)} MiB, after 40 ${afterForty.toFixed(0)} MiB (${(afterForty / afterOne).toFixed(2)}x)`);
    assert(afterForty <= afterOne * 1.2, `the program's memory grew over 40 switches: ${afterOne.toFixed(0)} -> ${afterForty.toFixed(0)} MiB`);

    await closeProgram(ui);
    ui = await openProgram(port);
    const idle = await programRss(driver, 5000);
    console.log(`# program RSS at rest with 10,000 notes: ${idle.toFixed(0)} MiB (${(idle / emptyRss).toFixed(2)}x the empty profile)`);
    const listed = await ui.command("db_list_notes", { workspaceId: spaceId, notebookId: notebooks[0].id, isFavorite: null, isTrashed: false });
    assert(listed.length >= 10000, `the notes are all still there: ${listed.length}`);
    // The first list's answer is freed and the heap given back once it has
    // reached the page.
    const afterList = await programRss(driver);
    console.log(`# program RSS at rest after the first list: ${afterList.toFixed(0)} MiB (${(afterList / emptyRss).toFixed(2)}x the empty profile)`);
    assert(idle <= emptyRss * 1.2 && afterList <= emptyRss * 1.2, `the program keeps more than 1.2x the empty profile at rest: ${idle.toFixed(0)} / ${afterList.toFixed(0)} MiB against ${emptyRss.toFixed(0)}`);
  });

  await test("with 100,000 notes the first rows from the trash paint within 3x the bare list's paint + 500 ms and sooner than the whole list's read alone, and the program keeps at most 1.2x the empty profile's memory", async () => {
    const notebooks = await ui.command("db_list_notebooks", { workspaceId: spaceId });
    // The 10,000 notes nine times more, written straight into the closed
    // program's file: through the commands it would take minutes.
    await closeProgram(ui);
    const uuid = `lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' || substr(lower(hex(randomblob(2))), 2) || '-' || substr('89ab', 1 + abs(random()) % 4, 1) || substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6)))`;
    const copies = Array.from({ length: 9 }, (_, k) => `
      CREATE TEMP TABLE copy AS SELECT * FROM base;
      UPDATE copy SET id = ${uuid}, title = title || ' (${k + 1})';
      INSERT INTO notes SELECT * FROM copy;
      DROP TABLE copy;`).join("");
    execFileSync("sqlite3", [path.join(dataDir, "norvo.db"), `BEGIN; CREATE TEMP TABLE base AS SELECT * FROM notes WHERE title GLOB 'Nota [0-9]*'; ${copies} COMMIT;`]);
    ui = await openProgram(port);
    const idle = await programRss(driver, 5000);
    const fromTrash = await firstRowsFromTrash(ui, notebooks[0].name);
    console.log(`# note list with 100,000 notes, arriving from the trash: ${fromTrash.ms} ms from the click to the first painted rows`);
    await sleep(5000);
    const afterList = await programRss(driver);
    const webAfterList = await webRss(driver);
    assert(Number(fromTrash.count) >= 100000, `the notebook's count: ${fromTrash.count}`);
    for (let i = 0; i < 40; i++) await switchToNotebook(ui, notebooks[0].name);
    // The lists the switches asked for are read one after another: the last
    // view's whole list shown, none is still on its way.
    await wholeListShown(ui);
    if (process.env.NORVO_RSS_TRACE) {
      const pid = await launchedProgram(driver);
      const trace = [];
      for (let i = 0; i < 30; i++) {
        const web = Math.round(underProgram(pid).reduce((sum, c) => sum + rssKb(c), 0) / 1024);
        trace.push(`${Math.round(rssKb(pid) / 1024)}/${web}`);
        await sleep(1000);
      }
      console.log(`# RSS trace after 40 switches (program/web processes, MiB, 1 s apart): ${trace.join(" ")}`);
    }
    const afterForty = await programRss(driver, 5000);
    const webAfterForty = await webRss(driver);
    const webRatio = (mib) => `${mib.toFixed(0)} MiB (${(mib / emptyWebRss).toFixed(2)}x)`;
    console.log(`# web processes' RSS with 100,000 notes against the empty profile's ${emptyWebRss.toFixed(0)} MiB: after the first list ${webRatio(webAfterList)}, after 40 switches ${webRatio(webAfterForty)}`);
    const ratio = (mib) => `${mib.toFixed(0)} MiB (${(mib / emptyRss).toFixed(2)}x)`;
    console.log(`# program RSS with 100,000 notes against the empty profile's ${emptyRss.toFixed(0)} MiB: at rest ${ratio(idle)}, after the first list ${ratio(afterList)}, after 40 switches ${ratio(afterForty)}`);

    // The flow's own reads of the whole list parse its 40 MB in the page and
    // bring its rows through the driver, as the page itself never does: only
    // once the memory is read.
    await sameAsTheWholeList(ui, spaceId, notebooks[0].id, fromTrash);
    const bare = await bareFirstRows(ui, { workspaceId: spaceId, notebookId: notebooks[0].id, isFavorite: null, isTrashed: false });
    const whole = await wholeListMs(ui, { workspaceId: spaceId, notebookId: null, isFavorite: null, isTrashed: false });
    assertFirstRowsPrompt("100,000 notes, from the trash", fromTrash.ms, bare);
    assertFirstRowsBeforeTheWholeList("100,000 notes, from the trash", fromTrash.ms, whole);
    for (const [when, mib] of [["at rest", idle], ["after the first list", afterList], ["after 40 switches", afterForty]]) {
      assert(mib <= emptyRss * 1.2, `with 100,000 notes the program keeps more than 1.2x the empty profile ${when}: ${mib.toFixed(0)} MiB against ${emptyRss.toFixed(0)}`);
    }
  });

  await test("the trash paints its first rows within 3x the bare list's paint + 500 ms (at 100,000 also sooner than its whole list's read alone), without the notes trashed with their notebook, at 10,000 and 100,000", async () => {
    const notebooks = await ui.command("db_list_notebooks", { workspaceId: spaceId });
    // Copies of the 10,000 notes go to the trash straight into the closed
    // program's file: half of them with a notebook trashed at the same
    // moment (shown under that notebook, not in the trash's list), half on
    // their own.
    const uuid = `lower(hex(randomblob(4))) || '-' || lower(hex(randomblob(2))) || '-4' || substr(lower(hex(randomblob(2))), 2) || '-' || substr('89ab', 1 + abs(random()) % 4, 1) || substr(lower(hex(randomblob(2))), 2) || '-' || lower(hex(randomblob(6)))`;
    const gone = "2026-12-01T00:00:00.000Z";
    const trashCopies = (from, to) => Array.from({ length: to - from }, (_, j) => `
      CREATE TEMP TABLE copy AS SELECT * FROM base;
      UPDATE copy SET id = ${uuid}, title = 'Lixo ' || title || ' (${from + j + 1})', is_trashed = 1, is_favorite = 0,
        trashed_at = CASE WHEN rowid % 2 = 0 THEN '${gone}' ELSE '2026-12-02T00:00:00.000Z' END,
        notebook_id = CASE WHEN rowid % 2 = 0 THEN (SELECT id FROM gone_nb) ELSE notebook_id END;
      INSERT INTO notes SELECT * FROM copy;
      DROP TABLE copy;`).join("");
    const batch = (from, to, first) => `BEGIN;
      CREATE TEMP TABLE base AS SELECT * FROM notes WHERE title GLOB 'Nota [0-9]*' AND is_trashed = 0 LIMIT 10000;
      ${first ? `CREATE TEMP TABLE nbc AS SELECT * FROM notebooks WHERE id = '${notebooks[0].id}';
      UPDATE nbc SET id = ${uuid}, name = 'Caderno descartado', is_trashed = 1, trashed_at = '${gone}';
      INSERT INTO notebooks SELECT * FROM nbc;` : ""}
      CREATE TEMP TABLE gone_nb AS SELECT id FROM notebooks WHERE name = 'Caderno descartado';
      ${trashCopies(from, to)} COMMIT;`;
    const measure = async (label) => {
      // From a section whose list is in hand.
      await ui.clickButton("Favoritos");
      await ui.text("Nenhuma nota localizada nesta seção.");
      await sleep(3000);
      const first = await firstTrashRows(ui);
      console.log(`# the trash with ${label} trashed notes: ${first.ms} ms from the click to the first painted rows (${first.count} shown)`);
      // The rows that follow are the trash's whole list, and its first
      // rows were its top.
      const trashedNotebooks = await ui.command("db_list_trashed_notebooks", { workspaceId: spaceId });
      const inTrash = await ui.command("db_list_notes", { workspaceId: spaceId, notebookId: null, isFavorite: null, isTrashed: true });
      const listed = inTrash.filter((n) => !trashedNotebooks.some((b) => b.id === n.notebookId && b.trashedAt === n.trashedAt));
      assert(listed.length < inTrash.length, "notes trashed with their notebook are there to hide");
      const final = await wholeListShown(ui);
      const top = JSON.stringify(listed.slice(0, 5).map((n) => n.title));
      assert(first.count === String(listed.length) && JSON.stringify(first.titles) === top, `the trash's first rows ${JSON.stringify(first)} against ${listed.length} ${top}`);
      assert(final.count === first.count && JSON.stringify(final.titles) === top, `the trash after its first rows: ${JSON.stringify(final)}`);
      const bare = await bareFirstRows(ui, { workspaceId: spaceId, notebookId: null, isFavorite: null, isTrashed: true, hideTrashedWithNotebook: true });
      assertFirstRowsPrompt(`the trash with ${label} trashed notes`, first.ms, bare);
      if (label === "100,000") {
        const whole = await wholeListMs(ui, { workspaceId: spaceId, notebookId: null, isFavorite: null, isTrashed: true });
        assertFirstRowsBeforeTheWholeList(`the trash with ${label} trashed notes`, first.ms, whole);
      }
    };
    await closeProgram(ui);
    execFileSync("sqlite3", [path.join(dataDir, "norvo.db"), batch(0, 1, true)]);
    ui = await openProgram(port);
    await sleep(5000);
    await measure("10,000");
    await closeProgram(ui);
    execFileSync("sqlite3", [path.join(dataDir, "norvo.db"), batch(1, 10, false)]);
    ui = await openProgram(port);
    await sleep(5000);
    await measure("100,000");
  });

  await closeProgram(ui);
}

await runTests(main);
