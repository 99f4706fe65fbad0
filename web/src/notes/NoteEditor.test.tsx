import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { DataProvider } from "../data/DataProvider";
import { toNote, toNoteMetadata } from "../model/mappers";
import type { DataAdapter, NoteChanges } from "../model/types";
import { resetAppStore, useAppStore } from "../store/appStore";
import { openNoteEditor } from "../editor/images";
import { NoteEditor } from "./NoteEditor";
import { NoteSaveQueue } from "../data/saveQueue";
import { clearDraftsForTests, draftOf, restoreUnsavedEdits, unsavedReason } from "./noteDrafts";
import { TITLE_LIMIT_TEXT, limitTitle } from "./noteTitle";
import { unsavedEdits, type UnsavedEdit } from "./unsavedEdits";

type Save = (w: string, n: string, c: NoteChanges) => Promise<unknown>;

const stored = (id: string, title: string, revision: number, text: string) =>
  toNote({ id, title, contentRevision: revision, snippet: text, blocks: [{ id: `blk_${id}`, type: "paragraph", content: [{ type: "text", text }] }] });

function setup(saveNote: Save) {
  const adapter = { saveNote } as unknown as DataAdapter;
  const note = stored("n1", "Antes", 5, "oi");
  const other = stored("n2", "Outra", 2, "tchau");
  useAppStore.setState({ activeWorkspaceId: "w", activeNoteId: "n1", activeNote: note, notes: [toNoteMetadata(note), toNoteMetadata(other)] });
  render(
    <DataProvider adapter={adapter}>
      <NoteEditor />
    </DataProvider>,
  );
  return { note, other };
}

/** A save that answers like the native side: the next revision and the stored title. */
function answering(sent: NoteChanges[], fail: () => unknown | null): Save {
  return async (_w, n, changes) => {
    sent.push(changes);
    const error = fail();
    if (error) throw error;
    return { id: n, title: changes.title ?? "", snippet: "guardado", contentRevision: (changes.expectedContentRevision ?? 0) + 1 };
  };
}

const settle = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms + 5));
const titleField = () => screen.getByLabelText("Título da nota") as HTMLInputElement;
const listed = (id: string) => useAppStore.getState().notes.find((n) => n.id === id)!;
const textOf = (changes: NoteChanges) => JSON.stringify(changes.blocks);

