import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { DataProvider } from "../data/DataProvider";
import { toNote, toNoteMetadata } from "../model/mappers";
import type { DataAdapter, NoteChanges } from "../model/types";
import { resetAppStore, useAppStore } from "../store/appStore";
import { openNoteEditor } from "../editor/images";
import { NoteEditor } from "./NoteEditor";
import { clearDraftsForTests } from "./noteDrafts";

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
    const long = "Crônicas de Valdoria: ".padEnd(270, "a");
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
