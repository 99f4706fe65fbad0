import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { DataProvider } from "../data/DataProvider";
import type { DataAdapter, Notebook } from "../model/types";
import { resetAppStore, useAppStore } from "../store/appStore";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { WelcomeDialog } from "./WelcomeDialog";

let shell: FakeShell;
const space = { id: "w", name: "Meu Espaço", slug: "meu-espaco", ownerId: "u", role: "ADMIN", createdAt: "", updatedAt: "" };

function setup(books: Notebook[], accountName: string | null = null) {
  shell = installFakeShell();
  let status = { signedIn: accountName !== null, account: accountName === null ? null : { displayName: accountName }, offline: false };
  shell
    .on("profile_get", () => ({ displayName: "Usuário", welcomed: false }))
    .on("account_status", () => status)
    .on("profile_complete_welcome", () => ({ displayName: "x", welcomed: true }));
  const adapter = {
    getNotebooks: vi.fn(async () => books),
    createNotebook: vi.fn(async (_w: string, { name }: { name: string }) => ({ id: "n", name, sortOrder: 0 })),
    getWorkspaces: vi.fn(async () => [{ ...space, name: "Espaço de Ana" }]),
  } as unknown as DataAdapter;
  useAppStore.setState({ workspaces: [space], activeWorkspaceId: "w", notebooks: books });
  render(
    <DataProvider adapter={adapter}>
      <WelcomeDialog />
    </DataProvider>,
  );
  return { adapter, signIn: (name: string) => (status = { signedIn: true, account: { displayName: name }, offline: false }) };
}
const nameField = () => screen.getByLabelText("Como você quer ser chamado?") as HTMLInputElement;

beforeEach(resetAppStore);
afterEach(() => {
  cleanup();
  shell?.uninstall();
});

describe("welcome", () => {
  it("previews the space's name with single blanks, asks for the first notebook and saves both", async () => {
    const { adapter } = setup([]);
    await screen.findByText("Boas-vindas ao Norvo!");
    expect(screen.getByRole("button", { name: "Começar" })).toHaveProperty("disabled", true);
    fireEvent.change(nameField(), { target: { value: "  Ana   Maria  " } });
    expect(screen.getByText('Seu espaço vai se chamar "Espaço de Ana Maria".')).toBeTruthy();
    fireEvent.change(screen.getByLabelText(/Seu primeiro caderno/), { target: { value: " Campanha " } });
    fireEvent.click(screen.getByRole("button", { name: "Começar" }));
    await waitFor(() => expect(screen.queryByText("Boas-vindas ao Norvo!")).toBeNull());
    expect(shell.callsOf("profile_complete_welcome")).toEqual([{ payload: { displayName: "  Ana   Maria  " } }]);
    expect(adapter.createNotebook).toHaveBeenCalledWith("w", { name: "Campanha" });
    expect(useAppStore.getState().workspaces[0].name).toBe("Espaço de Ana");
  });

  it("with a notebook already there asks for none; the account's name fills an empty field but never replaces a typed one", async () => {
    const { adapter, signIn } = setup([{ id: "b", name: "Caderno", sortOrder: 0 }], "Ana Souza");
    await waitFor(() => expect(nameField().value).toBe("Ana Souza"));
    expect(screen.queryByLabelText(/Seu primeiro caderno/)).toBeNull();
    fireEvent.change(nameField(), { target: { value: "Aninha" } });
    signIn("Outra Pessoa");
    act(() => sendAppEvent(AppEvents.accountChanged));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(nameField().value).toBe("Aninha");
    shell.on("profile_complete_welcome", () => reject({ code: "VALIDATION_ERROR", message: "O nome tem caracteres inválidos." }));
    fireEvent.submit(nameField().form!);
    expect(await screen.findByText("O nome tem caracteres inválidos.")).toBeTruthy();
    expect(nameField().value).toBe("Aninha");
    expect(adapter.createNotebook).not.toHaveBeenCalled();
  });
});
