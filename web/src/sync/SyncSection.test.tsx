import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetNativeSubscriptions } from "../bridge/shell";
import { ConfirmHost } from "../lib/confirm";
import { resetAppStore, useAppStore } from "../store/appStore";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { ApprovalPrompt } from "./approval";
import type { SyncOverviewDto, WorkspaceSyncDto } from "./calls";
import { resetDrafts } from "./drafts";
import { LEFT_COPY_TEXT } from "./spaces";
import { SyncSection } from "./SyncSection";

let shell: FakeShell;
let overview: SyncOverviewDto;
const space = (w: Partial<WorkspaceSyncDto>): WorkspaceSyncDto => ({
  workspaceId: "w1", name: "Campanha dos Reinos Esquecidos de Valdoria", state: "LOCAL", pending: 0, conflicts: 0, failed: 0,
  notices: 0, role: "ADMIN", lastError: null, lastSyncedAt: null, ...w,
});

beforeEach(() => {
  resetAppStore();
  resetNativeSubscriptions();
  resetDrafts();
  shell = installFakeShell();
  overview = { keys: "READY", workspaces: [], recoveryCheckDue: false };
  shell
    .on("sync_overview", () => overview)
    .on("sync_notices", () => [])
    .on("sync_remote_workspaces", () => [])
    .on("sync_usage", () => ({ usedBytes: 1572864, quotaBytes: 104857600 }))
    .on("db_list_workspaces", () => []);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  shell.uninstall();
});

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("sync section, the account key", () => {
  it("without keys offers to turn sync on, opening the recovery key dialog", async () => {
    overview = { keys: "MISSING", workspaces: [], recoveryCheckDue: false };
    render(<SyncSection />);
    fireEvent.click(await screen.findByRole("button", { name: "Ligar a sincronização" }));
    expect(screen.getByRole("dialog", { name: "Criptografia de ponta a ponta" })).toBeTruthy();
  });

  it("counts 36 letters and digits of the typed key, in any case and between blanks; a failure keeps it typed", async () => {
    overview = { keys: "NEEDS_RECOVERY", workspaces: [], recoveryCheckDue: false };
    const other = "Esta chave de recuperação não é a desta conta.";
    shell.on("sync_restore_with_recovery", () => reject({ code: "VALIDATION_ERROR", message: other }));
    render(<SyncSection />);
    const field = (await screen.findByLabelText("Chave de recuperação")) as HTMLInputElement;
    const typed35 = "ab12 cd34 ef56 gh78 jk9m np0q rs2t vw3x yz4";
    fireEvent.change(field, { target: { value: typed35 } });
    expect(button("Usar a chave").disabled).toBe(true);
    fireEvent.change(field, { target: { value: `${typed35}5` } });
    expect(button("Usar a chave").disabled).toBe(false);
    fireEvent.click(button("Usar a chave"));
    expect(await screen.findByText(other)).toBeTruthy();
    expect(shell.callsOf("sync_restore_with_recovery")).toEqual([{ recoveryKey: `${typed35}5` }]);
    expect(field.value).toBe(`${typed35}5`);
    shell.on("sync_restore_with_recovery", () => null);
    fireEvent.click(button("Usar a chave"));
    await waitFor(() => expect(field.value).toBe(""));
  });

  it("a session ended on the server keeps the typed key through the redraw", async () => {
    overview = { keys: "NEEDS_RECOVERY", workspaces: [], recoveryCheckDue: false };
    shell.on("sync_restore_with_recovery", () => reject({ code: "NO_ACTIVE_SESSION", message: "Entre de novo na sua conta." }));
    const typed = "AB12-CD34-EF56-GH78-JK9M-NP0Q-RS2T-VW3X-YZ45";
    const first = render(<SyncSection />);
    fireEvent.change(await screen.findByLabelText("Chave de recuperação"), { target: { value: typed } });
    fireEvent.click(button("Usar a chave"));
    expect(await screen.findByText("Entre de novo na sua conta.")).toBeTruthy();
    first.unmount();
    render(<SyncSection />);
    expect(((await screen.findByLabelText("Chave de recuperação")) as HTMLInputElement).value).toBe(typed);
  });

  it("a failed overview says so and keeps what was shown", async () => {
    overview = { keys: "READY", workspaces: [space({ state: "LINKED" })], recoveryCheckDue: false };
    render(<SyncSection />);
    expect(await screen.findByText("Sincronizado")).toBeTruthy();
    shell.on("sync_overview", () => reject({ code: "STORAGE_ERROR", message: "" }));
    act(() => window.dispatchEvent(new CustomEvent("quorvelden:sync_changed")));
    expect(await screen.findByText("Não foi possível ver a sincronização agora.")).toBeTruthy();
    expect(screen.getByText("Sincronizado")).toBeTruthy();
  });
});

