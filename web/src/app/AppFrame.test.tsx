import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { AppEvents, onAppEvent } from "../bridge/events";
import { resetNativeSubscriptions } from "../bridge/shell";
import { createShellDataAdapter } from "../data/shellAdapter";
import { resetAppStore, useAppStore } from "../store/appStore";
import { AppRoot } from "./AppRoot";

let shell: FakeShell;
const spaces = [
  { id: "w1", name: "Espaço da Mesa", role: "ADMIN" },
  { id: "w2", name: "Campanha", role: "VIEWER" },
];

function standardShell(): FakeShell {
  const s = installFakeShell();
  s.on("db_bootstrap_local", () => ({}))
    .on("db_purge_expired_trash", () => ({}))
    .on("db_ensure_notebooks", () => ({}))
    .on("db_list_workspaces", () => spaces)
    .on("db_list_notebooks", () => [])
    .on("db_list_notes", () => [{ id: "n1", title: "Vilões" }])
    .on("db_get_note", () => ({ id: "n1", title: "Vilões", blocks: [] }))
    .on("db_list_note_versions", () => [])
    .on("tray_set_minimize_to_tray", () => null)
    // Signed in: without an account the frame covers everything with the sign-in dialog.
    .on("account_status", () => ({ signedIn: true, account: { id: "a1", username: "ana", displayName: "Ana", avatarUpdatedAt: null }, offline: false }))
    .on("account_avatar", () => null)
    .on("profile_get", () => ({ displayName: "Ana", welcomed: true }))
    .on("app_info", () => ({ version: "0.8.0-teste.27", isTestVersion: true, dataDir: "/dados", isIsolatedProfile: true }));
  return s;
}

beforeEach(() => {
  resetAppStore();
  resetNativeSubscriptions();
  localStorage.clear();
  // This test version's notice was already closed on this computer.
  localStorage.setItem("norvo:aviso-versao-teste:0.8.0-teste.27", "visto");
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  shell?.uninstall();
});

