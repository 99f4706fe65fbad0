import { afterEach, describe, expect, it, vi } from "vitest";
import { printRecoveryKey, recoverySheetHtml, sheetKey } from "./printRecoveryKey";

afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = "";
});

describe("the recovery sheet", () => {
  it("keeps only upper-case letters, digits and hyphens of the key", () => {
    expect(sheetKey("ab12-CD34 <x>-EF56\n")).toBe("12-CD34-EF56");
    const html = recoverySheetHtml("AB12-cd34 -<b>EF", new Date(2026, 2, 5));
    expect(html).toContain('<div class="key">AB12-34-EF</div>');
    expect(html).toContain("Criada em 05/03/2026.");
    expect(html).toContain('<html lang="pt-BR">');
    expect(html).not.toContain("<b>");
  });

  it("writes the sheet into a hidden frame, prints it after 50 ms and removes the frame a second later", () => {
    vi.useFakeTimers();
    printRecoveryKey("ABCD-EFGH");
    const frame = document.querySelector("iframe")!;
    expect(frame.getAttribute("aria-hidden")).toBe("true");
    expect(frame.contentDocument!.title).toBe("Norvo — chave de recuperação");
    expect(frame.contentDocument!.querySelector(".key")!.textContent).toBe("ABCD-EFGH");
    const print = vi.fn();
    frame.contentWindow!.focus = vi.fn();
    frame.contentWindow!.print = print;
    vi.advanceTimersByTime(49);
    expect(print).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(print).toHaveBeenCalledOnce();
    vi.advanceTimersByTime(999);
    expect(document.querySelector("iframe")).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(document.querySelector("iframe")).toBeNull();
  });

  it("removes the frame even when printing fails", () => {
    vi.useFakeTimers();
    printRecoveryKey("ABCD");
    const frame = document.querySelector("iframe")!;
    frame.contentWindow!.focus = vi.fn();
    frame.contentWindow!.print = () => {
      throw new Error("sem impressora");
    };
    expect(() => vi.advanceTimersByTime(50)).toThrow("sem impressora");
    vi.advanceTimersByTime(1000);
    expect(document.querySelector("iframe")).toBeNull();
  });
});
