import { describe, expect, it } from "vitest";
import { formatByteSize, formatSavedAt, noteCount } from "./texts";

describe("data tab texts", () => {
  it.each([
    [0, "0 bytes"],
    [1023, "1023 bytes"],
    [1024, "1 KB"],
    [1536, "1,5 KB"],
    [1024 * 1024 - 1, "1.024 KB"],
    [1.5 * 1024 * 1024, "1,5 MB"],
    [1.25 * 1024 ** 3, "1,3 GB"],
    [3 * 1024 ** 4, "3.072 GB"],
  ])("%d bytes read %s", (n, text) => {
    expect(formatByteSize(n)).toBe(text);
  });

  it("writes a saved date in this computer's zone, and nothing for a missing or unreadable one", () => {
    const local = new Date(2025, 2, 1, 14, 25, 30);
    expect(formatSavedAt(local.toISOString())).toBe("01/03/2025 às 14:25");
    expect(formatSavedAt(null)).toBeNull();
    expect(formatSavedAt("")).toBeNull();
    expect(formatSavedAt("ontem à tarde")).toBeNull();
  });

  it.each([
    [0, "0 notas"],
    [1, "1 nota"],
    [2, "2 notas"],
  ])("counts %d as %s", (n, text) => {
    expect(noteCount(n)).toBe(text);
  });
});
