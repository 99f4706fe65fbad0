import { describe, expect, it } from "vitest";
import { toNoteMetadata } from "../model/mappers";
import type { Notebook } from "../model/types";
import {
  dropKind,
  extendSelection,
  listedNotes,
  purgeNotice,
  reorderByDrop,
  skippedMessage,
  sortNotebooks,
  swapWithNeighbour,
  toggleSelection,
  trashNotebookQuestion,
  copyStatus,
  emptyTrashQuestion,
  type ListScope,
} from "./listLogic";

const note = (id: string, extra: Record<string, unknown> = {}) => toNoteMetadata({ id, title: id, tags: [], ...extra });
const scope = (extra: Partial<ListScope> = {}): ListScope => ({
  section: "notebooks",
  notebookId: null,
  tag: null,
  filter: "",
  trashedNotebooks: [],
  ...extra,
});

describe("which notes are listed", () => {
  const notes = [
    note("a", { title: "Goblins", notebookId: "b1", isFavorite: true, tags: ["Monstro"] }),
    note("b", { title: "Taverna", notebookId: "b2", snippet: "o goblin bebe" }),
    note("c", { title: "Mapa", notebookId: "b1", tags: ["monstro"] }),
    note("t1", { isTrashed: true, notebookId: "b9", trashedAt: "2026-12-01T10:00:00Z" }),
    note("t2", { isTrashed: true, notebookId: "b9", trashedAt: "2026-12-02T10:00:00Z" }),
  ];
  it.each<[string, Partial<ListScope>, string[]]>([
    ["live notes in store order", {}, ["a", "b", "c"]],
    ["favourites only", { section: "favorites" }, ["a"]],
    ["the active notebook", { notebookId: "b1" }, ["a", "c"]],
    ["exactly the tag", { tag: "monstro" }, ["c"]],
    ["filter over title, snippet and tags, ignoring case", { filter: "  GOBLIN " }, ["a", "b"]],
    ["filter over tags", { filter: "monst" }, ["a", "c"]],
    ["trash, without notes trashed with their notebook", { section: "trash", trashedNotebooks: [{ id: "b9", name: "X", trashedAt: "2026-12-01T10:00:00Z", noteCount: 1 }] }, ["t2"]],
    ["trash, whatever notebook and tag were chosen elsewhere", { section: "trash", notebookId: "b1", tag: "monstro" }, ["t1", "t2"]],
  ])("%s", (_label, extra, ids) => {
    expect(listedNotes(notes, scope(extra)).map((n) => n.id)).toEqual(ids);
  });
});

describe("purge notice", () => {
  const at = Date.parse("2026-12-01T10:00:00Z");
  const day = 24 * 3600 * 1000;
  it.each([
    [0, "Será apagada para sempre em 30 dias"],
    [day / 2, "Será apagada para sempre em 30 dias"],
    [28 * day + 1, "Será apagada para sempre em 2 dias"],
    [29 * day, "Será apagada para sempre na próxima abertura do Norvo"],
    [40 * day, "Será apagada para sempre na próxima abertura do Norvo"],
  ])("%d ms after trashing", (elapsed, text) => {
    expect(purgeNotice("2026-12-01T10:00:00Z", at + elapsed)).toBe(text);
  });
  it("has no notice for an unreadable time", () => {
    expect(purgeNotice("ontem", at)).toBeNull();
    expect(purgeNotice(null, at)).toBeNull();
  });
});

describe("selection", () => {
  const listed = ["n1", "n2", "n3", "n4", "n5"];
  it("ctrl+click toggles and moves the anchor", () => {
    let sel = toggleSelection({ ids: [], anchor: null }, "n2");
    sel = toggleSelection(sel, "n4");
    expect(sel).toEqual({ ids: ["n2", "n4"], anchor: "n4" });
    expect(toggleSelection(sel, "n2")).toEqual({ ids: ["n4"], anchor: "n2" });
  });
  it("shift+click adds the range between anchor and row in list order, both ways", () => {
    expect(extendSelection({ ids: [], anchor: "n2" }, "n4", listed).ids).toEqual(["n2", "n3", "n4"]);
    expect(extendSelection({ ids: ["n5"], anchor: "n4" }, "n1", listed).ids).toEqual(["n5", "n1", "n2", "n3", "n4"]);
  });
  it("shift+click with an anchor no longer listed acts as a toggle", () => {
    expect(extendSelection({ ids: [], anchor: "gone" }, "n3", listed)).toEqual({ ids: ["n3"], anchor: "n3" });
  });
});

