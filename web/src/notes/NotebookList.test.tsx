import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NativeCommandError } from "../bridge/errors";
import { DataProvider } from "../data/DataProvider";
import type { DataAdapter, Notebook } from "../model/types";
import { resetAppStore, useAppStore } from "../store/appStore";
import { NewNotebookFirstDialog, NotebookList } from "./NotebookList";

const space = { id: "w", name: "Mesa", slug: "m", ownerId: "u", role: "ADMIN", createdAt: "", updatedAt: "" };

function setup(books: Notebook[], overrides: Partial<Record<keyof DataAdapter, unknown>> = {}) {
  let stored = books;
  const adapter = {
    getNotebooks: vi.fn(async () => stored),
    getNotes: vi.fn(async () => []),
    renameNotebook: vi.fn(),
    createNotebook: vi.fn(async (_w: string, { name }: { name: string }) => {
      const created = { id: "novo", name, sortOrder: 1 };
      stored = [...stored, created];
      return created;
    }),
    deleteNotebook: vi.fn(async (_w: string, id: string) => {
      if (stored.length === 1) throw new NativeCommandError("CONFLICT", "último caderno");
      stored = stored.filter((b) => b.id !== id);
      return { success: true };
    }),
    ...overrides,
  } as unknown as DataAdapter;
  useAppStore.setState({ workspaces: [space], activeWorkspaceId: "w", notebooks: books, notes: [] });
  render(
    <DataProvider adapter={adapter}>
      <NotebookList variant="overview" />
      <NewNotebookFirstDialog />
    </DataProvider>,
  );
  return adapter;
}

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

beforeEach(() => {
  resetAppStore();
  localStorage.clear();
});
afterEach(cleanup);

describe("notebooks", () => {
  it("trashing the only notebook asks for a new one, then trashes the old and makes the new one active", async () => {
    const adapter = setup([{ id: "velho", name: "Antigo", sortOrder: 0 }]);
    fireEvent.click(screen.getByLabelText("Ações do caderno Antigo"));
    fireEvent.click(screen.getByText("Mover para a lixeira"));
    fireEvent.click(screen.getAllByText("Mover para a lixeira").at(-1)!);
    await flush();
    expect(screen.getByText(/"Antigo" é o único caderno deste espaço\./)).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("Nome do novo caderno"), { target: { value: "  Novo " } });
    fireEvent.click(screen.getByText("Criar e continuar"));
    await flush();
    expect(adapter.createNotebook).toHaveBeenCalledWith("w", { name: "Novo" });
    expect(adapter.deleteNotebook).toHaveBeenLastCalledWith("w", "velho");
    expect(useAppStore.getState().activeNotebookId).toBe("novo");
    expect(useAppStore.getState().notebooks.map((b) => b.name)).toEqual(["Novo"]);
    expect(screen.queryByText("Criar e continuar")).toBeNull();
  });

  it("renaming to the same name makes no call; to blanks shows the message", async () => {
    const adapter = setup([{ id: "a", name: "Mapas", sortOrder: 0 }]);
    fireEvent.keyDown(screen.getByTitle("Mapas"), { key: "F2" });
    const field = screen.getByLabelText("Novo nome do caderno");
    fireEvent.change(field, { target: { value: " Mapas " } });
    fireEvent.click(screen.getByText("Salvar"));
    expect(screen.queryByLabelText("Novo nome do caderno")).toBeNull();
    fireEvent.keyDown(screen.getByTitle("Mapas"), { key: "F2" });
    fireEvent.change(screen.getByLabelText("Novo nome do caderno"), { target: { value: "   " } });
    fireEvent.click(screen.getByText("Salvar"));
    expect(screen.getByText("O nome do caderno não pode ficar vazio.")).toBeTruthy();
    expect(adapter.renameNotebook).not.toHaveBeenCalled();
  });

  it("dragging a notebook while sorted by name switches to the manual order and sends the shown order", async () => {
    const reorderNotebooks = vi.fn(async (_w: string, ids: string[]) => ids.map((id, i) => ({ id, name: id, sortOrder: i })));
    localStorage.setItem("norvo.notebooks.sort", "name");
    setup(
      [
        { id: "c", name: "Cobras", sortOrder: 0 },
        { id: "a", name: "Anões", sortOrder: 1 },
        { id: "b", name: "Bardos", sortOrder: 2 },
      ],
      { reorderNotebooks },
    );
    const data = new Map([["application/x-norvo-notebook", "c"]]);
    const dt = { getData: (t: string) => data.get(t) ?? "", types: [...data.keys()] };
    await act(async () => void fireEvent.drop(screen.getByTitle("Anões").closest(".notebook-row")!, { dataTransfer: dt }));
    expect(reorderNotebooks).toHaveBeenCalledWith("w", ["c", "a", "b"]);
    expect((screen.getByLabelText("Ordenar cadernos") as HTMLSelectElement).value).toBe("manual");
    expect(localStorage.getItem("norvo.notebooks.sort")).toBe("manual");
  });
});
