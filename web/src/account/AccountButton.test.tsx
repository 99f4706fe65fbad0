import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AppEvents, onAppEvent, sendAppEvent } from "../bridge/events";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { AccountButton } from "./AccountButton";

let shell: FakeShell;
afterEach(() => {
  cleanup();
  shell?.uninstall();
});

describe("account button", () => {
  it("draws nothing while the status fails, then the photo of the account, and opens its tab", async () => {
    shell = installFakeShell();
    shell.on("account_status", () => reject({ code: "STORAGE_ERROR", message: "Falha interna na conta." }));
    shell.on("account_avatar", () => "data:image/jpeg;base64,QUJD");
    render(<AccountButton />);
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(screen.queryByRole("button", { name: "Sua conta" })).toBeNull();
    shell.on("account_status", () => ({ signedIn: true, account: { id: "a", displayName: "Ana", avatarUpdatedAt: "t1" }, offline: false }));
    act(() => sendAppEvent(AppEvents.accountChanged));
    const button = await screen.findByRole("button", { name: "Sua conta" });
    expect(button.getAttribute("title")).toBe("Ana: sua conta");
    await waitFor(() => expect(screen.getByAltText("Foto de Ana").getAttribute("src")).toBe("data:image/jpeg;base64,QUJD"));
    const opened = vi.fn();
    const off = onAppEvent(AppEvents.openSettings, opened);
    fireEvent.click(button);
    expect(opened).toHaveBeenCalledWith({ tab: "account" });
    off();
  });

  it("an answer that is not an image shows the initial", async () => {
    shell = installFakeShell();
    shell.on("account_status", () => ({ signedIn: true, account: { id: "a", displayName: " bruno", avatarUpdatedAt: null }, offline: false }));
    shell.on("account_avatar", () => "https://exemplo/foto.png");
    render(<AccountButton />);
    expect((await screen.findByRole("button", { name: "Sua conta" })).textContent).toBe("B");
  });
});
