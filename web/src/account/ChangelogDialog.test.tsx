import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { resetNativeSubscriptions } from "../bridge/shell";
import { DataProvider } from "../data/DataProvider";
import { createShellDataAdapter } from "../data/shellAdapter";
import { resetAppStore, useAppStore } from "../store/appStore";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { ChangelogDialog, changelogDate } from "./ChangelogDialog";
import { CHANGELOG } from "./changelog";
import { TestVersionNotice } from "./TestVersionNotice";

let shell: FakeShell;
const running = CHANGELOG[0].version;
beforeEach(() => {
  resetAppStore();
  resetNativeSubscriptions();
  localStorage.clear();
  shell = installFakeShell();
});
afterEach(() => {
  cleanup();
  shell.uninstall();
});

function openSpace(notes: unknown[]) {
  shell
    .on("app_info", () => ({ version: running, isTestVersion: false }))
    .on("db_list_notes_head", (args) => ({ notes: notes.slice(0, Number(args.limit)), total: notes.length }));
  render(
    <DataProvider adapter={createShellDataAdapter()}>
      <ChangelogDialog />
    </DataProvider>,
  );
  act(() => useAppStore.getState().setActiveWorkspaceId("w1"));
}

describe("news after an update", () => {
  it("a fresh installation shows nothing and remembers the running version", async () => {
    openSpace([]);
    await waitFor(() => expect(localStorage.getItem("norvo.changelog.lastSeen")).toBe(running));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("an existing user sees the running version's news once; Entendi remembers it", async () => {
    openSpace([{ id: "n1", title: "Vilões" }]);
    const dialog = await screen.findByRole("dialog", { name: "Novidades do Norvo" });
    // Whether the space holds any note is asked of its list's first row alone.
    expect(shell.callsOf("db_list_notes_head")).toEqual([
      { workspaceId: "w1", notebookId: null, isFavorite: null, isTrashed: null, tag: null, hideTrashedWithNotebook: null, limit: 1 },
    ]);
    expect(screen.getByRole("region", { name: `Versão ${running}` }).textContent).toContain(`Versão ${running} · ${changelogDate(CHANGELOG[0].date)}`);
    expect(localStorage.getItem("norvo.changelog.lastSeen")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Entendi" }));
    expect(dialog.isConnected).toBe(false);
    expect(localStorage.getItem("norvo.changelog.lastSeen")).toBe(running);
    act(() => sendAppEvent(AppEvents.showChangelog));
    expect(screen.getByRole("dialog", { name: "Novidades do Norvo" })).toBeTruthy();
  });

  it("writes the entry's day in the long Brazilian form", () => {
    expect(changelogDate("2026-12-08")).toBe("8 de dezembro de 2026");
  });
});

describe("test version notice", () => {
  it("shows once per test version and is closed for good by Escape", async () => {
    shell.on("app_info", () => ({ version: "0.8.0-teste.27", isTestVersion: true }));
    render(<TestVersionNotice />);
    expect(await screen.findByRole("dialog", { name: "Versão de teste do Norvo" })).toBeTruthy();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(localStorage.getItem("norvo:aviso-versao-teste:0.8.0-teste.27")).toBe("visto");
    cleanup();
    render(<TestVersionNotice />);
    await waitFor(() => expect(shell.callsOf("app_info")).toHaveLength(2));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
