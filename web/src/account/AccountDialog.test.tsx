import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppEvents, onAppEvent } from "../bridge/events";
import { resetNativeSubscriptions } from "../bridge/shell";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { AccountDialog, PASSWORD_TOO_LONG, SESSION_ENDED_TEXT, canSubmit, type AccountForm } from "./AccountDialog";
import { AccountWatcher } from "./AccountWatcher";
import { accountCalls, noticeSessionLost, openAccountDialog } from "../bridge/accountCalls";

let shell: FakeShell;
const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));
const OFFLINE = { code: "STORAGE_ERROR", message: "Sem conexão com o servidor do Norvo. Confira a internet e tente de novo." };

function setup(profile = { displayName: "Teste", welcomed: false }, signedIn = false) {
  shell = installFakeShell();
  shell
    .on("profile_get", () => profile)
    .on("google_calendar_available", () => false)
    .on("google_calendar_cancel", () => null)
    .on("account_status", () => ({ signedIn, account: null, offline: false }));
  render(
    <>
      <AccountDialog />
      <AccountWatcher />
    </>,
  );
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
const type = (label: string, value: string) => fireEvent.change(field(label), { target: { value } });
const dialog = () => screen.queryByRole("dialog", { name: "Entrar no Norvo" });

beforeEach(() => {
  resetNativeSubscriptions();
  window.localStorage.clear();
});
afterEach(() => {
  cleanup();
  shell?.uninstall();
});

describe("what each mode asks before its button is enabled", () => {
  const base: AccountForm = { login: "", password: "", name: "", username: "", email: "", phone: "", code: "" };
  it.each<[string, Partial<AccountForm>, boolean]>([
    ["login", { login: " ana ", password: "x" }, true],
    ["login", { login: "   ", password: "x" }, false],
    ["register", { name: "Ana", username: "ana", email: "a@b.c", phone: "11", password: "12345678" }, true],
    ["register", { name: "Ana", username: "ana", email: "a@b.c", phone: "  ", password: "12345678" }, false],
    ["register", { name: "Ana", username: "ana", email: "a@b.c", phone: "11", password: "1234567" }, false],
    ["register", { name: "Ana", username: "ana", email: "a@b.c", phone: "11", password: "ç".repeat(128) }, true],
    ["register", { name: "Ana", username: "ana", email: "a@b.c", phone: "11", password: "x".repeat(129) }, false],
    // Four characters the server counts as four, eight UTF-16 units.
    ["register", { name: "Ana", username: "ana", email: "a@b.c", phone: "11", password: "🐉🐉🐉🐉" }, false],
    ["reset", { code: "123456", password: "🐉".repeat(128) }, true],
    ["reset", { code: "123456", password: "x".repeat(10_000) }, false],
    ["forgot", { email: " a@b.c " }, true],
    ["reset", { code: "123 456", password: "12345678" }, true],
    ["reset", { code: "12345", password: "12345678" }, false],
    ["reset", { code: "1234567", password: "12345678" }, false],
    ["google", { login: "ana", password: "x" }, false],
  ])("%s with %j: %s", (mode, fields, enabled) => {
    expect(canSubmit(mode as never, { ...base, ...fields })).toBe(enabled);
  });
});

describe("sign-in dialog", () => {
  it("opened by the watcher as required: Escape and the backdrop leave it, and it has no close button", async () => {
    setup();
    await waitFor(() => expect(dialog()).toBeTruthy());
    expect(screen.getByText(/Para usar o Norvo, crie sua conta ou entre\./)).toBeTruthy();
    expect(field("Como quer ser chamado?").value).toBe("");
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    fireEvent.mouseDown(document.querySelector(".account-cover")!);
    expect(dialog()).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Fechar" })).toBeNull();
  });

  it("takes the local profile's name once the welcome is done; a dialog not required closes", async () => {
    setup({ displayName: "Ana Souza", welcomed: true }, true);
    act(() => openAccountDialog("register"));
    await waitFor(() => expect(field("Como quer ser chamado?").value).toBe("Ana Souza"));
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(dialog()).toBeNull();
  });

  it("without the server keeps every field and shows the native message; once it is back, creates the account", async () => {
    setup();
    await waitFor(() => expect(dialog()).toBeTruthy());
    let reachable = false;
    shell.on("account_register", () => (reachable ? {} : reject(OFFLINE)));
    const changed = vi.fn();
    const off = onAppEvent(AppEvents.accountChanged, changed);
    type("Como quer ser chamado?", " Ana ");
    type("Nome de usuário", "ana.silva");
    type("E-mail", "ana@example.com");
    type("Celular (com DDD)", "(11) 98765-4321");
    type("Senha (pelo menos 8 caracteres)", "segredo123");
    fireEvent.submit(field("E-mail").form!);
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", OFFLINE.message);
    expect(changed).not.toHaveBeenCalled();
    expect(field("Nome de usuário").value).toBe("ana.silva");
    expect(field("Senha (pelo menos 8 caracteres)").value).toBe("segredo123");
    reachable = true;
    shell.on("account_status", () => ({ signedIn: true, account: null, offline: false }));
    fireEvent.click(screen.getByRole("button", { name: "Criar conta" }));
    await waitFor(() => expect(dialog()).toBeNull());
    expect(shell.callsOf("account_register").at(-1)).toEqual({
      input: { displayName: "Ana", username: "ana.silva", email: "ana@example.com", phone: "(11) 98765-4321", password: "segredo123" },
    });
    expect(changed).toHaveBeenCalled();
    off();
  });

  it("a new password past 128 characters is kept whole, told the bound and not sent", async () => {
    setup();
    await waitFor(() => expect(dialog()).toBeTruthy());
    shell.on("account_register", () => ({}));
    type("Como quer ser chamado?", "Ana");
    type("Nome de usuário", "ana.silva");
    type("E-mail", "ana@example.com");
    type("Celular (com DDD)", "(11) 98765-4321");
    const pasted = "s".repeat(129);
    type("Senha (pelo menos 8 caracteres)", pasted);
    expect(field("Senha (pelo menos 8 caracteres)").value).toBe(pasted);
    expect(screen.getByText(PASSWORD_TOO_LONG)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Criar conta" })).toHaveProperty("disabled", true);
    fireEvent.submit(field("E-mail").form!);
    await flush();
    expect(shell.callsOf("account_register")).toEqual([]);
    type("Senha (pelo menos 8 caracteres)", pasted.slice(1));
    expect(screen.queryByText(PASSWORD_TOO_LONG)).toBeNull();
    expect(screen.getByRole("button", { name: "Criar conta" })).toHaveProperty("disabled", false);
  });

  it("a sign-up whose session could not be kept says the account exists and opens Já possuo conta with its login", async () => {
    setup();
    await waitFor(() => expect(dialog()).toBeTruthy());
    const made = {
      code: "STORAGE_ERROR",
      message: 'Sua conta foi criada. Não foi possível guardar a sessão no cofre de senhas do sistema. Entre com ela em "Já possuo conta".',
      details: { accountCreated: true, login: "ana.silva" },
    };
    shell.on("account_register", () => reject(made));
    shell.on("account_login", () => ({}));
    type("Como quer ser chamado?", "Ana");
    type("Nome de usuário", " ana.silva ");
    type("E-mail", "ana@example.com");
    type("Celular (com DDD)", "(11) 98765-4321");
    type("Senha (pelo menos 8 caracteres)", "segredo123");
    fireEvent.submit(field("E-mail").form!);
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", made.message);
    expect(screen.getByRole("tab", { name: "Já possuo conta" }).getAttribute("aria-selected")).toBe("true");
    expect([field("Usuário ou e-mail").value, field("Senha").value]).toEqual(["ana.silva", "segredo123"]);
    shell.on("account_status", () => ({ signedIn: true, account: null, offline: false }));
    fireEvent.submit(field("Senha").form!);
    await waitFor(() => expect(dialog()).toBeNull());
    expect(shell.callsOf("account_login")).toEqual([{ login: "ana.silva", password: "segredo123" }]);

    // Any other failure of the sign-up stays on its tab.
    act(() => openAccountDialog("register"));
    shell.on("account_register", () => reject({ code: "CONFLICT", message: "Esse nome de usuário já está em uso." }));
    await waitFor(() => expect(dialog()).toBeTruthy());
    type("Como quer ser chamado?", "Bia");
    type("Nome de usuário", "bia");
    type("E-mail", "bia@example.com");
    type("Celular (com DDD)", "11");
    type("Senha (pelo menos 8 caracteres)", "segredo123");
    fireEvent.submit(field("E-mail").form!);
    expect(await screen.findByText("Esse nome de usuário já está em uso.")).toBeTruthy();
    expect(screen.getByRole("tab", { name: "Criar conta" }).getAttribute("aria-selected")).toBe("true");
  });

  it("Enter does nothing while the main button is disabled; a wrong password keeps both fields", async () => {
    setup();
    await waitFor(() => expect(dialog()).toBeTruthy());
    shell.on("account_login", () => reject({ code: "NO_ACTIVE_SESSION", message: "Usuário ou senha incorretos." }));
    fireEvent.click(screen.getByRole("tab", { name: "Já possuo conta" }));
    type("Usuário ou e-mail", " ana ");
    fireEvent.submit(field("Usuário ou e-mail").form!);
    await flush();
    expect(shell.callsOf("account_login")).toEqual([]);
    type("Senha", "errada");
    fireEvent.submit(field("Senha").form!);
    expect(await screen.findByText("Usuário ou senha incorretos.")).toBeTruthy();
    expect(shell.callsOf("account_login")).toEqual([{ login: "ana", password: "errada" }]);
    expect([field("Usuário ou e-mail").value, field("Senha").value]).toEqual([" ana ", "errada"]);
    expect(dialog()).toBeTruthy();
  });

  it("a password code: asked by e-mail, typed with a blank between its digits, sent trimmed", async () => {
    setup();
    await waitFor(() => expect(dialog()).toBeTruthy());
    shell.on("account_forgot_password", () => null).on("account_reset_password", () => ({}));
    fireEvent.click(screen.getByRole("tab", { name: "Já possuo conta" }));
    fireEvent.click(screen.getByRole("button", { name: "Esqueci a senha" }));
    expect(screen.getByText("Criar uma senha nova")).toBeTruthy();
    type("E-mail da conta", " ana@example.com ");
    fireEvent.click(screen.getByRole("button", { name: "Enviar código" }));
    expect(await screen.findByText("Se ana@example.com tiver conta no Norvo, chega um código nesse e-mail em instantes.")).toBeTruthy();
    type("Senha nova", "novasenha1");
    type("Código do e-mail (6 dígitos)", " 123 45");
    const button = screen.getByRole("button", { name: "Trocar a senha e entrar" });
    expect(button).toHaveProperty("disabled", true);
    type("Código do e-mail (6 dígitos)", "123 456 ");
    shell.on("account_status", () => ({ signedIn: true, account: null, offline: false }));
    fireEvent.click(button);
    await waitFor(() => expect(dialog()).toBeNull());
    expect(shell.callsOf("account_reset_password")).toEqual([
      { input: { email: "ana@example.com", code: "123 456", password: "novasenha1" } },
    ]);
  });

  it("waiting for Google: Escape does nothing, Cancelar ends the wait and the native message shows in mode login", async () => {
    setup();
    shell.on("google_calendar_available", () => true);
    let fail: (e: unknown) => void = () => {};
    shell.on("account_login_google", () => new Promise((_, no) => (fail = no)));
    await waitFor(() => expect(screen.getByRole("button", { name: "Entrar com o Google" })).toBeTruthy());
    fireEvent.click(screen.getByRole("button", { name: "Entrar com o Google" }));
    expect(await screen.findByText("Esperando o Google…")).toBeTruthy();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(shell.callsOf("google_calendar_cancel")).toEqual([]);
    shell.on("google_calendar_cancel", () => {
      fail({ code: "VALIDATION_ERROR", message: "Entrada com o Google cancelada." });
      return null;
    });
    fireEvent.click(screen.getByRole("button", { name: "Cancelar" }));
    expect(await screen.findByText("Entrada com o Google cancelada.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Entrar na conta" })).toBeTruthy();
  });
});

describe("a wrong password, then a password code", () => {
  it("Senha nova starts empty in both code modes, the login's refusal stays behind, and the new password is the one typed", async () => {
    setup();
    await waitFor(() => expect(dialog()).toBeTruthy());
    shell
      .on("account_login", () => reject({ code: "NO_ACTIVE_SESSION", message: "Usuário ou senha incorretos." }))
      .on("account_forgot_password", () => null)
      .on("account_reset_password", () => ({}));
    fireEvent.click(screen.getByRole("tab", { name: "Já possuo conta" }));
    type("Usuário ou e-mail", "ana");
    type("Senha", "senha-errada");
    fireEvent.click(screen.getByRole("button", { name: "Entrar na conta" }));
    expect(await screen.findByText("Usuário ou senha incorretos.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Esqueci a senha" }));
    expect(screen.queryByText("Usuário ou senha incorretos.")).toBeNull();
    type("E-mail da conta", "ana@example.com");
    fireEvent.click(screen.getByRole("button", { name: "Enviar código" }));
    await screen.findByText(/chega um código nesse e-mail/);
    expect(field("Senha nova").value).toBe("");
    type("Senha nova", "typed-once");
    fireEvent.click(screen.getByRole("button", { name: "Não chegou? Pedir outro código" }));
    fireEvent.click(screen.getByRole("button", { name: "Enviar código" }));
    await screen.findByText(/chega um código nesse e-mail/);
    expect(field("Senha nova").value).toBe("");
    type("Código do e-mail (6 dígitos)", "123456");
    type("Senha nova", "senha-nova-1");
    fireEvent.click(screen.getByRole("button", { name: "Trocar a senha e entrar" }));
    await waitFor(() => expect(shell.callsOf("account_reset_password")).toHaveLength(1));
    expect(shell.callsOf("account_reset_password")[0]).toEqual({
      input: { email: "ana@example.com", code: "123456", password: "senha-nova-1" },
    });
  });
});

