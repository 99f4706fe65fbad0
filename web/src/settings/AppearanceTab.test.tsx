import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { readAppearance, resetTitleBarMemory } from "../theme/appearance";
import { AppearanceTab } from "./AppearanceTab";

let shell: FakeShell;
beforeEach(() => {
  localStorage.clear();
  resetTitleBarMemory();
  shell = installFakeShell();
});
afterEach(() => {
  cleanup();
  shell.uninstall();
});

describe("appearance tab", () => {
  it("takes six typed digits as a lower-case colour, ignores five, and restores the field on leaving", () => {
    render(<AppearanceTab />);
    const field = screen.getByLabelText("Destaque: código da cor") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "FF00AA" } });
    expect(readAppearance().custom?.accent).toBe("#ff00aa");
    fireEvent.change(field, { target: { value: "12345" } });
    expect(readAppearance().custom?.accent).toBe("#ff00aa");
    fireEvent.blur(field);
    expect(field.value).toBe("#ff00aa");
    expect(document.documentElement.style.getPropertyValue("--norvo-accent")).toBe("255 0 170");
  });

  it("warns about text and panels of the same colour; a theme card drops the customisation", () => {
    render(<AppearanceTab />);
    fireEvent.change(screen.getByLabelText("Texto: código da cor"), { target: { value: "#17130f" } });
    expect(screen.getByText("O texto pode ficar difícil de ler sobre os painéis com estas cores.")).toBeTruthy();
    expect(screen.getByText("Personalizado a partir do tema Conclave.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: /Ônix/ }));
    expect(readAppearance()).toEqual({ themeId: "onix" });
    expect(screen.getByRole("button", { name: "Voltar ao tema" })).toHaveProperty("disabled", true);
  });

  it("unchecking the window setting stores false and tells the native side", () => {
    render(<AppearanceTab />);
    fireEvent.click(screen.getByRole("checkbox"));
    expect(localStorage.getItem("norvo.window.minimizeToTray")).toBe("false");
    expect(shell.callsOf("tray_set_minimize_to_tray")).toEqual([{ enabled: false }]);
  });
});
