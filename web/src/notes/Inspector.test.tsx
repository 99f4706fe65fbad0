import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { DataProvider } from "../data/DataProvider";
import { toNote, toNoteMetadata } from "../model/mappers";
import type { DataAdapter, NoteChanges } from "../model/types";
import { resetAppStore, useAppStore } from "../store/appStore";
import { ContextInspector, versionLabel } from "./Inspector";
import { storedWidth } from "./PanelResizer";

function setup(extra: Record<string, unknown> = {}) {
  const sent: NoteChanges[] = [];
  const adapter = {
    saveNote: async (_w: string, id: string, changes: NoteChanges) => {
      sent.push(changes);
      return toNoteMetadata({ id, title: "N", tags: changes.tags, contentRevision: (changes.expectedContentRevision ?? 0) + 1 });
    },
    getNoteHistory: async () => [],
  } as unknown as DataAdapter;
  const note = toNote({ id: "n1", title: "N", contentRevision: 7, tags: ["goblin"], properties: [{ key: "Perigo", type: "text", value: "Alto" }], ...extra });
  useAppStore.setState({ activeWorkspaceId: "w", activeNoteId: "n1", activeNote: note, notes: [toNoteMetadata(note)], isContextDrawerOpen: true });
  render(
    <DataProvider adapter={adapter}>
      <ContextInspector />
    </DataProvider>,
  );
  return sent;
}

beforeEach(() => {
  resetAppStore();
  localStorage.clear();
});
afterEach(cleanup);

describe("inspector tags and properties", () => {
  it("ignores a tag already present in another case and adds a new one last", async () => {
    const sent = setup();
    const input = screen.getByPlaceholderText("Nova tag...");
    fireEvent.change(input, { target: { value: "#Goblin" } });
    await act(async () => void fireEvent.submit(input.closest("form")!));
    expect(sent).toEqual([]);
    expect((input as HTMLInputElement).value).toBe("");
    fireEvent.change(input, { target: { value: " Dragão " } });
    await act(async () => void fireEvent.submit(input.closest("form")!));
    expect(sent).toEqual([{ expectedContentRevision: 7, tags: ["goblin", "Dragão"], properties: [{ key: "Perigo", type: "text", value: "Alto" }] }]);
    expect(useAppStore.getState().activeNote?.tags).toEqual(["goblin", "Dragão"]);
  });
  it("keeps the form open and saves nothing for a key differing only in case", async () => {
    const sent = setup();
    fireEvent.click(screen.getByText("Adicionar"));
    fireEvent.change(screen.getByPlaceholderText("Chave (ex: Nível de Perigo)"), { target: { value: "perigo" } });
    fireEvent.change(screen.getByPlaceholderText("Valor (ex: Alto)"), { target: { value: "Baixo" } });
    await act(async () => void fireEvent.click(screen.getByText("Salvar")));
    expect(sent).toEqual([]);
    expect(screen.getByPlaceholderText("Valor (ex: Alto)")).toBeTruthy();
  });
});

describe("inspector helpers", () => {
  it("labels versions by their stored summary", () => {
    expect(versionLabel("Salvamento manual")).toBe("Antes de uma restauração");
    expect(versionLabel("Restauração da versão 3")).toBe("Restauração da versão 3");
    expect(versionLabel("")).toBeNull();
  });
  it.each([
    [null, 320],
    ["0", 320],
    ["abc", 320],
    ["900", 560],
    ["100", 260],
    ["300.6", 301],
  ])("a stored width of %s starts at %d", (stored, width) => {
    if (stored !== null) localStorage.setItem("k", stored);
    expect(storedWidth("k", 320, 260, 560)).toBe(width);
  });
});