describe("application frame", () => {
  it("starts, opens the first space and its first note, and tells the tray setting", async () => {
    shell = standardShell();
    localStorage.setItem("norvo.window.minimizeToTray", "false");
    render(<AppRoot adapter={createShellDataAdapter()} />);
    await screen.findByDisplayValue("Vilões");
    expect(useAppStore.getState().activeWorkspaceId).toBe("w1");
    expect(localStorage.getItem("norvo.lastWorkspaceId")).toBe("w1");
    expect(shell.callsOf("tray_set_minimize_to_tray")).toEqual([{ enabled: false }]);
    expect(screen.getByRole("button", { name: "Workspace: Espaço da Mesa" }).textContent).toContain("M");
  });

  it("the inspector takes no column in a space with no note chosen", async () => {
    shell = standardShell();
    shell.on("db_list_notes", ({ workspaceId }) => (workspaceId === "w1" ? [{ id: "n1", title: "Vilões" }] : []));
    const { container } = render(<AppRoot adapter={createShellDataAdapter()} />);
    await screen.findByDisplayValue("Vilões");
    act(() => useAppStore.getState().setContextDrawerOpen(true));
    expect(container.querySelector("aside.inspector-column")).toBeTruthy();
    act(() => useAppStore.getState().setActiveWorkspaceId("w2"));
    await screen.findByText("Nenhuma nota selecionada");
    expect(container.querySelector(".inspector-column")).toBeNull();
  });

  it("shows the start-up error with the command's message", async () => {
    shell = standardShell();
    shell.on("db_bootstrap_local", () => reject({ code: "STORAGE_ERROR", message: "Falha interna ao acessar o armazenamento local." }));
    render(<AppRoot adapter={createShellDataAdapter()} />);
    await screen.findByText("Falha na Inicialização do Banco Local");
    expect(screen.getByText("Falha interna ao acessar o armazenamento local.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Tentar Novamente" })).toBeTruthy();
  });

  it("Ctrl+N asks for an event in the calendar area and for a note elsewhere", async () => {
    shell = standardShell();
    render(<AppRoot adapter={createShellDataAdapter()} />);
    await screen.findByDisplayValue("Vilões");
    const seen: string[] = [];
    const offs = [
      onAppEvent(AppEvents.createEvent, () => seen.push("event")),
      onAppEvent(AppEvents.createNote, () => seen.push("note")),
    ];
    act(() => useAppStore.getState().setActiveArea("calendar"));
    fireEvent.keyDown(window, { key: "n", ctrlKey: true });
    act(() => useAppStore.getState().setActiveArea("notes"));
    fireEvent.keyDown(window, { key: "N", ctrlKey: true });
    offs.forEach((off) => off());
    expect(seen).toEqual(["event", "note"]);
  });

  it("a viewer sees the new and import buttons disabled with the viewer title", async () => {
    shell = standardShell();
    localStorage.setItem("norvo.lastWorkspaceId", "w2");
    render(<AppRoot adapter={createShellDataAdapter()} />);
    const create = await screen.findByRole("button", { name: "Criar nova nota" });
    expect(create).toHaveProperty("disabled", true);
    expect(create.getAttribute("title")).toBe("Você só pode ler este espaço: quem administra deu a você o papel de Leitor.");
    expect(screen.getByRole("button", { name: "Importar arquivo" })).toHaveProperty("disabled", true);
  });

  it("deleting the open space needs its exact name and then opens the first remaining space", async () => {
    shell = standardShell();
    let list = [...spaces];
    shell.on("db_list_workspaces", () => list);
    shell.on("db_delete_workspace", (args) => {
      list = list.filter((w) => w.id !== args.workspaceId);
      return null;
    });
    render(<AppRoot adapter={createShellDataAdapter()} />);
    fireEvent.click(await screen.findByRole("button", { name: "Workspace: Espaço da Mesa" }));
    fireEvent.contextMenu(await screen.findByText("Espaço da Mesa", { selector: ".space-name" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Apagar espaço…" }));
    const field = screen.getByLabelText("Para confirmar, escreva o nome do espaço:");
    const confirm = screen.getByRole("button", { name: "Apagar para sempre" });
    fireEvent.change(field, { target: { value: "espaço da mesa" } });
    expect(confirm).toHaveProperty("disabled", true);
    fireEvent.change(field, { target: { value: "Espaço da Mesa " } });
    expect(confirm).toHaveProperty("disabled", false);
    fireEvent.click(confirm);
    await waitFor(() => expect(useAppStore.getState().activeWorkspaceId).toBe("w2"));
    expect(shell.callsOf("db_delete_workspace")).toEqual([{ workspaceId: "w1", confirmName: "Espaço da Mesa " }]);
  });

  it("the space button opens the list of spaces, closes it when pressed again, takes the focus back and switches spaces", async () => {
    shell = standardShell();
    render(<AppRoot adapter={createShellDataAdapter()} />);
    const button = await screen.findByRole("button", { name: "Workspace: Espaço da Mesa" });
    fireEvent.click(button);
    expect(button.getAttribute("aria-expanded")).toBe("true");
    await screen.findByText("Espaços de Trabalho");
    // Pressed again: closed.
    fireEvent.click(button);
    await waitFor(() => expect(screen.queryByText("Espaços de Trabalho")).toBeNull());
    expect(button.getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(button);
    await screen.findByText("Espaços de Trabalho");
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await waitFor(() => expect(screen.queryByText("Espaços de Trabalho")).toBeNull());
    expect(document.activeElement).toBe(button);
    fireEvent.click(button);
    fireEvent.click(await screen.findByText("Campanha", { selector: ".space-name" }));
    await waitFor(() => expect(useAppStore.getState().activeWorkspaceId).toBe("w2"));
    await waitFor(() => expect(screen.queryByText("Espaços de Trabalho")).toBeNull());
  });

  it("nobody signed in: the required sign-in dialog opens over the frame and keeps the focus when the welcome opens under it", async () => {
    shell = standardShell();
    shell.on("account_status", () => ({ signedIn: false, account: null, offline: false }));
    shell.on("google_calendar_available", () => false);
    // The profile (the sign-in dialog asks for it too) arrives once the sign-in dialog is up.
    const profile = { displayName: "", welcomed: false };
    const asked: ((profile: unknown) => void)[] = [];
    let answered = false;
    shell.on("profile_get", () => (answered ? profile : new Promise((resolve) => asked.push(resolve))));
    render(<AppRoot adapter={createShellDataAdapter()} />);
    const signIn = await screen.findByRole("dialog", { name: "Entrar no Norvo" });
    // A required dialog has no close button.
    expect(screen.queryByRole("button", { name: "Fechar" })).toBeNull();
    await waitFor(() => expect(signIn.contains(document.activeElement)).toBe(true));
    await act(async () => {
      answered = true;
      asked.splice(0).forEach((answer) => answer(profile));
    });
    await screen.findByRole("dialog", { name: "Boas-vindas ao Norvo!" });
    expect(signIn.contains(document.activeElement)).toBe(true);
  });

  it("a reminder click for another space opens that space and its event in the calendar", async () => {
    shell = standardShell();
    render(<AppRoot adapter={createShellDataAdapter()} />);
    await screen.findByDisplayValue("Vilões");
    await waitFor(() => expect(shell.callsOf("shell:listen").some((a) => a.event === "norvo:abrir-aviso")).toBe(true));
    act(() => shell.emit("norvo:abrir-aviso", { workspaceId: "w2", eventId: "e1", date: "2026-12-24" }, "main"));
    expect(useAppStore.getState()).toMatchObject({
      activeWorkspaceId: "w2",
      activeArea: "calendar",
      pendingCalendarFocus: { eventId: "e1", date: "2026-12-24" },
    });
    act(() => shell.emit("norvo:abrir-aviso", { workspaceId: "gone", eventId: "e2", date: "2026-12-25" }, "main"));
    expect(useAppStore.getState().pendingCalendarFocus?.eventId).toBe("e1");
  });

  it("settings open at the asked tab and keep it for the next opening", async () => {
    shell = standardShell();
    render(<AppRoot adapter={createShellDataAdapter()} />);
    await screen.findByDisplayValue("Vilões");
    act(() => window.dispatchEvent(new CustomEvent(AppEvents.openSettings, { detail: { tab: "appearance" } })));
    // The settings come in a chunk of their own, which a busy machine loads late.
    expect((await screen.findByRole("tab", { name: "Aparência" }, { timeout: 10000 })).getAttribute("aria-selected")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "Fechar" }));
    act(() => window.dispatchEvent(new CustomEvent(AppEvents.openSettings)));
    expect(screen.getByRole("tab", { name: "Aparência" }).getAttribute("aria-selected")).toBe("true");
    fireEvent.click(screen.getByRole("tab", { name: "Sobre" }));
    await screen.findByText("Versão 0.8.0-teste.27");
    expect(screen.getByText("Perfil de teste isolado: os dados reais do Norvo não estão sendo usados.")).toBeTruthy();
  });
});
