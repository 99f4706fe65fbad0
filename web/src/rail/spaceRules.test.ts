import { describe, expect, it } from "vitest";
import { toWorkspace } from "../model/mappers";
import { mayAddEvents, mayCreate, sameNameMarks, spaceInitial } from "./spaceRules";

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

  it("derives the rights of a space", () => {
    const space = (extra: Record<string, unknown>) => toWorkspace({ id: "w", name: "x", role: "EDITOR", ...extra });
    expect(mayCreate(space({}))).toBe(true);
    expect(mayCreate(space({ canCreate: false }))).toBe(false);
    expect(mayCreate(space({ role: "VIEWER" }))).toBe(false);
    expect(mayAddEvents(space({ canEditEvents: false }))).toBe(false);
    expect(mayAddEvents(space({ canAddEvents: true, canEditEvents: false }))).toBe(true);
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
});
