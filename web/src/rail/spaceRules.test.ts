import { describe, expect, it } from "vitest";
import { sameNameMarks, spaceInitial } from "./spaceRules";

describe("space rules", () => {
  it.each([
    ["Espaço da Mesa", "M"],
    ["espaço DOS Bardos", "B"],
    ["Espaço de ", "E"],
    ["campanha", "C"],
    ["Espaçonave", "E"],
  ])("initial of %j is %s", (name, initial) => {
    expect(spaceInitial(name)).toBe(initial);
  });

  it("tells apart spaces of one name, the synchronised one marked; a name of its own gets no mark", () => {
    const spaces = [
      { id: "a", name: "Espaço de Ana" },
      { id: "b", name: "Espaço de Ana " },
      { id: "c", name: "Mesa de Sábado" },
    ];
    expect([...sameNameMarks(spaces, new Set(["b"]))]).toEqual([
      ["a", "só neste computador"],
      ["b", "sincronizado"],
    ]);
  });

  it("two synchronised spaces of one name stay apart by when each was made, to the second when the minute is shared", () => {
    const at = (iso: string) => new Date(iso).toISOString();
    const spaces = [
      { id: "a", name: "Espaço de Ana", createdAt: at("2026-12-28T17:03:05") },
      { id: "b", name: "Espaço de Ana", createdAt: at("2026-12-20T09:15:00") },
      { id: "c", name: "Mesa", createdAt: at("2026-12-28T17:03:05") },
      { id: "d", name: "Mesa", createdAt: at("2026-12-28T17:03:41") },
    ];
    expect([...sameNameMarks(spaces, new Set(["a", "b", "c", "d"]))]).toEqual([
      ["a", "sincronizado · criado em 28/12/2026 às 17:03"],
      ["b", "sincronizado · criado em 20/12/2026 às 09:15"],
      ["c", "sincronizado · criado em 28/12/2026 às 17:03:05"],
      ["d", "sincronizado · criado em 28/12/2026 às 17:03:41"],
    ]);
  });
});