describe("sync section, spaces", () => {
  it("links a space showing the first copy's progress, then reads the overview again", async () => {
    overview = { keys: "READY", workspaces: [space({})], recoveryCheckDue: false };
    let finish: (v: unknown) => void = () => {};
    shell.on("sync_link_workspace", () => new Promise((resolve) => (finish = resolve)));
    render(<SyncSection />);
    expect(await screen.findByText("Só neste computador")).toBeTruthy();
    expect(await screen.findByText("Em uso na conta: 1,5 MB de 100 MB")).toBeTruthy();
    fireEvent.click(button("Sincronizar este espaço"));
    await waitFor(() => expect(shell.callsOf("sync_link_workspace")).toEqual([{ workspaceId: "w1" }]));
    act(() => shell.emit("sync://progress", { workspaceId: "w1", done: 4, total: 12 }));
    expect(await screen.findByText("Enviando a primeira cópia… 4 de 12")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Sincronizar este espaço" })).toBeNull();
    overview = { keys: "READY", workspaces: [space({ state: "LINKED" })], recoveryCheckDue: false };
    finish(null);
    expect(await screen.findByText("Sincronizado")).toBeTruthy();
    expect(screen.queryByText(/Enviando a primeira cópia/)).toBeNull();
  });

  it("an interrupted first copy offers Continuar, and its failure shows the native words", async () => {
    overview = { keys: "READY", workspaces: [space({ state: "LINKING" })], recoveryCheckDue: false };
    shell.on("sync_link_workspace", () => reject({ code: "STORAGE_ERROR", message: "Sem conexão com o servidor." }));
    render(<SyncSection />);
    expect(await screen.findByText("A primeira cópia não terminou")).toBeTruthy();
    fireEvent.click(button("Continuar"));
    expect(await screen.findByText("Sem conexão com o servidor.")).toBeTruthy();
    expect(button("Continuar")).toBeTruthy();
  });

  it("brings a space of the account, then reads that list again", async () => {
    let remote = [{ workspaceId: "r1", name: "Mesa de Sábado", role: "VIEWER" }];
    shell.on("sync_remote_workspaces", () => remote).on("sync_bring_workspace", () => {
      remote = [];
      return null;
    });
    render(<SyncSection />);
    expect(await screen.findByText("Compartilhado com você, como Leitor")).toBeTruthy();
    fireEvent.click(button("Trazer para este computador"));
    await waitFor(() => expect(screen.queryByText("Mesa de Sábado")).toBeNull());
    expect(shell.callsOf("sync_bring_workspace")).toEqual([{ workspaceId: "r1" }]);
  });

  it("a space left is told apart from what changed on two computers", async () => {
    overview = { keys: "READY", workspaces: [space({ left: true })], recoveryCheckDue: false };
    const notice = (id: string, kind: string, message: string) => ({
      id, workspaceId: "w1", workspaceName: "Mesa", kind, entityType: "NOTE", entityId: "n1", message, copyId: null, createdAt: "2026-03-01T09:00:00.000Z",
    });
    shell.on("sync_notices", () => [
      notice("1", "MERGED", "As duas versões de “Mapa” foram juntadas."),
      notice("2", "LEFT_SPACE", "Você não participa mais de “Mesa”."),
    ]);
    render(<SyncSection />);
    const conflicts = await screen.findByRole("region", { name: "Mudou em dois computadores ao mesmo tempo" });
    expect(within(conflicts).getByText("As duas versões de “Mapa” foram juntadas.")).toBeTruthy();
    expect(within(conflicts).queryByText(/não participa mais/)).toBeNull();
    const left = screen.getByRole("region", { name: "Espaços que você deixou" });
    expect(within(left).getByText("Você não participa mais de “Mesa”.")).toBeTruthy();
    expect(screen.queryByText(/conflito resolvido/)).toBeNull();
  });

  it("a space whose name the account already syncs asks before it makes a second one; each row says when it was made", async () => {
    const made = (iso: string) => new Date(iso).toISOString();
    useAppStore.setState({
      workspaces: [
        { id: "w1", name: "Espaço de Ana", createdAt: made("2026-12-20T09:15:00") },
        { id: "w2", name: "Espaço de Ana", createdAt: made("2026-12-28T17:03:00") },
      ] as never,
    });
    overview = {
      keys: "READY",
      workspaces: [space({ workspaceId: "w1", name: "Espaço de Ana", state: "LINKED" }), space({ workspaceId: "w2", name: "Espaço de Ana" })],
      recoveryCheckDue: false,
    };
    shell.on("sync_link_workspace", () => null);
    render(
      <>
        <SyncSection />
        <ConfirmHost />
      </>,
    );
    expect(await screen.findByText("criado em 20/12/2026 às 09:15")).toBeTruthy();
    expect(screen.getByText("criado em 28/12/2026 às 17:03")).toBeTruthy();
    fireEvent.click(button("Sincronizar este espaço"));
    const asked = await screen.findByRole("alertdialog", { name: "Já existe um espaço com este nome" });
    fireEvent.click(within(asked).getByRole("button", { name: "Cancelar" }));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(shell.callsOf("sync_link_workspace")).toEqual([]);
    fireEvent.click(button("Sincronizar este espaço"));
    fireEvent.click(await screen.findByRole("button", { name: "Sincronizar mesmo assim" }));
    await waitFor(() => expect(shell.callsOf("sync_link_workspace")).toEqual([{ workspaceId: "w2" }]));
  });

  it("the recovery check asks whether the key is kept, and answers it", async () => {
    overview = { keys: "READY", workspaces: [], recoveryCheckDue: true };
    shell.on("sync_recovery_still_kept", () => {
      overview = { ...overview, recoveryCheckDue: false };
      return null;
    });
    render(<SyncSection />);
    fireEvent.click(await screen.findByRole("button", { name: "Sim, está guardada" }));
    expect(await screen.findByRole("button", { name: "Criar uma chave de recuperação nova" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Sim, está guardada" })).toBeNull();
  });
});

describe("sync section, answers where the person looks", () => {
  it("a space's refused first copy is answered on its row; a left copy offers no sync and says how it comes back", async () => {
    overview = {
      keys: "READY",
      recoveryCheckDue: false,
      workspaces: [
        space({ workspaceId: "w1", name: "Mesa de Sábado" }),
        space({ workspaceId: "w2", name: "Campanha que deixei", left: true }),
      ],
    };
    shell.on("sync_link_workspace", () => reject({ code: "VALIDATION_ERROR", message: "Este espaço já existe no servidor." }));
    render(<SyncSection />);
    const row = (name: string) => screen.getByText(name).closest("li")!;
    await screen.findByText("Mesa de Sábado");
    expect(within(row("Campanha que deixei")).queryByRole("button")).toBeNull();
    expect(within(row("Campanha que deixei")).getByText(LEFT_COPY_TEXT)).toBeTruthy();
    fireEvent.click(within(row("Mesa de Sábado")).getByRole("button", { name: "Sincronizar este espaço" }));
    expect(await within(row("Mesa de Sábado")).findByText("Este espaço já existe no servidor.")).toBeTruthy();
    expect(screen.getAllByText("Este espaço já existe no servidor.")).toHaveLength(1);
  });

  it("Enter in the recovery key does what Usar a chave does; a later approval clears its stale refusal", async () => {
    vi.useFakeTimers();
    overview = { keys: "NEEDS_RECOVERY", workspaces: [], recoveryCheckDue: false };
    const refusal = "Confira a chave: ela não abre a desta conta.";
    shell
      .on("sync_restore_with_recovery", () => reject({ code: "VALIDATION_ERROR", message: refusal }))
      .on("sync_request_approval", () => ({ approvalId: "ap1", code: "482 913", expiresAt: "2026-12-19T18:00:00Z" }))
      .on("sync_check_approval", () => "APPROVED");
    render(<SyncSection />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    const field = screen.getByLabelText("Chave de recuperação");
    fireEvent.change(field, { target: { value: "AB12-CD34-EF56-GH7" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(shell.callsOf("sync_restore_with_recovery")).toEqual([]);
    fireEvent.change(field, { target: { value: "AB12-CD34-EF56-GH78-JK9M-NP0Q-RS2T-VW3X-YZ45" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(shell.callsOf("sync_restore_with_recovery")).toHaveLength(1);
    expect(screen.getByText(refusal)).toBeTruthy();
    fireEvent.click(button("Pedir a outro computador"));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    overview = { keys: "READY", workspaces: [], recoveryCheckDue: false };
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByText("Aprovado! Este computador já abre o que está sincronizado.")).toBeTruthy();
    expect(screen.queryByText(refusal)).toBeNull();
  });
});

describe("approval from another computer", () => {
  const flush = () => act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });

  it.each([
    ["APPROVED", "Aprovado! Este computador já abre o que está sincronizado."],
    ["DECLINED", "O pedido foi recusado no outro computador."],
    ["NONE", "O pedido passou do prazo. Peça de novo."],
    ["EXPIRED", "O pedido passou do prazo. Peça de novo."],
  ])("waits while the check says PENDING; %s ends the wait with its text", async (status, text) => {
    vi.useFakeTimers();
    overview = { keys: "NEEDS_RECOVERY", workspaces: [], recoveryCheckDue: false };
    let answer = "PENDING";
    shell
      .on("sync_request_approval", () => ({ approvalId: "ap1", code: "482 913", expiresAt: "2026-12-19T18:00:00Z" }))
      .on("sync_check_approval", () => answer);
    render(<SyncSection />);
    await flush();
    fireEvent.click(button("Pedir a outro computador"));
    await flush();
    expect(screen.getByLabelText("Código para conferir").textContent).toBe("482 913");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    expect(shell.callsOf("sync_check_approval")).toHaveLength(1);
    expect(screen.getByText(/Esperando a resposta/)).toBeTruthy();
    answer = status;
    // Approved, the key is here: the overview reads READY and the request box goes, its result stays.
    if (status === "APPROVED") overview = { keys: "READY", workspaces: [], recoveryCheckDue: false };
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.queryByLabelText("Código para conferir")).toBeNull();
    if (status === "APPROVED") expect(screen.queryByRole("button", { name: "Pedir a outro computador" })).toBeNull();
    else expect(button("Pedir a outro computador")).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3000);
    });
    expect(shell.callsOf("sync_check_approval")).toHaveLength(2);
  });

  it("the pop-up shows the first request; once it is answered the second appears", async () => {
    let waiting = [
      { approvalId: "a1", deviceName: "Notebook da Beatriz", code: "111 222", createdAt: "" },
      { approvalId: "a2", deviceName: "Computador da sala", code: "333 444", createdAt: "" },
    ];
    shell.on("sync_pending_approvals", () => waiting).on("sync_approve_device", (args) => {
      waiting = waiting.filter((r) => r.approvalId !== args.approvalId);
      return null;
    });
    render(<ApprovalPrompt />);
    const first = await screen.findByRole("alertdialog", { name: "Notebook da Beatriz quer entrar na sua conta" });
    expect(first.textContent).toContain("111 222");
    fireEvent.click(button("É o mesmo código: aprovar"));
    expect(await screen.findByRole("alertdialog", { name: "Computador da sala quer entrar na sua conta" })).toBeTruthy();
    expect(shell.callsOf("sync_approve_device")).toEqual([{ approvalId: "a1" }]);
  });

  it("a failed answer stays in the pop-up with the request", async () => {
    shell
      .on("sync_pending_approvals", () => [{ approvalId: "a1", deviceName: "Notebook", code: "1", createdAt: "" }])
      .on("sync_decline_device", () => reject({ code: "STORAGE_ERROR", message: "" }));
    render(<ApprovalPrompt />);
    fireEvent.click(await screen.findByRole("button", { name: "Recusar" }));
    expect(await screen.findByText("Não foi possível responder ao pedido.")).toBeTruthy();
    expect(screen.getByRole("alertdialog")).toBeTruthy();
  });
});
