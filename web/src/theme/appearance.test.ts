import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { applyAppearance, readAppearance, resetTitleBarMemory, resolveAppearance } from "./appearance";
import { THEMES, contrast, mix } from "./themes";

const conclave = THEMES[0].base;
let shell: FakeShell;
beforeEach(() => {
  localStorage.clear();
  resetTitleBarMemory();
  shell = installFakeShell();
});
afterEach(() => shell.uninstall());

describe("appearance", () => {
  it.each([
    [null, { themeId: "conclave" }],
    ["não é json", { themeId: "conclave" }],
    [JSON.stringify({ themeId: 3 }), { themeId: "conclave" }],
    [JSON.stringify({ themeId: "sumiu" }), { themeId: "conclave" }],
    [JSON.stringify({ themeId: "onix", custom: { ...conclave, accent: "#12345" } }), { themeId: "onix" }],
    [JSON.stringify({ themeId: "onix", custom: { ...conclave, accent: "#ABCDEF" } }), { themeId: "onix", custom: { ...conclave, accent: "#abcdef" } }],
  ])("reads %s", (stored, expected) => {
    if (stored !== null) localStorage.setItem("norvo:aparencia", stored);
    expect(readAppearance()).toEqual(expected);
  });

  it("keeps the conclave overrides for an unchanged custom base, derives all tokens once it differs", () => {
    expect(resolveAppearance({ themeId: "conclave", custom: { ...conclave } }).tokens.card).toBe("#221c15");
    const changed = resolveAppearance({ themeId: "conclave", custom: { ...conclave, accent: "#ff0000" } }).tokens;
    expect(changed.card).toBe(mix(conclave.panels, conclave.text, 0.045));
    expect(changed["foreground-secondary"]).toBe(mix(mix(conclave.text, conclave.panels, 0.3), "#ff0000", 0.15));
  });

  it("draws the dot pattern first and the gradient second", () => {
    const r = resolveAppearance({ themeId: "corvantes-tilmar" });
    expect(r.backgroundImage).toBe(`radial-gradient(#a67cff1f 1px, transparent 1.2px), linear-gradient(135deg, #160c20 0%, ${mix("#160c20", "#a67cff", 0.42)} 100%)`);
    expect(r.backgroundSize).toBe("14px 14px, 100% 100%");
    expect(resolveAppearance({ themeId: "onix" })).toMatchObject({ backgroundImage: "none", backgroundSize: "auto" });
  });

  it("applies the variables and colours the title bar once per distinct appearance", () => {
    const root = document.createElement("div");
    applyAppearance({ themeId: "claro" }, root);
    applyAppearance({ themeId: "claro" }, root);
    expect(root.style.getPropertyValue("--norvo-bg")).toBe("225 227 232");
    expect(root.style.colorScheme).toBe("light");
    expect(shell.callsOf("set_title_bar_colors")).toEqual([{ caption: "#e1e3e8", text: "#17181c", border: expect.any(String), light: true }]);
    applyAppearance({ themeId: "conclave", custom: { ...conclave, calendarDay: "#00ff00" } }, root);
    expect(shell.callsOf("set_title_bar_colors")[1]).toMatchObject({ caption: "#0c0a08", light: false });
    expect(root.style.getPropertyValue("--norvo-calendar-day")).toBe("#00ff00");
    expect(root.style.colorScheme).toBe("dark");
  });

  it("sends again after a failed title-bar call", async () => {
    const error = console.error;
    console.error = () => {};
    shell.on("set_title_bar_colors", () => reject({ code: "STORAGE_ERROR", message: "x" }));
    const root = document.createElement("div");
    applyAppearance({ themeId: "onix" }, root);
    await new Promise((r) => setTimeout(r, 0));
    applyAppearance({ themeId: "onix" }, root);
    console.error = error;
    expect(shell.callsOf("set_title_bar_colors")).toHaveLength(2);
  });

  it("computes the contrast of the pair", () => {
    expect(contrast("#000000", "#ffffff")).toBeCloseTo(21, 5);
    expect(contrast("#123456", "#123456")).toBe(1);
  });
});
