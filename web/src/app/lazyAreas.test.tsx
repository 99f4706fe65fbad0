import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { LazyArea } from "./lazyAreas";

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell();
});
afterEach(() => {
  cleanup();
  shell.uninstall();
});

describe("lazily loaded areas", () => {
  it("an opening sent while the area's chunk is on the way opens it once it arrives, on the tab asked for", async () => {
    render(<LazyArea name="settings" />);
    expect(screen.queryByRole("dialog")).toBeNull();
    act(() => sendAppEvent(AppEvents.openSettings, { tab: "calendar" }));
    const dialog = await screen.findByRole("dialog", { name: "Configurações" }, { timeout: 20000 });
    expect(dialog).toBeTruthy();
    expect(screen.getByRole("tab", { selected: true }).textContent).toContain("Calendário");
  });
});
