// The window following, live, what sync brings from another computer: two
// computers of one account syncing a space (sync set up through the
// commands, not its screens). An open, unedited note takes the other's
// change in its editor; while typing, the change leaves the editor alone and
// nothing typed is lost; the other's new notebook and event appear; a change
// shows soon after the window gains focus. Screenshots at 1280×820 and 880×560.
// Run by tests/e2e/run.
import path from "node:path";

import {
  ARTIFACTS, PageUi, TEST_PASSWORD, WORK, assert, invoke, openProgram, privateBus, quitProgram, runTests, signInThroughDialog, sleep, test,
  waitFor,
} from "./harness.mjs";

const ZONE = "America/Sao_Paulo";
const SPACE = "Crônicas de Aurélia: a Torre do Açude";
const NOTEBOOK = "Atas: Primeiro Ano";
const NOTE = "Sessão 12: o Açude e a Torre";
const NEW_NOTEBOOK = "Mapas: Ilhas do Sul — rotas";
const EVENT = "Sessão 13: o Farol de Aurélia";

const paragraph = (text) => [{ id: `blk_${crypto.randomUUID()}`, type: "paragraph", properties: {}, content: [{ type: "text", text }] }];

class SyncUi extends PageUi {
  text() {
    return this.js(`done(document.body.innerText);`);
  }
  editorText() {
    return this.js(`done(document.querySelector(".ProseMirror")?.textContent ?? null);`);
  }
  async waitFor(check, what, ms = 60000) {
    return waitFor(check, ms, what).catch(async (e) => {
      throw new Error(`${e.message}\n${(await this.text()).slice(0, 2000)}`);
    });
  }
  // Keeps a record of the native events the page receives, by name and payload.
  recordEvents() {
    return this.js(`if (!window.__seen) { window.__seen = []; const deliver = window.__norvoEmit;
      window.__norvoEmit = (name, payload, target) => { window.__seen.push({ name, payload }); deliver(name, payload, target); }; }
      done(true);`);
  }
  appliedFor(noteId) {
    return this.js(`done((window.__seen || []).some((e) => e.name === "sync://applied" && (e.payload || "").includes(arguments[0])));`, noteId);
  }
  async openSpace(id) {
    await this.js(`localStorage.setItem("norvo.lastWorkspaceId", arguments[0]); location.reload(); done(true);`, id).catch(() => {});
    await this.waitFor(() => this.js(`done(!!document.querySelector('button[aria-label="Sua conta"]') && !!document.querySelector('button[aria-label="Criar nova nota"]'));`).catch(() => false), "the page again");
  }
  async shots(name) {
    for (const [w, h] of [[1280, 820], [880, 560]]) {
      await this.resize(w, h);
      await waitFor(() => this.js(`done(Math.abs(innerWidth - ${w}) < 40);`), 10000, "the window's new size");
      await sleep(400);
      await this.wd.screenshot(path.join(ARTIFACTS, `sincronia-${name}-${w}x${h}.png`));
    }
    await this.resize(1280, 820);
  }
}

