import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { resetNativeSubscriptions } from "../bridge/shell";
import { resetAppStore, useAppStore } from "../store/appStore";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import type { Workspace } from "../model/types";
import { AgentsTab, activityText, keySpacesText } from "./AgentsTab";
import type { AgentKeyDto, AgentsStatusDto } from "./connection";

let shell: FakeShell;
const SPACES = [
  { id: "w1", name: "Mesa de Quinta das Terras Altas" },
  { id: "w2", name: "Campanha" },
] as Workspace[];
const KEY: AgentKeyDto = {
  id: "k1", name: "Claude de casa", hint: "9f2c", spaces: ["w1", "w9"],
  permissions: { write: true, delete: false, admin: true }, createdAt: "2026-12-01T10:00:00Z", lastUsedAt: null,
};
const STATUS: AgentsStatusDto = {
  allowed: true, enabled: true, port: 47611, keys: [], exePath: "/usr/bin/norvo", infoFile: "/home/ana/agentes.json", activity: [],
};

function setup(status: Partial<AgentsStatusDto> = {}) {
  let current = { ...STATUS, ...status };
  shell = installFakeShell();
  shell
    .on("agents_status", () => current)
    .on("agents_set_enabled", (a) => (current = { ...current, enabled: a.enabled as boolean }))
    .on("agents_revoke_key", (a) => (current = { ...current, keys: current.keys.filter((k) => k.id !== a.id) }))
    .on("agents_create_key", () => {
      current = { ...current, keys: [KEY] };
      return { key: KEY, token: "nva_secreto", status: current };
    });
  render(<AgentsTab />);
  return { set: (s: Partial<AgentsStatusDto>) => (current = { ...current, ...s }) };
}

beforeEach(() => {
  resetAppStore();
  resetNativeSubscriptions();
  useAppStore.getState().setWorkspaces(SPACES);
});
afterEach(() => {
  cleanup();
  shell?.uninstall();
});

describe("agents tab", () => {
  it("names a deleted space and reads each activity entry with only what it carries", () => {
    expect(keySpacesText(["w1", "w9"], SPACES)).toBe("Mesa de Quinta das Terras Altas, espaço removido");
    expect(keySpacesText(null, SPACES)).toBe("Todos os espaços");
    expect(activityText({ at: "x", keyName: "Claude", title: "criou a nota", ok: true }, SPACES)).toBe("Claude: criou a nota");
    expect(activityText({ at: "x", keyName: "Claude", title: "criou a nota", detail: "Mapa", space: "w2", ok: true }, SPACES)).toBe(
      "Claude: criou a nota “Mapa” em Campanha",
    );
    expect(activityText({ at: "x", keyName: "C", title: "t", space: "w7", ok: true }, SPACES)).toBe("C: t em w7");
  });

  it("names the port used, and says when it did not open", async () => {
    setup();
    expect(await screen.findByText("Porta aberta só para este computador (127.0.0.1:47611). Funciona com o Norvo aberto.")).toBeTruthy();
    cleanup();
    setup({ port: null });
    expect(await screen.findByText("A porta não abriu. Feche e abra o Norvo.")).toBeTruthy();
  });

  it("keeps Criar chave off for a blank name and for no space ticked, then sends the trimmed name and the ticked ids", async () => {
    setup();
    fireEvent.click(await screen.findByRole("button", { name: "Nova chave" }));
    const create = screen.getByRole("button", { name: "Criar chave" }) as HTMLButtonElement;
    fireEvent.change(screen.getByLabelText("Nome da chave"), { target: { value: "   " } });
    expect(create.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("Nome da chave"), { target: { value: "  Claude de casa " } });
    expect(create.disabled).toBe(false);
    fireEvent.click(screen.getByLabelText("Só estes:"));
    expect(create.disabled).toBe(true);
    fireEvent.click(screen.getByLabelText("Campanha"));
    fireEvent.click(screen.getByLabelText("Apagar de vez (sem volta)"));
    fireEvent.click(create);
    expect(await screen.findByText("nva_secreto")).toBeTruthy();
    expect(shell.callsOf("agents_create_key")).toEqual([
      { input: { name: "Claude de casa", spaces: ["w2"], permissions: { write: true, delete: false, admin: true } } },
    ]);
    expect(screen.queryByLabelText("Nome da chave")).toBeNull();
    const row = screen.getByRole("list", { name: "Chaves" });
    expect(row.textContent).toContain("…9f2c · Mesa de Quinta das Terras Altas, espaço removido · ler, mudar, administrar");
    expect(row.textContent).toContain("Ainda não usada");
    fireEvent.click(screen.getByRole("button", { name: "Pronto" }));
    expect(screen.queryByText("nva_secreto")).toBeNull();
  });

  it("shows a refusal of the key in the error line and keeps the form with its values", async () => {
    setup();
    shell.on("agents_create_key", () => reject({ code: "VALIDATION_ERROR", message: "Chaves demais: revogue as que não usa mais." }));
    fireEvent.click(await screen.findByRole("button", { name: "Nova chave" }));
    fireEvent.change(screen.getByLabelText("Nome da chave"), { target: { value: "Outra" } });
    fireEvent.click(screen.getByRole("button", { name: "Criar chave" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Chaves demais: revogue as que não usa mais.");
    expect((screen.getByLabelText("Nome da chave") as HTMLInputElement).value).toBe("Outra");
  });

  it("revokes after the question in place, and reads again on agent activity", async () => {
    const fake = setup({ keys: [KEY] });
    fireEvent.click(await screen.findByRole("button", { name: "Revogar Claude de casa" }));
    fireEvent.click(screen.getByRole("button", { name: "Revogar" }));
    expect(await screen.findByText("Nenhuma chave ainda.")).toBeTruthy();
    expect(shell.callsOf("agents_revoke_key")).toEqual([{ id: "k1" }]);
    fake.set({ activity: [{ at: "2026-12-19T12:00:00Z", keyName: "Claude", title: "criou a nota", ok: false, error: "sem permissão" }] });
    await act(async () => shell.emit("agents://activity", {}));
    const list = await screen.findByRole("list", { name: "Atividade dos agentes" });
    expect(within(list).getByText("Não feito: sem permissão")).toBeTruthy();
  });

  it("forbidding agents hides the keys but keeps the activity", async () => {
    setup({ keys: [KEY], activity: [{ at: "2026-12-19T12:00:00Z", keyName: "Claude", title: "leu", ok: true }] });
    fireEvent.click(await screen.findByLabelText("Permitir agentes neste computador"));
    await waitFor(() => expect(screen.queryByRole("list", { name: "Chaves" })).toBeNull());
    expect(screen.getByRole("list", { name: "Atividade dos agentes" })).toBeTruthy();
    expect(shell.callsOf("agents_set_enabled")).toEqual([{ enabled: false }]);
  });
});
