import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { downloadFileName, saveTextFile } from "./textFile";

describe("downloadFileName", () => {
  it.each([
    ["Ata: 3/4", "md", "Ata- 3-4.md"],
    ["resumo.md", "md", "resumo.md"],
    ["   ", "txt", "Nota.txt"],
    ["  Sessão\t\t3  <final>  ", "csv", "Sessão 3 -final-.csv"],
    ["x".repeat(130), "md", `${"x".repeat(120)}.md`],
  ])("%j as .%s", (name, extension, expected) => {
    expect(downloadFileName(name, extension)).toBe(expected);
  });
});

describe("saveTextFile", () => {
  let shell: FakeShell | null = null;
  afterEach(() => {
    shell?.uninstall();
    shell = null;
    vi.useRealTimers();
  });

  it("in the desktop program, answers the saved path, a cancel, or passes the failure on", async () => {
    shell = installFakeShell();
    const answers: unknown[] = ["/home/ana/Sessões.csv", null];
    shell.on("export_text_file", () => (answers.length ? answers.shift() : reject({ code: "VALIDATION_ERROR", message: "Conteúdo grande demais para exportar." })));
    const file = { filename: "Sessões", content: "a;b\r\n", mimeType: "text/csv", extension: "csv" };
    expect(await saveTextFile(file)).toEqual({ status: "saved", path: "/home/ana/Sessões.csv" });
    expect(await saveTextFile(file)).toEqual({ status: "cancelled" });
    await expect(saveTextFile(file)).rejects.toMatchObject({ message: "Conteúdo grande demais para exportar." });
    expect(shell.callsOf("export_text_file")[0]).toEqual({ suggestedName: "Sessões", extension: "csv", content: "a;b\r\n" });
  });

  describe("in a browser", () => {
    beforeEach(() => {
      vi.useFakeTimers();
      (URL as unknown as { createObjectURL: unknown }).createObjectURL = vi.fn(() => "blob:x");
      (URL as unknown as { revokeObjectURL: unknown }).revokeObjectURL = vi.fn();
    });

    it("offers a download of the typed content and removes its link afterwards", async () => {
      const clicked: HTMLAnchorElement[] = [];
      const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
        clicked.push(this);
      });
      expect(await saveTextFile({ filename: "Ata: 3/4", content: "# Ata", mimeType: "text/markdown", extension: "md" })).toEqual({
        status: "downloaded",
      });
      const blob = (URL.createObjectURL as unknown as { mock: { calls: [Blob][] } }).mock.calls[0][0];
      expect(blob.type).toBe("text/markdown;charset=utf-8");
      expect(clicked[0].download).toBe("Ata- 3-4.md");
      expect(document.body.contains(clicked[0])).toBe(true);
      vi.advanceTimersByTime(200);
      expect(document.body.contains(clicked[0])).toBe(false);
      expect(URL.revokeObjectURL).toHaveBeenCalledWith("blob:x");
      click.mockRestore();
    });
  });
});