async function main() {
  const first = await openProgram(path.join(WORK, "sincronia-a"), "a", { TZ: ZONE });
  const a = new SyncUi(first.wd);
  await a.resize(1280, 820);
  const { account } = await a.command("account_status");

  // Sync on, and a space of its own linked, on the first computer.
  const setup = await a.command("sync_begin_setup");
  const key = setup.recoveryKey;
  await a.command("sync_finish_setup", { answers: setup.ask.map((p) => key.slice((p - 1) * 5, (p - 1) * 5 + 4)) });
  const space = await a.command("db_create_workspace", { payload: { name: SPACE } });
  const book = await a.command("db_create_notebook", { workspaceId: space.id, payload: { name: NOTEBOOK } });
  const note = await a.command("db_create_note", { workspaceId: space.id, payload: { title: NOTE, notebookId: book.id, blocks: paragraph("Texto escrito no primeiro computador.") } });
  await a.command("sync_link_workspace", { workspaceId: space.id });
  await a.openSpace(space.id);

  // The second computer: the same account, the key from the recovery key, the space brought over.
  const secondDir = path.join(WORK, "sincronia-b");
  invoke(secondDir, ["db_bootstrap_local"], ["profile_complete_welcome", { payload: { displayName: "Segundo" } }]);
  const bus = await privateBus("dbus-sincronia");
  const second = await openProgram(secondDir, "b", { TZ: ZONE, NORVO_E2E_SIGNED_OUT: "1", DBUS_SESSION_BUS_ADDRESS: bus.address });
  const b = new SyncUi(second.wd);
  await signInThroughDialog(second.wd, account.username, TEST_PASSWORD);
  await b.command("sync_restore_with_recovery", { recoveryKey: key });
  await b.command("sync_bring_workspace", { workspaceId: space.id });

  const change = async (blocks) => {
    const stored = await b.command("db_get_note", { workspaceId: space.id, noteId: note.id });
    await b.command("db_save_note", { workspaceId: space.id, noteId: note.id, payload: { expectedContentRevision: stored.contentRevision, blocks } });
    await b.command("sync_kick");
  };

  await test("a note open and unedited shows the other computer's change in its editor", async () => {
    await a.wd.click(await a.button("Cadernos"));
    await a.wd.click(await a.xpath(`//span[@class='notebook-name' and text()='${NOTEBOOK}']`));
    await a.wd.click(await a.xpath(`//span[@class='note-row-title' and text()='${NOTE}']`));
    await a.waitFor(async () => (await a.editorText()) === "Texto escrito no primeiro computador.", "the note open");
    await change(paragraph("Mudado no segundo computador: a torre caiu."));
    await a.waitFor(async () => {
      await a.command("sync_kick");
      return (await a.editorText()) === "Mudado no segundo computador: a torre caiu.";
    }, "the change in the editor");
    await a.shots("nota-mudada");
  });

  await test("while typing, a change from the other computer leaves the editor alone and nothing typed is lost", async () => {
    await a.recordEvents();
    await change(paragraph("Outra mudança do segundo computador."));
    const body = await a.wd.css(".ProseMirror");
    await a.wd.click(body);
    await a.js(`const ed = document.querySelector(".ProseMirror"); const r = document.createRange(); r.selectNodeContents(ed); r.collapse(false);
      const s = getSelection(); s.removeAllRanges(); s.addRange(r); done(null);`);
    // Typing faster than the save waits, until the other's change has arrived.
    let typed = "";
    for (let i = 0; i < 200 && !(await a.appliedFor(note.id)); i++) {
      const word = ` palavra${i}`;
      await a.wd.type(body, word);
      typed += word;
      if (i % 5 === 0) await a.command("sync_kick");
      await sleep(150);
    }
    assert(await a.appliedFor(note.id), "the change arrived while typing");
    const shown = await a.editorText();
    assert(shown.endsWith(typed) && shown.startsWith("Mudado no segundo computador: a torre caiu."), `the editor left alone: ${shown}`);
    // The typing is saved, or, the note having moved on meanwhile, offered as a copy: either way it is kept.
    const saveState = () => a.js(`done(document.querySelector(".save-state")?.textContent?.trim() ?? "")`);
    const settled = await a.waitFor(async () => {
      const st = await saveState();
      return st === "Salvo" || st.includes("Conflito de versão") ? st : null;
    }, "the save to settle");
    await a.shots("digitando");
    if (settled !== "Salvo") await a.wd.click(await a.button("Salvar como cópia"));
    await a.waitFor(async () => {
      const listed = await a.command("db_list_notes", { workspaceId: space.id, notebookId: null, isFavorite: null, isTrashed: false });
      for (const n of listed) {
        const full = await a.command("db_get_note", { workspaceId: space.id, noteId: n.id });
        if (JSON.stringify(full.blocks).includes(typed.trim())) return true;
      }
      return false;
    }, "a stored note with everything typed");
  });

  await test("the other computer's new notebook and event appear in the list and the calendar", async () => {
    await a.wd.click(await a.button("Cadernos"));
    await a.waitFor(() => a.js(`done(document.querySelectorAll(".notebook-name").length > 0)`), "the notebooks");
    await b.command("db_create_notebook", { workspaceId: space.id, payload: { name: NEW_NOTEBOOK } });
    const calendar = await b.command("db_get_workspace_calendar", { workspaceId: space.id, defaultTimezoneId: ZONE });
    const today = new Date(Date.now() - 3 * 3600_000).toISOString().slice(0, 10);
    await b.command("db_create_event", {
      workspaceId: space.id, calendarId: calendar.id,
      fields: { title: EVENT, description: "", location: "Farol", availability: "BUSY", status: "CONFIRMED", rrule: null,
        timing: { isAllDay: true, timezoneId: ZONE, startLocal: null, endLocal: null, startUtc: null, endUtc: null, startDate: today, endDate: today } },
    });
    await b.command("sync_kick");
    await a.waitFor(async () => {
      await a.command("sync_kick");
      return a.js(`done([...document.querySelectorAll(".notebook-name")].some((e) => e.textContent === arguments[0]));`, NEW_NOTEBOOK);
    }, "the notebook in the list");
    await a.wd.click(await a.button("Calendário"));
    await a.waitFor(() => a.js(`done([...document.querySelectorAll("[aria-label]")].some((e) => e.getAttribute("aria-label").startsWith(arguments[0] + ",")));`, EVENT), "the event in the calendar")
      .catch(async (e) => {
        const cal = await a.command("db_get_workspace_calendar", { workspaceId: space.id, defaultTimezoneId: ZONE });
        const stored = await a.command("db_list_all_events", { workspaceId: space.id, calendarId: cal.id });
        throw new Error(`${e.message}; stored here: ${stored.map((ev) => ev.title).join(", ")}`);
      });
    await a.shots("calendario");
    await a.wd.click(await a.button("Cadernos"));
  });

  await test("a change shows soon after the window gains focus", async () => {
    await a.wd.click(await a.xpath(`//span[@class='notebook-name' and text()='${NOTEBOOK}']`));
    await a.xpath(`//span[@class='note-row-title' and text()='${NOTE}']`);
    const stored = await b.command("db_get_note", { workspaceId: space.id, noteId: note.id });
    const title = "Sessão 12: o Açude, a Torre e o Farol";
    await b.command("db_save_note", { workspaceId: space.id, noteId: note.id, payload: { expectedContentRevision: stored.contentRevision, title } });
    await b.command("sync_kick");
    await a.waitFor(async () => {
      await a.js(`window.dispatchEvent(new Event("focus")); done(true);`);
      await sleep(500);
      return a.js(`done([...document.querySelectorAll(".note-row-title")].some((e) => e.textContent === arguments[0]));`, title);
    }, "the new title after focus", 30000);
  });

  await quitProgram(second).catch(() => {});
  await quitProgram(first);
}

runTests(main);
