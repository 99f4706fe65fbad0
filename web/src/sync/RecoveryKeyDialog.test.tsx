import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppEvents, onAppEvent } from "../bridge/events";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { RecoveryKeyDialog } from "./RecoveryKeyDialog";

const KEY = "AB12-CD34-EF56-GH78-JK9M-NP0Q-RS2T-VW3X-YZ45";
let shell: FakeShell;
let changed: number;
let offChanged: () => void;

beforeEach(() => {
  shell = installFakeShell();
  shell.on("sync_begin_setup", () => ({ recoveryKey: KEY, ask: [2, 7] }));
  changed = 0;
  offChanged = onAppEvent(AppEvents.syncChanged, () => (changed += 1));
});
afterEach(() => {
  cleanup();
  offChanged();
  shell.uninstall();
});

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

async function toConfirm() {
  fireEvent.click(button("Criar minha chave de recuperação"));
  await screen.findByRole("group", { name: "Chave de recuperação" });
  fireEvent.click(screen.getByRole("checkbox"));
  fireEvent.click(button("Continuar"));
  return [screen.getByLabelText("Grupo 2"), screen.getByLabelText("Grupo 7")] as HTMLInputElement[];
}

describe("recovery key dialog", () => {
  it("shows the key in numbered cells, saves it to a file, and moves on only once the checkbox is ticked", async () => {
    shell.on("sync_save_recovery_file", () => true);
    render(<RecoveryKeyDialog renewing={false} onClose={() => {}} />);
    expect(screen.getByRole("dialog", { name: "Criptografia de ponta a ponta" })).toBeTruthy();
    fireEvent.click(button("Criar minha chave de recuperação"));
    const grid = await screen.findByRole("group", { name: "Chave de recuperação" });
    expect(grid.children).toHaveLength(9);
    expect(grid.children[0].textContent).toBe("1AB12");
    expect(grid.children[8].textContent).toBe("9YZ45");
    expect(button("Continuar").disabled).toBe(true);
    fireEvent.click(button("Salvar em arquivo"));
    expect(await screen.findByText("Arquivo salvo. Guarde-o fora deste computador também.")).toBeTruthy();
    fireEvent.click(screen.getByRole("checkbox"));
    expect(button("Continuar").disabled).toBe(false);
  });

  it("asks the groups in order; three letters keep Confirmar off, four with blanks around are sent as typed", async () => {
    let answers: unknown = null;
    shell.on("sync_finish_setup", (args) => {
      answers = args.answers;
      return null;
    });
    render(<RecoveryKeyDialog renewing={false} onClose={() => {}} />);
    const [g2, g7] = await toConfirm();
    const labels = screen.getAllByText(/^Grupo \d$/).map((e) => e.textContent);
    expect(labels).toEqual(["Grupo 2", "Grupo 7"]);
    expect(document.activeElement).toBe(g2);
    fireEvent.change(g2, { target: { value: "CD3" } });
    fireEvent.change(g7, { target: { value: "RS2T" } });
    expect(button("Confirmar").disabled).toBe(true);
    fireEvent.change(g2, { target: { value: " cd34 " } });
    expect(button("Confirmar").disabled).toBe(false);
    fireEvent.click(button("Confirmar"));
    expect(await screen.findByText("Sincronização ligada.")).toBeTruthy();
    expect(answers).toEqual([" cd34 ", "RS2T"]);
    expect(changed).toBe(1);
    expect(
      screen.getByText("Agora escolha, em Configurações → Conta, quais espaços sincronizar. Os outros continuam só neste computador."),
    ).toBeTruthy();
  });

  it("a refusal keeps the step, the groups and the key, and tells nobody that sync changed", async () => {
    const wrong = "Os grupos digitados não conferem com a chave. Confira na cópia que você guardou.";
    shell.on("sync_finish_setup", () => reject({ code: "VALIDATION_ERROR", message: wrong }));
    const errors = vi.spyOn(console, "error");
    render(<RecoveryKeyDialog renewing={false} onClose={() => {}} />);
    const [g2, g7] = await toConfirm();
    fireEvent.change(g2, { target: { value: "ZZZZ" } });
    fireEvent.change(g7, { target: { value: "YYYY" } });
    fireEvent.click(button("Confirmar"));
    expect(await screen.findByText(wrong)).toBeTruthy();
    expect([g2.value, g7.value]).toEqual(["ZZZZ", "YYYY"]);
    expect(changed).toBe(0);
    expect(errors.mock.calls.flat().join(" ")).not.toContain("ZZZZ");
    // Back to the key: the typed groups stay, the error goes with the step.
    fireEvent.click(button("Ver a chave de novo"));
    expect(screen.queryByText(wrong)).toBeNull();
    expect(screen.getByRole("group", { name: "Chave de recuperação" }).textContent).toContain("YZ45");
    fireEvent.click(button("Continuar"));
    expect((screen.getByLabelText("Grupo 2") as HTMLInputElement).value).toBe("ZZZZ");
    errors.mockRestore();
  });

  it("with an inviter it is titled for them and hands over to onReady instead of the last step", async () => {
    shell.on("sync_finish_setup", () => null);
    const ready = vi.fn();
    render(<RecoveryKeyDialog renewing={false} invitedBy="Beatriz Albuquerque" onReady={ready} onClose={() => {}} />);
    expect(screen.getByRole("dialog", { name: "Falta um passo para entrar no espaço de Beatriz Albuquerque" })).toBeTruthy();
    const [g2, g7] = await toConfirm();
    fireEvent.change(g2, { target: { value: "CD34" } });
    fireEvent.change(g7, { target: { value: "RS2T" } });
    fireEvent.click(button("Confirmar"));
    await waitFor(() => expect(ready).toHaveBeenCalledOnce());
    expect(screen.queryByText("Sincronização ligada.")).toBeNull();
  });

  it("renewing ends with the new key active; closing is refused while a call runs", async () => {
    let finish: (v: unknown) => void = () => {};
    shell.on("sync_finish_setup", () => new Promise((resolve) => (finish = resolve)));
    const close = vi.fn();
    render(<RecoveryKeyDialog renewing onClose={close} />);
    expect(screen.getByRole("dialog", { name: "Nova chave de recuperação" })).toBeTruthy();
    const [g2, g7] = await toConfirm();
    fireEvent.change(g2, { target: { value: "CD34" } });
    fireEvent.change(g7, { target: { value: "RS2T" } });
    fireEvent.click(button("Confirmar"));
    await waitFor(() => expect(shell.callsOf("sync_finish_setup")).toHaveLength(1));
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(close).not.toHaveBeenCalled();
    finish(null);
    expect(await screen.findByText("Chave nova ativa.")).toBeTruthy();
    expect(screen.getByText("A chave antiga não serve mais. Guarde só a nova.")).toBeTruthy();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(close).toHaveBeenCalledOnce();
  });
});