describe("a session the program cleared", () => {
  it("the program's account event opens the required dialog at once on the sign-in, the account's login filled and the loss told", async () => {
    let signedIn = true;
    setup(undefined, true);
    shell.on("account_status", () => ({ signedIn, account: signedIn ? { username: "ana.silva" } : null, offline: false }));
    await waitFor(() => expect(shell.callsOf("shell:listen").some((a) => a.event === "account://changed")).toBe(true));
    await act(() => accountCalls.status());
    expect(dialog()).toBeNull();
    signedIn = false;
    act(() => shell.emit("account://changed", { signedIn: false }));
    await waitFor(() => expect(dialog()).toBeTruthy());
    expect(screen.getByText(SESSION_ENDED_TEXT)).toBeTruthy();
    expect(screen.getByRole("tab", { name: "Já possuo conta" }).getAttribute("aria-selected")).toBe("true");
    expect(field("Usuário ou e-mail").value).toBe("ana.silva");
    expect(document.activeElement).toBe(field("Senha"));
  });

  it("after signing out on purpose, the required dialog starts with a new account and no login", async () => {
    let signedIn = true;
    setup(undefined, true);
    shell
      .on("account_status", () => ({ signedIn, account: signedIn ? { username: "ana.silva" } : null, offline: false }))
      .on("account_logout", () => ((signedIn = false), null));
    await flush();
    await accountCalls.status();
    await act(() => accountCalls.logout());
    await waitFor(() => expect(dialog()).toBeTruthy());
    expect(screen.queryByText(SESSION_ENDED_TEXT)).toBeNull();
    expect(screen.getByRole("tab", { name: "Criar conta" }).getAttribute("aria-selected")).toBe("true");
  });

  it.each([
    [{ code: "VALIDATION_ERROR", message: "Entre na sua conta primeiro." }, true],
    [{ code: "NO_ACTIVE_SESSION", message: "Sessão encerrada." }, true],
    [{ code: "VALIDATION_ERROR", message: "Código errado." }, false],
  ])("a screen's call answered %j is taken as a sign-out: %s, told once until the account is seen signed in again", async (failure, out) => {
    shell = installFakeShell();
    shell.on("account_status", () => ({ signedIn: true, account: null, offline: false }));
    await accountCalls.status();
    const changed = vi.fn();
    const off = onAppEvent(AppEvents.accountChanged, changed);
    noticeSessionLost(failure);
    noticeSessionLost(failure);
    expect(changed).toHaveBeenCalledTimes(out ? 1 : 0);
    await accountCalls.status();
    noticeSessionLost(failure);
    off();
    expect(changed).toHaveBeenCalledTimes(out ? 2 : 0);
  });

  it("asked again while it asks for an account, the dialog keeps what was typed", async () => {
    setup();
    await waitFor(() => expect(dialog()).toBeTruthy());
    fireEvent.click(screen.getByRole("tab", { name: "Já possuo conta" }));
    type("Usuário ou e-mail", "ana");
    act(() => openAccountDialog("register", true));
    expect(field("Usuário ou e-mail").value).toBe("ana");
  });
});