describe("dropped files", () => {
  const MB = 1024 * 1024;
  it("joins the skipped names by reason in the fixed order", () => {
    const files = [
      { name: "regras.pdf", type: "application/pdf", size: 10 },
      { name: "grande.md", type: "text/markdown", size: 6 * MB },
      { name: "foto.PNG", type: "", size: 10 },
      { name: "notas.txt", type: "text/plain", size: 10 },
    ];
    const kinds = files.map(dropKind);
    expect(kinds).toEqual(["type", "too_big", "image", "txt"]);
    const skipped = files.map((f, i) => ({ name: f.name, reason: kinds[i] })).filter((s) => s.reason !== "txt") as never;
    expect(skippedMessage(skipped)).toBe(
      "Para colocar imagens, abra uma nota antes: foto.PNG. Arquivos acima de 5 MB não cabem numa nota: grande.md. Só dá para importar arquivos .md e .txt: regras.pdf.",
    );
    expect(skippedMessage([])).toBeNull();
  });
});

describe("notebook order", () => {
  const nb = (id: string, name: string, createdAt: string, updatedAt: string) =>
    ({ id, name, sortOrder: 0, createdAt, updatedAt }) as Notebook;
  const books = [nb("x", "Caderno 10", "2026-01-03", "2026-01-03"), nb("y", "caderno 2", "2026-01-01", "2026-02-01"), nb("z", "Árvore", "2026-01-02", "2026-01-02")];
  it("sorts by name with accents, case and numbers handled", () => {
    expect(sortNotebooks(books, "name", []).map((b) => b.name)).toEqual(["Árvore", "caderno 2", "Caderno 10"]);
  });
  it("sorts by creation and keeps the manual order as given", () => {
    expect(sortNotebooks(books, "created", []).map((b) => b.id)).toEqual(["y", "z", "x"]);
    expect(sortNotebooks(books, "manual", []).map((b) => b.id)).toEqual(["x", "y", "z"]);
  });
  it("counts a recently changed live note for recency, ignoring trashed ones", () => {
    const notes = [note("n", { notebookId: "z", updatedAt: "2026-03-01" }), note("t", { notebookId: "x", updatedAt: "2026-09-01", isTrashed: true })];
    expect(sortNotebooks(books, "recent", notes).map((b) => b.id)).toEqual(["z", "y", "x"]);
  });
  it("reorders by a drop at the target's index and by neighbour swaps", () => {
    expect(reorderByDrop(["a", "b", "c"], "c", "a")).toEqual(["c", "a", "b"]);
    expect(reorderByDrop(["a", "b", "c"], "a", "c")).toEqual(["b", "c", "a"]);
    expect(reorderByDrop(["a", "b"], "a", "a")).toBeNull();
    expect(swapWithNeighbour(["a", "b", "c"], "b", -1)).toEqual(["b", "a", "c"]);
    expect(swapWithNeighbour(["a", "b", "c"], "c", 1)).toBeNull();
  });
  it("asks about the notes going along", () => {
    expect(trashNotebookQuestion("Mapas", 0)).toBe("Mandar o caderno Mapas para a lixeira? Dá para restaurar tudo junto por 30 dias.");
    expect(trashNotebookQuestion("Mapas", 1)).toContain("Mapas e a nota dele para");
    expect(trashNotebookQuestion("Mapas", 3)).toContain("Mapas e as 3 notas dele para");
  });
});

describe("trash and copy texts", () => {
  it.each<[number, number, number | null, string]>([
    [3, 1, 2, "(3 notas, 1 caderno e 2 eventos)"],
    [1, 0, 1, "(1 nota, nenhum caderno e 1 evento)"],
    [2, 2, null, "(2 notas, 2 cadernos e os eventos que estiverem lá)"],
  ])("emptying %d notes and %d notebooks, %s events", (notes, books, events, part) => {
    expect(emptyTrashQuestion(notes, books, events)).toBe(`Apagar para sempre tudo o que está na lixeira deste espaço ${part}? Não dá para desfazer.`);
  });

  it("the copy status names the copied notebook and its notes from the copy's answer", () => {
    const answer = { notebookId: "n", notebookName: "Campanha (cópia)", notes: 12, images: 3 };
    expect(copyStatus("Mesa de Quinta", answer)).toBe('Cópia criada em "Mesa de Quinta" como "Campanha (cópia)" (12 notas).');
    expect(copyStatus(undefined, { ...answer, notes: 1 })).toBe('Cópia criada em outro espaço como "Campanha (cópia)" (1 nota).');
  });
});
