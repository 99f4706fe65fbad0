import { describe, expect, it } from "vitest";
import { formatAccountBytes } from "./calls";
import { rowStatus, usageFill } from "./spaces";
import type { WorkspaceSyncDto } from "./calls";

describe("account bytes", () => {
  it.each([
    [0, "0 KB"],
    [1048575, "1.024 KB"],
    [1048576, "1 MB"],
    [1572864, "1,5 MB"],
    [157286400, "150 MB"],
    [104805171, "99,9 MB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(formatAccountBytes(bytes)).toBe(text);
  });

  it("a quota of 0 fills the bar to the full width once something is used", () => {
    expect(usageFill({ usedBytes: 10, quotaBytes: 0 })).toBe(100);
    expect(usageFill({ usedBytes: 0, quotaBytes: 0 })).toBe(0);
    expect(usageFill({ usedBytes: 25, quotaBytes: 100 })).toBe(25);
  });
});

const space = (w: Partial<WorkspaceSyncDto>): WorkspaceSyncDto => ({
  workspaceId: "w1", name: "Mesa", state: "LINKED", pending: 0, conflicts: 0, failed: 0, notices: 0, role: "ADMIN",
  lastError: null, lastSyncedAt: null, ...w,
});

describe("a space's status line", () => {
  it.each([
    ["progress first", space({ state: "LOCAL" }), { workspaceId: "w1", done: 3, total: 9 }, "Enviando a primeira cópia… 3 de 9"],
    ["local", space({ state: "LOCAL", failed: 2 }), null, "Só neste computador"],
    ["interrupted first copy", space({ state: "LINKING" }), null, "A primeira cópia não terminou"],
    ["failed wins over pending", space({ failed: 1, pending: 4, conflicts: 2 }), null, "1 mudança não foi aceita"],
    ["failed, plural", space({ failed: 3 }), null, "3 mudanças não foram aceitas"],
    ["conflicts", space({ conflicts: 2, pending: 1 }), null, "2 itens mudaram em outro lugar"],
    ["one conflict", space({ conflicts: 1 }), null, "1 item mudou em outro lugar"],
    ["pending", space({ pending: 1 }), null, "1 mudança para enviar"],
    ["in step", space({}), null, "Sincronizado"],
  ])("%s", (_name, w, progress, text) => {
    expect(rowStatus(w, progress).text).toBe(text);
  });

  it("two pending changes with a last error carry the error; a time of the last pass is given as hour and minute", () => {
    const status = rowStatus(space({ pending: 2, lastError: "Servidor fora do ar" }), null);
    expect(status).toEqual({ tone: "pending", text: "2 mudanças para enviar", error: "Servidor fora do ar" });
    const at = new Date(2026, 11, 19, 9, 5).toISOString();
    expect(rowStatus(space({ lastSyncedAt: at }), null).text).toBe("Sincronizado às 09:05");
  });
});
