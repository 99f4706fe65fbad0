import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppEvents, onAppEvent } from "../bridge/events";
import { resetNativeSubscriptions } from "../bridge/shell";
import { resetAppStore, useAppStore } from "../store/appStore";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { AccountTab } from "./AccountTab";
import { blockedSpacesText, confirmsUser } from "./DeleteAccountSection";
import { signInWays } from "./SignedInAccount";
import type { AccountDto } from "../bridge/accountCalls";

let shell: FakeShell;
const ACCOUNT: AccountDto = {
  id: "a1", username: "ana.silva", email: "ana@example.com", emailVerified: false, phone: "(11) 98765-4321",
  displayName: "Ana Souza de Albuquerque Cavalcanti", hasPassword: true, hasGoogle: false, avatarUpdatedAt: null,
};

function setup(account: Partial<AccountDto> = {}, offline = false) {
  shell = installFakeShell();
  shell
    .on("account_status", () => ({ signedIn: true, account: { ...ACCOUNT, ...account }, offline }))
    .on("account_avatar", () => null)
    .on("autostart_get", () => false)
    .on("account_devices", () => [
      { deviceId: "d1", deviceName: "Notebook da Ana", lastUsedAt: "2026-03-05T14:07:00", current: true },
      { deviceId: "d2", deviceName: "Computador da sala", lastUsedAt: "2026-03-04T09:01:00", current: false },
    ])
    .on("account_deletion_check", () => ({ needsPassword: true, blockedWorkspaces: [] }));
  render(<AccountTab />);
}
const type = (label: string | RegExp, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

beforeEach(() => {
  resetAppStore();
  resetNativeSubscriptions();
});
afterEach(() => {
  cleanup();
  shell?.uninstall();
});

describe("account tab texts", () => {
  it.each([
    [true, false, "usuário e senha"],
    [false, true, "conta Google"],
    [true, true, "usuário e senha e conta Google"],
  ])("password %s, Google %s: %s", (hasPassword, hasGoogle, text) => {
    expect(signInWays({ hasPassword, hasGoogle })).toBe(text);
  });

  it("names the blocked spaces from the store, one or more", () => {
    const spaces = [{ id: "w1", name: "Mesa de Sábado" }, { id: "w2", name: "Campanha" }];
    expect(blockedSpacesText(["w1", "w2"], spaces)).toBe(
      'Antes, torne outra pessoa administradora dos espaços "Mesa de Sábado", "Campanha" (em Compartilhar). Você é a única pessoa que administra, e os outros membros ficariam sem ninguém para cuidar.',
    );
    expect(blockedSpacesText(["w9"], spaces)).toMatch(/^Antes, torne outra pessoa administradora do espaço "um espaço compartilhado" \(em/);
  });

  it.each([
    ["@Ana.Silva ", true],
    ["ana.silva", true],
    ["@@ana.silva", false],
    ["ana", false],
  ])("the confirmation %j names the user: %s", (typed, ok) => {
    expect(confirmsUser(typed, "ana.silva")).toBe(ok);
  });
});

describe("account tab", () => {
  it("confirms the e-mail with six digits, a blank between them allowed, and empties the code only on success", async () => {
    setup();
    const code = await screen.findByLabelText("Código de confirmação");
    const confirm = screen.getByRole("button", { name: "Confirmar" });
    fireEvent.change(code, { target: { value: "12345" } });
    expect(confirm).toHaveProperty("disabled", true);
    fireEvent.change(code, { target: { value: "123 456" } });
    expect(confirm).toHaveProperty("disabled", false);
    shell.on("account_verify_email", () => reject({ code: "VALIDATION_ERROR", message: "Código errado." }));
    fireEvent.click(confirm);
    expect(await screen.findByText("Código errado.")).toBeTruthy();
    expect((code as HTMLInputElement).value).toBe("123 456");
    shell.on("account_verify_email", () => ({}));
    fireEvent.click(confirm);
    expect(await screen.findByText("E-mail confirmado.")).toBeTruthy();
    expect(shell.callsOf("account_verify_email").at(-1)).toEqual({ code: "123 456" });
    expect((screen.getByLabelText("Código de confirmação") as HTMLInputElement).value).toBe("");
  });

  it("a session ended elsewhere sends the page to the sign-in and keeps the typed code", async () => {
    setup();
    const changed = vi.fn();
    const off = onAppEvent(AppEvents.accountChanged, changed);
    fireEvent.change(await screen.findByLabelText("Código de confirmação"), { target: { value: "654321" } });
    shell.on("account_verify_email", () => reject({ code: "NO_ACTIVE_SESSION", message: "Entre na sua conta primeiro." }));
    fireEvent.click(screen.getByRole("button", { name: "Confirmar" }));
    expect(await screen.findByText("Entre na sua conta primeiro.")).toBeTruthy();
    expect(changed).toHaveBeenCalledTimes(1);
    expect((screen.getByLabelText("Código de confirmação") as HTMLInputElement).value).toBe("654321");
    off();
  });

  it("offline: the kept copy, the photo buttons disabled, no e-mail box and no deletion", async () => {
    setup({}, true);
    expect(await screen.findByText("Sem conexão com o servidor do Norvo agora: os dados acima são os guardados neste computador.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Escolher foto" })).toHaveProperty("disabled", true);
    expect(screen.queryByLabelText("Código de confirmação")).toBeNull();
    expect(screen.queryByText("Apagar minha conta")).toBeNull();
    expect(screen.getByText("Seus computadores")).toBeTruthy();
  });

  it("disconnects another computer: erase, then keep, hides the acknowledgement and sends wipe false", async () => {
    setup();
    shell.on("account_disconnect_device", () => null);
    expect(await screen.findByText("Notebook da Ana (este computador)")).toBeTruthy();
    expect(screen.getByText("Usado pela última vez em 05/03, 14:07")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Desconectar" }));
    const dialog = screen.getByRole("dialog", { name: "Desconectar Computador da sala" });
    const go = within(dialog).getByRole("button", { name: "Desconectar" });
    expect(go).toHaveProperty("disabled", true);
    fireEvent.click(within(dialog).getByLabelText(/Apagar tudo dele/));
    const ack = within(dialog).getByLabelText(/Entendo que apagar não tem volta/);
    expect(go).toHaveProperty("disabled", true);
    fireEvent.click(ack);
    expect(go).toHaveProperty("disabled", false);
    fireEvent.click(within(dialog).getByLabelText(/Só tirar o acesso/));
    expect(within(dialog).queryByLabelText(/Entendo que apagar não tem volta/)).toBeNull();
    fireEvent.click(go);
    expect(await screen.findByText("Computador da sala foi desconectado. Ele perde o acesso ao que vier depois; o que já está lá fica.")).toBeTruthy();
    expect(shell.callsOf("account_disconnect_device")).toEqual([{ deviceId: "d2", wipe: false }]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(shell.callsOf("account_devices")).toHaveLength(2);
  });

  it("two blocked spaces: the alert, and no way to confirm", async () => {
    useAppStore.setState({ workspaces: [{ id: "w1", name: "Mesa" }, { id: "w2", name: "Campanha" }] as never });
    setup();
    shell.on("account_deletion_check", () => ({ needsPassword: false, blockedWorkspaces: ["w1", "w2"] }));
    fireEvent.click(await screen.findByRole("button", { name: "Quero apagar minha conta" }));
    expect(await screen.findByText(/dos espaços "Mesa", "Campanha" \(em Compartilhar\)/)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Apagar a conta para sempre" })).toBeNull();
  });

  it("deletes the account with the user name as typed, keeping this computer's data", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    setup();
    shell.on("sync_delete_account", () => null);
    const changed = vi.fn();
    const off = onAppEvent(AppEvents.accountChanged, changed);
    fireEvent.click(await screen.findByRole("button", { name: "Quero apagar minha conta" }));
    const remove = await screen.findByRole("button", { name: "Apagar a conta para sempre" });
    type(/Para confirmar, digite o seu nome de usuário/, "  @Ana.Silva ");
    expect(remove).toHaveProperty("disabled", true);
    type("Sua senha", "segredo123");
    expect(remove).toHaveProperty("disabled", false);
    fireEvent.click(remove);
    await waitFor(() => expect(alert).toHaveBeenCalledWith("Sua conta foi apagada. As notas e eventos deste computador ficaram aqui."));
    expect(shell.callsOf("sync_delete_account")).toEqual([{ confirm: "@Ana.Silva", password: "segredo123", wipe: false }]);
    expect(changed).toHaveBeenCalled();
    off();
  });

  it("start with the system: shows what autostart_set answers, and its plain-text failure", async () => {
    setup();
    const box = (await screen.findByLabelText(/Abrir o Norvo junto com o sistema/)) as HTMLInputElement;
    shell.on("autostart_set", () => reject("  "));
    await act(async () => {
      fireEvent.click(box);
    });
    expect(await screen.findByText("Não foi possível mudar a inicialização com o sistema.")).toBeTruthy();
    expect(box.checked).toBe(false);
    shell.on("autostart_set", (a) => a.enabled);
    fireEvent.click(box);
    await waitFor(() => expect(box.checked).toBe(true));
  });

  it("an open deletion panel and what was typed in it stay through a status answered from the kept copy", async () => {
    setup();
    fireEvent.click(await screen.findByRole("button", { name: "Quero apagar minha conta" }));
    const name = await screen.findByLabelText(/Para confirmar, digite o seu nome de usuário/);
    fireEvent.change(name, { target: { value: "ana.silva" } });
    // A slow server: the next status is the kept copy, then the server again.
    shell.on("account_status", () => ({ signedIn: true, account: ACCOUNT, offline: true }));
    act(() => window.dispatchEvent(new CustomEvent(AppEvents.accountChanged)));
    await screen.findByText(/os dados acima são os guardados neste computador/);
    expect((screen.getByLabelText(/Para confirmar, digite o seu nome de usuário/) as HTMLInputElement).value).toBe("ana.silva");
    shell.on("account_status", () => ({ signedIn: true, account: ACCOUNT, offline: false }));
    act(() => window.dispatchEvent(new CustomEvent(AppEvents.accountChanged)));
    await waitFor(() => expect(screen.queryByText(/os dados acima são os guardados/)).toBeNull());
    expect((screen.getByLabelText(/Para confirmar, digite o seu nome de usuário/) as HTMLInputElement).value).toBe("ana.silva");
    expect(screen.getByRole("button", { name: "Apagar a conta para sempre" })).toBeTruthy();
  });

  it("Enter in the e-mail code confirms it, and the answer shows beside the e-mail, not at the tab's foot", async () => {
    setup();
    const code = await screen.findByLabelText("Código de confirmação");
    shell.on("account_verify_email", () => ({}));
    fireEvent.change(code, { target: { value: "12345" } });
    fireEvent.keyDown(code, { key: "Enter" });
    expect(shell.callsOf("account_verify_email")).toEqual([]);
    fireEvent.change(code, { target: { value: "123456" } });
    fireEvent.keyDown(code, { key: "Enter" });
    const done = await screen.findByText("E-mail confirmado.");
    expect(shell.callsOf("account_verify_email")).toEqual([{ code: "123456" }]);
    // Right after the e-mail block, before the sign-out row and the sections below it.
    const signOut = screen.getByRole("button", { name: "Sair" });
    expect(done.compareDocumentPosition(signOut) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });
});
