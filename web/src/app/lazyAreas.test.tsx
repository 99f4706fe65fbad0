import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";

let shell: FakeShell;
// A fresh module each time: which chunks have arrived, and whether the
// background loads began, are the page's own state.
let areas: typeof import("./lazyAreas");
beforeEach(async () => {
  shell = installFakeShell();
  shell.on("app_info", () => ({ version: "1.0.0", isTestVersion: false }));
  vi.resetModules();
  areas = await import("./lazyAreas");
});
afterEach(() => {
  cleanup();
  shell.uninstall();
});

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe("lazily loaded areas", () => {
  it("an opening sent while the area's chunk is on the way opens it once it arrives, on the tab asked for", async () => {
    const { LazyArea } = areas;
    render(<LazyArea name="settings" />);
    expect(screen.queryByRole("dialog")).toBeNull();
    act(() => sendAppEvent(AppEvents.openSettings, { tab: "calendar" }));
    const dialog = await screen.findByRole("dialog", { name: "Configurações" }, { timeout: 20000 });
    expect(dialog).toBeTruthy();
    expect(screen.getByRole("tab", { selected: true }).textContent).toContain("Calendário");
  });

  it("the dialog draws the sections other areas declared for it as soon as it opens", async () => {
    const { LazyArea } = areas;
    render(<LazyArea name="settings" />);
    act(() => sendAppEvent(AppEvents.openSettings, { tab: "about" }));
    await screen.findByRole("dialog", { name: "Configurações" }, { timeout: 20000 });
    // Fetched with the dialog: no wait for a chunk of its own.
    expect(screen.getByRole("button", { name: "Gerar diagnóstico…" })).toBeTruthy();
  });

  it("a waiting area is not fetched for itself until the background loads begin", async () => {
    const { LazyArea, loadAreasInBackground } = areas;
    render(<LazyArea name="testVersion" waits />);
    await sleep(300);
    expect(shell.callsOf("app_info")).toHaveLength(0);
    loadAreasInBackground();
    await waitFor(() => expect(shell.callsOf("app_info")).toHaveLength(1), { timeout: 20000 });
  });

  it("a waiting area comes at once when it is opened", async () => {
    const { LazyArea } = areas;
    render(<LazyArea name="settings" waits />);
    act(() => sendAppEvent(AppEvents.openSettings, { tab: "calendar" }));
    await screen.findByRole("dialog", { name: "Configurações" }, { timeout: 20000 });
    expect(screen.getByRole("tab", { selected: true }).textContent).toContain("Calendário");
  });

  it("a waiting area comes at once when it is asked for now", async () => {
    const { LazyArea } = areas;
    const asked = render(<LazyArea name="testVersion" waits />);
    await sleep(300);
    expect(shell.callsOf("app_info")).toHaveLength(0);
    asked.rerender(<LazyArea name="testVersion" waits now />);
    await waitFor(() => expect(shell.callsOf("app_info")).toHaveLength(1), { timeout: 20000 });
  });
});
