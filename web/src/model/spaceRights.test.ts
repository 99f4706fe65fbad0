import { describe, expect, it } from "vitest";
import { toWorkspace } from "./mappers";
import { mayAddEvents, mayCreate } from "./spaceRights";

describe("space rights", () => {
  it("derives the rights of a space", () => {
    const space = (extra: Record<string, unknown>) => toWorkspace({ id: "w", name: "x", role: "EDITOR", ...extra });
    expect(mayCreate(space({}))).toBe(true);
    expect(mayCreate(space({ canCreate: false }))).toBe(false);
    expect(mayCreate(space({ role: "VIEWER" }))).toBe(false);
    expect(mayAddEvents(space({ canEditEvents: false }))).toBe(false);
    expect(mayAddEvents(space({ canAddEvents: true, canEditEvents: false }))).toBe(true);
  });
});
