import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { DataProvider } from "../data/DataProvider";
import { toNote, toNoteMetadata } from "../data/mappers";
import type { DataAdapter, NoteChanges } from "../data/types";
import { resetAppStore, useAppStore } from "../store/appStore";
import { NoteEditor } from "./NoteEditor";

function setup(saveNote: (w: string, n: string, c: NoteChanges) => Promise<unknown>) {
  const adapter = { saveNote } as unknown as DataAdapter;
  const note = toNote({ id: "n1", title: "Antes", contentRevision: 5, blocks: [{ id: "blk_1", type: "paragraph", content: [{ type: "text", text: "oi" }] }] });
  useAppStore.setState({ activeWorkspaceId: "w", activeNoteId: "n1", activeNote: note, notes: [toNoteMetadata(note)] });
  render(
    <DataProvider adapter={adapter}>
      <NoteEditor />
    </DataProvider>,
  );
}

beforeEach(() => {
  resetAppStore();
  vi.useFakeTimers();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("note editor saving", () => {
  it("saves 750 ms after the last change, then with the revision the first save produced", async () => {
    const sent: NoteChanges[] = [];
    setup(async (_w, _n, changes) => {
      sent.push(changes);
      return { id: "n1", title: changes.title, contentRevision: (changes.expectedContentRevision ?? 0) + 1 };
    });
    const title = screen.getByLabelText("Título da nota");
    fireEvent.change(title, { target: { value: "Depois" } });
    expect(useAppStore.getState().saveStatus).toBe("saving");
    await act(() => vi.advanceTimersByTimeAsync(700));
    expect(sent).toHaveLength(0);
    fireEvent.change(title, { target: { value: "Depois 2" } });
    await act(() => vi.advanceTimersByTimeAsync(750));
    expect(sent.map((c) => [c.expectedContentRevision, c.title])).toEqual([[5, "Depois 2"]]);
    expect(useAppStore.getState().saveStatus).toBe("saved");

    fireEvent.change(title, { target: { value: "Terceiro" } });
    act(() => sendAppEvent(AppEvents.flushSave));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(sent.map((c) => c.expectedContentRevision)).toEqual([5, 6]);
  });

  it("a refused save sets the conflict status", async () => {
    setup(() => Promise.reject({ code: "CONFLICT", message: "Versão velha." }));
    fireEvent.change(screen.getByLabelText("Título da nota"), { target: { value: "x" } });
    await act(() => vi.advanceTimersByTimeAsync(750));
    expect(useAppStore.getState()).toMatchObject({ saveStatus: "conflict", saveError: { code: "CONFLICT", message: "Versão velha." } });
  });
});