describe("disconnected by another computer", () => {
  it.each([
    [false, "Este computador foi desconectado da sua conta por outro computador. O que já está aqui ficou; para continuar, entre de novo."],
    [true, "Este computador foi desconectado da sua conta por outro computador, e tudo daqui foi apagado."],
  ])("wipe %s", async (wipe, text) => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const reload = vi.fn();
    vi.spyOn(window, "location", "get").mockReturnValue({ ...window.location, reload } as Location);
    setup(undefined, true);
    shell.on("account_status", () => ({ signedIn: true, account: { username: "ana.silva" }, offline: false }));
    await act(() => accountCalls.status());
    await waitFor(() => expect(shell.callsOf("shell:listen").some((a) => a.event === "account://disconnected")).toBe(true));
    shell.on("account_status", () => ({ signedIn: false, account: null, offline: false }));
    act(() => shell.emit("account://disconnected", { wipe }));
    expect(alert).toHaveBeenCalledWith(text);
    expect(reload).toHaveBeenCalledTimes(wipe ? 1 : 0);
    // Kept, the account is asked back as a session that ended; erased, nothing says nothing was lost.
    if (!wipe) await waitFor(() => expect(screen.getByText(SESSION_ENDED_TEXT)).toBeTruthy());
    expect(window.localStorage.getItem("norvo.conta.ultimoLogin")).toBe(wipe ? null : "ana.silva");
  });
});
