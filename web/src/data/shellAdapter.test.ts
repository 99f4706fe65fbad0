import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { NativeCommandError, invokeCommand } from "../bridge/errors";
import { createShellDataAdapter } from "./shellAdapter";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => shell.uninstall());

const adapter = () => createShellDataAdapter();

describe("ShellDataAdapter", () => {
  it("creates a space with the collapsed name and checks its length in code points", async () => {
    shell.on("db_create_workspace", (args) => ({ id: "w", name: (args.payload as { name: string }).name, role: "ADMIN" }));
    const created = await adapter().createWorkspace("  Mesa   de\tquinta  ");
    expect(shell.callsOf("db_create_workspace")).toEqual([{ payload: { name: "Mesa de quinta" } }]);
    expect(created).toMatchObject({ id: "w", name: "Mesa de quinta", role: "ADMIN" });

    await expect(adapter().createWorkspace("🐉".repeat(100))).resolves.toBeTruthy();
    for (const bad of ["   ", "🐉".repeat(101)]) {
      await expect(adapter().createWorkspace(bad)).rejects.toMatchObject({
        code: "VALIDATION_ERROR",
        message: "O nome do espaço deve ter entre 1 e 100 caracteres.",
      });
    }
    expect(shell.callsOf("db_create_workspace")).toHaveLength(2);
  });

  it.each([0, undefined, "3", Number.NaN])("refuses to save with revision %s before any command", async (revision) => {
    const failure = await adapter()
      .saveNote("w", "n", { expectedContentRevision: revision as number, title: "T" })
      .catch((e) => e);
    expect(failure).toBeInstanceOf(NativeCommandError);
    expect(failure.code).toBe("VALIDATION_ERROR");
    expect(shell.calls.filter((c) => !c.name.startsWith("shell:"))).toEqual([]);
  });

  it("sends every save field, null when not given, and maps the answer", async () => {
    shell.on("db_save_note", () => ({ id: "n", title: "T", contentRevision: 8 }));
    const summary = await adapter().saveNote("w", "n", { expectedContentRevision: 7, title: "T" });
    expect(shell.callsOf("db_save_note")[0]).toEqual({
      workspaceId: "w",
      noteId: "n",
      payload: { expectedContentRevision: 7, title: "T", blocks: null, properties: null, tags: null, checkpointIntent: null },
    });
    expect(summary).toMatchObject({ contentRevision: 8, visibility: "EDITABLE", canEdit: true, canChangeVisibility: false, tags: [] });
  });

  it("filters notes by tag in the page, trimmed and in any case", async () => {
    shell.on("db_list_notes", () => [
      { id: "a", tags: [" Vilões "] },
      { id: "b", tags: ["mapa"] },
      { id: "c" },
    ]);
    const notes = await adapter().getNotes("w", { tag: "vilões ", isTrashed: false });
    expect(notes.map((n) => n.id)).toEqual(["a"]);
    expect(shell.callsOf("db_list_notes")[0]).toEqual({ workspaceId: "w", notebookId: null, isFavorite: null, isTrashed: false });
    expect(await adapter().getNotes("w", { tag: "  " })).toHaveLength(3);
  });

  it("asks the native listing for the top with the column's own tag and trash filters", async () => {
    shell.on("db_list_notes_head", () => ({ notes: [{ id: "a", tags: ["Mapa"] }], total: 7 }));
    const head = await adapter().getNotesHead!("w", { isTrashed: true, hideTrashedWithNotebook: true }, 200);
    expect([head.notes.map((n) => n.id), head.total]).toEqual([["a"], 7]);
    await adapter().getNotesHead!("w", { notebookId: "nb", isTrashed: false, tag: "Mapa" }, 200);
    expect(shell.callsOf("db_list_notes_head")).toEqual([
      { workspaceId: "w", notebookId: null, isFavorite: null, isTrashed: true, limit: 200, tag: null, hideTrashedWithNotebook: true },
      { workspaceId: "w", notebookId: "nb", isFavorite: null, isTrashed: false, limit: 200, tag: "Mapa", hideTrashedWithNotebook: null },
    ]);
  });

  it("maps a full note and a version with defaults for missing parts", async () => {
    shell.on("db_get_note", () => ({ id: "n", blocks: [{ id: "blk_1", type: "paragraph", content: "oi" }] }));
    shell.on("db_get_note_version", () => ({ id: "v", noteId: "n", materializedContent: [{ id: "blk_2", type: "divider", properties: {}, content: "" }] }));
    const note = await adapter().getNote("w", "n");
    expect(note.blocks).toEqual([{ id: "blk_1", type: "paragraph", properties: {}, content: "oi" }]);
    expect([note.properties, note.backlinks, note.notebookId]).toEqual([[], [], null]);
    const version = await adapter().getNoteVersion("w", "n", "v");
    expect(version.blocks[0].type).toBe("divider");
  });

  it("answers native failures as NativeCommandError", async () => {
    shell.on("db_list_workspaces", () => reject({ code: "NOT_INITIALIZED", message: "Não iniciado." }));
    await expect(adapter().getWorkspaces()).rejects.toMatchObject({ name: "NativeCommandError", code: "NOT_INITIALIZED" });
  });
  it("a list asked again while the same list is on its way shares that answer, unless something was written or told since", async () => {
    const answers: ((rows: unknown[]) => void)[] = [];
    shell.on("db_list_notes", () => new Promise((resolve) => answers.push(resolve)));
    shell.on("db_set_note_favorite", () => ({ id: "a", isFavorite: true }));
    const shared = adapter();
    const first = shared.getNotes("w", { isTrashed: false });
    const second = shared.getNotes("w", { isTrashed: false });
    const trash = shared.getNotes("w", { isTrashed: true });
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[0]([{ id: "a" }]);
    answers[1]([]);
    expect((await first).map((n) => n.id)).toEqual(["a"]);
    expect((await second).map((n) => n.id)).toEqual(["a"]);
    expect(await trash).toEqual([]);

    // A write sent between the two asks: the second reads again (the first
    // is answered by the list answered last, which nothing had changed).
    const before = shared.getNotes("w", { isTrashed: false });
    await shared.setNoteFavorite("w", "a", true);
    const after = shared.getNotes("w", { isTrashed: false });
    await vi.waitFor(() => expect(answers).toHaveLength(3));
    answers[2]([{ id: "a" }, { id: "b" }]);
    expect((await before).map((n) => n.id)).toEqual(["a"]);
    expect((await after).map((n) => n.id)).toEqual(["a", "b"]);

    // An event from the native side (a sync, another window) between them: the same.
    const beforeEvent = shared.getNotes("w", { isTrashed: false });
    (window as unknown as { __norvoEmit(name: string): void }).__norvoEmit("norvo:notes_changed");
    const afterEvent = shared.getNotes("w", { isTrashed: false });
    await vi.waitFor(() => expect(answers).toHaveLength(4));
    answers[3]([{ id: "c" }]);
    expect((await beforeEvent).map((n) => n.id)).toEqual(["a", "b"]);
    expect((await afterEvent).map((n) => n.id)).toEqual(["c"]);

    // Asked again with nothing written or told since (a poll of who waits to
    // join writes nothing, nor does the sync loop telling its state after a
    // check of the server), a list is read no more,
    // another list asked between does not lose it, and every caller gets the
    // very array kept (the store then holds the same list and derives nothing
    // from it again).
    await invokeCommand("sync_pending_approvals").catch(() => {});
    (window as unknown as { __norvoEmit(name: string, payload: string): void }).__norvoEmit("sync://changed", "null");
    const trashAgain = shared.getNotes("w", { isTrashed: true });
    await vi.waitFor(() => expect(answers).toHaveLength(5));
    answers[4]([]);
    expect(await trashAgain).toEqual([]);
    const again = await shared.getNotes("w", { isTrashed: false });
    expect(again.map((n) => n.id)).toEqual(["c"]);
    expect(await shared.getNotes("w", { isTrashed: false })).toBe(again);
    expect(shared.notesInHand!("w", { isTrashed: false })).toBe(true);
    expect(await shared.getNotes("w", { isTrashed: true })).toEqual([]);
    expect(answers).toHaveLength(5);
    // A write: read again.
    await shared.setNoteFavorite("w", "a", true);
    expect(shared.notesInHand!("w", { isTrashed: false })).toBe(false);
    const later = shared.getNotes("w", { isTrashed: false });
    await vi.waitFor(() => expect(answers).toHaveLength(6));
    answers[5]([]);
    expect(await later).toEqual([]);
  });
});