beforeEach(() => {
  resetAppStore();
  clearDraftsForTests();
  window.localStorage.clear();
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("note editor saving", () => {
  it("saves 750 ms after the last change, then with the revision the first save produced", async () => {
    const sent: NoteChanges[] = [];
    setup(answering(sent, () => null));
    fireEvent.change(titleField(), { target: { value: "Depois" } });
    expect(useAppStore.getState().saveStatus).toBe("saving");
    await act(() => vi.advanceTimersByTimeAsync(700));
    expect(sent).toHaveLength(0);
    fireEvent.change(titleField(), { target: { value: "Depois 2" } });
    await settle(750);
    expect(sent.map((c) => [c.expectedContentRevision, c.title])).toEqual([[5, "Depois 2"]]);
    expect(useAppStore.getState().saveStatus).toBe("saved");

    fireEvent.change(titleField(), { target: { value: "Terceiro" } });
    act(() => sendAppEvent(AppEvents.flushSave));
    await settle();
    expect(sent.map((c) => c.expectedContentRevision)).toEqual([5, 6]);
  });

  it("a refused save sets the conflict status", async () => {
    setup(() => Promise.reject({ code: "CONFLICT", message: "Versão velha." }));
    fireEvent.change(titleField(), { target: { value: "x" } });
    await settle(750);
    expect(useAppStore.getState()).toMatchObject({ saveStatus: "conflict", saveError: { code: "CONFLICT", message: "Versão velha." } });
  });

  it("a failed save keeps the edit: the list shows what is stored, and the next flush sends title and blocks again", async () => {
    const sent: NoteChanges[] = [];
    let refuse = true;
    setup(answering(sent, () => (refuse ? { code: "VALIDATION_ERROR", message: "O título passa de 255 caracteres." } : null)));
    const long = "Crônicas de Valdoria: ".padEnd(250, "a");
    fireEvent.change(titleField(), { target: { value: long } });
    act(() => void openNoteEditor()!.commands.insertContent(" e mais"));
    await settle(750);
    expect(sent).toHaveLength(1);
    expect(useAppStore.getState()).toMatchObject({ saveStatus: "error", saveError: { message: "O título passa de 255 caracteres." } });
    expect(listed("n1")).toMatchObject({ title: "Antes", snippet: "oi" });
    expect(titleField().value).toBe(long);

    // Typing on while it fails keeps the error shown and the list on the stored title.
    fireEvent.change(titleField(), { target: { value: long + "b" } });
    expect(useAppStore.getState().saveStatus).toBe("error");
    expect(listed("n1").title).toBe("Antes");

    refuse = false;
    act(() => sendAppEvent(AppEvents.flushSave));
    await settle();
    expect(sent).toHaveLength(2);
    expect(sent[1].title).toBe(long + "b");
    expect(textOf(sent[1])).toContain("e mais");
    expect(useAppStore.getState()).toMatchObject({ saveStatus: "saved", saveError: null });
    expect(listed("n1").title).toBe(long + "b");
  });

  it("a note left while its save fails keeps its edit: it reopens with the typing, and a later flush stores it", async () => {
    const sent: { note: string; changes: NoteChanges }[] = [];
    let refuse = true;
    const { note, other } = setup(async (_w, n, changes) => {
      sent.push({ note: n, changes });
      if (refuse && changes.title !== undefined) throw new Error("database is locked");
      return { id: n, title: changes.title ?? (n === "n1" ? "Antes" : "Outra"), contentRevision: (changes.expectedContentRevision ?? 0) + 1 };
    });
    fireEvent.change(titleField(), { target: { value: "Antes, depois da sessão" } });
    act(() => void openNoteEditor()!.commands.insertContent(" — a taverna pegou fogo"));

    // Switching notes sends the edit as the note-switch save; it fails.
    act(() => useAppStore.getState().setActiveNoteId("n2"));
    act(() => useAppStore.getState().setActiveNote(other));
    await settle();
    expect(sent.map((s) => [s.note, s.changes.checkpointIntent])).toEqual([["n1", "noteSwitch"]]);
    expect(listed("n1").title).toBe("Antes");

    // Back on the note: the typing is there, with the failure.
    act(() => useAppStore.getState().setActiveNoteId("n1"));
    act(() => useAppStore.getState().setActiveNote(note));
    expect(titleField().value).toBe("Antes, depois da sessão");
    expect(openNoteEditor()!.getText()).toContain("a taverna pegou fogo");
    expect(useAppStore.getState().saveStatus).toBe("error");

    // Left again, then the cause goes away: the next flush gets it through.
    act(() => useAppStore.getState().setActiveNoteId("n2"));
    act(() => useAppStore.getState().setActiveNote(other));
    await settle();
    refuse = false;
    act(() => sendAppEvent(AppEvents.flushSave));
    await settle();
    const last = sent.filter((s) => s.note === "n1").at(-1)!;
    expect(last.changes.title).toBe("Antes, depois da sessão");
    expect(textOf(last.changes)).toContain("a taverna pegou fogo");
    expect(listed("n1").title).toBe("Antes, depois da sessão");

    // Nothing waits any more: a further flush sends nothing for it.
    const count = sent.length;
    act(() => sendAppEvent(AppEvents.flushSave));
    await settle();
    expect(sent.slice(count).filter((s) => s.note === "n1")).toEqual([]);
  });
});

describe("note title limit", () => {
  it.each([
    ["a short title", "Mesa", "Mesa", false],
    ["exactly 255", "a".repeat(255), "a".repeat(255), false],
    ["256 letters", "a".repeat(256), "a".repeat(255), true],
    // Characters, not UTF-16 units: each dragon is one of the 255.
    ["255 dragons and one more", "🐉".repeat(256), "🐉".repeat(255), true],
    ["accents", "É".repeat(300), "É".repeat(255), true],
  ])("%s", (_what, given, kept, cut) => {
    expect(limitTitle(given)).toEqual({ title: kept, cut });
  });

  it("a pasted title past 255 characters is cut there, says so, and saves", async () => {
    const sent: NoteChanges[] = [];
    setup(answering(sent, () => null));
    const pasted = "Crônicas de Valdoria — ".padEnd(300, "á");
    fireEvent.change(titleField(), { target: { value: pasted } });
    expect(Array.from(titleField().value)).toHaveLength(255);
    expect(screen.getByRole("status").textContent).toBe(TITLE_LIMIT_TEXT);
    await settle(750);
    expect(sent.map((c) => c.title)).toEqual([Array.from(pasted).slice(0, 255).join("")]);
    expect(useAppStore.getState().saveStatus).toBe("saved");
  });
});

describe("edits kept across runs", () => {
  const kept = () => unsavedEdits().map((e) => [e.noteId, e.title]);

  it("an edit stays in local storage from its save until one succeeds", async () => {
    const sent: NoteChanges[] = [];
    let refuse = true;
    setup(answering(sent, () => (refuse ? { code: "STORAGE_ERROR", message: "O banco de dados está ocupado." } : null)));
    fireEvent.change(titleField(), { target: { value: "Antes e depois" } });
    expect(kept()).toEqual([]);
    await settle(750);
    expect(kept()).toEqual([["n1", "Antes e depois"]]);
    expect(unsavedReason()).toBe("O banco de dados está ocupado.");
    refuse = false;
    act(() => sendAppEvent(AppEvents.flushSave));
    await settle();
    expect(kept()).toEqual([]);
    expect(unsavedReason()).toBeNull();
  });

  const earlier = (noteId: string, title: string): UnsavedEdit => ({
    workspaceId: "w",
    noteId,
    title,
    blocks: [{ id: `blk_${noteId}`, type: "paragraph", content: [{ type: "text", text: "o parágrafo inteiro" }] }] as UnsavedEdit["blocks"],
    revision: 2,
    storedTitle: "Outra",
    storedSnippet: "tchau",
    run: "uma-vez-anterior",
    seq: 40,
  });

  it.each([
    ["stored", null, { saved: ["Outra, com a ata"], waiting: [] }, []],
    ["still refused", { code: "STORAGE_ERROR", message: "O banco de dados está ocupado." }, { saved: [], waiting: ["Outra, com a ata"] }, [["n2", "Outra, com a ata"]]],
  ])("an earlier run's edit is sent at start: %s", async (_what, refusal, outcome, left) => {
    window.localStorage.setItem("norvo:edicoes-nao-gravadas", JSON.stringify({ n2: earlier("n2", "Outra, com a ata") }));
    const sent: { note: string; changes: NoteChanges }[] = [];
    const adapter = {
      saveNote: async (_w: string, n: string, changes: NoteChanges) => {
        sent.push({ note: n, changes });
        if (refusal) throw refusal;
        return { id: n, title: changes.title, snippet: "guardado", contentRevision: (changes.expectedContentRevision ?? 0) + 1 };
      },
    } as unknown as DataAdapter;
    const restoring = restoreUnsavedEdits(adapter, new NoteSaveQueue());
    await settle();
    expect(await restoring).toEqual(outcome);
    expect(sent.map((s) => [s.note, s.changes.expectedContentRevision, s.changes.title, textOf(s.changes).includes("o parágrafo inteiro")])).toEqual([
      ["n2", 2, "Outra, com a ata", true],
    ]);
    expect(kept()).toEqual(left);
    // Refused, it waits as the note's draft: opening the note shows it.
    expect(draftOf("n2")?.title).toBe(refusal ? "Outra, com a ata" : undefined);
  });
});

describe("a note created from the rail", () => {
  it("gives its title the keyboard with the text selected, once; opening a note does not", async () => {
    vi.useRealTimers();
    const made = stored("novo", "Sem Título", 1, "");
    const adapter = {
      createNote: async () => toNoteMetadata(made),
      getNotes: async () => [toNoteMetadata(made)],
      getNotebooks: async () => [],
      saveNote: async () => ({}),
    } as unknown as DataAdapter;
    useAppStore.setState({
      activeWorkspaceId: "w",
      workspaces: [{ id: "w", name: "Mesa", role: "ADMIN" } as never],
    });
    const { createNoteAction } = await import("./noteActions");
    await createNoteAction(adapter);
    expect(useAppStore.getState().activeNoteId).toBe("novo");
    act(() => useAppStore.setState({ activeNote: made }));
    const view = render(
      <DataProvider adapter={adapter}>
        <NoteEditor />
      </DataProvider>,
    );
    const field = titleField();
    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, "Sem Título".length]);

    field.blur();
    view.unmount();
    render(
      <DataProvider adapter={adapter}>
        <NoteEditor />
      </DataProvider>,
    );
    expect(document.activeElement).not.toBe(titleField());
  });
});

describe("from the title to the text", () => {
  it("Enter, and ↓ only at the title's end, put the caret at the start of the text; what follows is typed there", async () => {
    const sent: NoteChanges[] = [];
    setup(answering(sent, () => null));
    const editor = openNoteEditor()!;
    const title = titleField();
    title.focus();
    fireEvent.change(title, { target: { value: "Strahd von Zarovich" } });
    title.setSelectionRange(3, 3);
    fireEvent.keyDown(title, { key: "ArrowDown" });
    expect(document.activeElement).toBe(title);
    title.setSelectionRange(19, 19);
    for (const key of ["Enter", "ArrowDown"]) {
      title.focus();
      fireEvent.keyDown(title, { key });
      // At once: a key typed right after must not land in the title.
      expect(editor.view.dom.contains(document.activeElement)).toBe(true);
      expect(editor.state.selection.from).toBe(1);
    }
    act(() => void editor.commands.insertContent("Alto, pálido"));
    expect(title.value).toBe("Strahd von Zarovich");
    expect(editor.state.doc.textContent).toBe("Alto, pálidooi");
  });
});
