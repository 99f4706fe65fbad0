import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AccountWatcher } from "../account/AccountWatcher";
import { accountCalls } from "../bridge/accountCalls";
import { AppEvents, onAppEvent } from "../bridge/events";
import { resetNativeSubscriptions } from "../bridge/shell";
import { ConfirmHost } from "../lib/confirm";
import { resetAppStore, useAppStore } from "../store/appStore";
import { ApprovalPrompt } from "../sync/approval";
import { resetDrafts } from "../sync/drafts";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { inviteSentText, type MemberDto, type OrganizationDto } from "./calls";
import { InvitationToasts, SyncInvites } from "./invitations";
import { OrganizationsSection, redeemedText } from "./OrganizationsSection";
import { SpaceMembersPanel } from "./SpaceMembersPanel";

let shell: FakeShell;
beforeEach(() => {
  resetAppStore();
  resetNativeSubscriptions();
  resetDrafts();
  shell = installFakeShell();
  shell.on("account_status", () => ({ signedIn: true, account: { id: "me" }, offline: false }));
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  shell.uninstall();
});

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("invitation texts", () => {
  it.each([
    ["ana@example.com", true],
    ["a@b", true],
    ["ana.silva", false],
    ["@ana", false],
  ])("%s gets the e-mail text: %s", (target, email) => {
    expect(inviteSentText(target).includes("o e-mail leva o link")).toBe(email);
  });

  const org = (organizationId: string, name: string): OrganizationDto => ({ organizationId, name, features: [], role: "MEMBER" });
  it("a redeemed code names the new organization, else the last one of the answer", () => {
    expect(redeemedText(new Set(["o1"]), [org("o1", "Liga"), org("o2", "Guilda"), org("o3", "Clube")])).toBe("Pronto: você está em Guilda.");
    expect(redeemedText(new Set(["o1", "o2"]), [org("o1", "Liga"), org("o2", "Guilda")])).toBe("Pronto: você está em Guilda.");
    expect(redeemedText(new Set(), [])).toBe("Código aceito.");
  });
});

const MEMBERS: MemberDto[] = [
  { accountId: "me", username: "ana", displayName: "Ana", role: "ADMIN", owner: true },
  { accountId: "b", username: "beatriz", displayName: "Beatriz Albuquerque", role: "EDITOR", owner: false },
  { accountId: "c", username: null, displayName: "Caio", role: "COMMENTER", owner: false },
];

function membersOf(role: string, members = MEMBERS) {
  shell
    .on("sync_members", () => members)
    .on("sync_workspace_invites", () => [{ inviteId: "i1", role: "VIEWER", status: "ACCEPTED", label: "dora@example.com" }])
    .on("sync_get_space_permissions", () => ({ editorsAddEvents: true, editorsEvents: false, editorsPolls: true }));
  render(
    <>
      <SpaceMembersPanel workspaceId="w1" workspaceName="Mesa de Sábado" role={role} onLeft={() => {}} />
      <ConfirmHost />
    </>,
  );
}

describe("the people of a space", () => {
  it("an administrator changes roles of the others and removes them after the confirmation", async () => {
    const raw = vi.spyOn(window, "confirm");
    shell.on("sync_set_role", () => null).on("sync_remove_member", () => null);
    membersOf("ADMIN");
    const chooser = (await screen.findByLabelText("Papel de Beatriz Albuquerque")) as HTMLSelectElement;
    expect([...chooser.options].map((o) => o.textContent)).toEqual(["Editor", "Leitor", "Admin"]);
    expect(screen.queryByLabelText("Papel de Ana")).toBeNull();
    expect(screen.getByText(/\(você\)/)).toBeTruthy();
    fireEvent.change(chooser, { target: { value: "VIEWER" } });
    await waitFor(() => expect(shell.callsOf("sync_set_role")).toEqual([{ workspaceId: "w1", accountId: "b", role: "VIEWER" }]));
    await waitFor(() => expect(button("Tirar Beatriz Albuquerque do espaço").disabled).toBe(false));
    fireEvent.click(button("Tirar Beatriz Albuquerque do espaço"));
    // The program's own question, the focus on the button that gives up.
    const asked = await screen.findByRole("alertdialog", { name: "Tirar Beatriz Albuquerque do espaço" });
    expect(asked.textContent).toMatch(/Tirar Beatriz Albuquerque de “Mesa de Sábado”\? A pessoa perde o acesso na hora/);
    expect(document.activeElement).toBe(within(asked).getByRole("button", { name: "Cancelar" }));
    fireEvent.click(within(asked).getByRole("button", { name: "Tirar do espaço" }));
    expect(raw).not.toHaveBeenCalled();
    expect(await screen.findByText("Beatriz Albuquerque não participa mais do espaço.")).toBeTruthy();
    expect(shell.callsOf("sync_remove_member")).toEqual([{ workspaceId: "w1", accountId: "b" }]);
    expect(screen.getByText("Aceitou. A chave do espaço vai na próxima sincronização deste computador.")).toBeTruthy();
    // The owner cannot leave.
    expect(screen.queryByRole("button", { name: "Sair do espaço" })).toBeNull();
  });

  it("a role change the server refuses shows the server's words", async () => {
    const words = "Antes, torne outra pessoa administradora deste espaço.";
    shell.on("sync_set_role", () => reject({ code: "VALIDATION_ERROR", message: words }));
    membersOf("ADMIN", [MEMBERS[0], { ...MEMBERS[1], role: "ADMIN" }]);
    fireEvent.change(await screen.findByLabelText("Papel de Beatriz Albuquerque"), { target: { value: "VIEWER" } });
    expect(await screen.findByText(words)).toBeTruthy();
  });

  it("an invitation that fails keeps the typed name; one that succeeds empties it", async () => {
    shell.on("sync_invite", () => reject({ code: "VALIDATION_ERROR", message: "Não encontramos ninguém com esse nome." }));
    membersOf("ADMIN");
    const field = (await screen.findByLabelText("Nome de usuário ou e-mail")) as HTMLInputElement;
    expect(button("Convidar").disabled).toBe(true);
    fireEvent.change(field, { target: { value: "  fulano.que.nao.existe " } });
    fireEvent.change(screen.getByLabelText("Papel do convite"), { target: { value: "ADMIN" } });
    fireEvent.click(button("Convidar"));
    expect(await screen.findByText("Não encontramos ninguém com esse nome.")).toBeTruthy();
    expect(field.value).toBe("  fulano.que.nao.existe ");
    shell.on("sync_invite", () => null);
    // Enter in the field sends as the button does.
    fireEvent.keyDown(field, { key: "Enter" });
    expect(await screen.findByText("Convite enviado. Ele aparece para a pessoa no Norvo.")).toBeTruthy();
    expect(field.value).toBe("");
    expect(shell.callsOf("sync_invite")[1]).toEqual({ workspaceId: "w1", target: "fulano.que.nao.existe", role: "ADMIN" });
  });

  it("someone who does not administer reads roles as labels (unknown ones raw), the switches locked, and may leave", async () => {
    const left = vi.fn();
    shell
      .on("sync_members", () => [
        { accountId: "o", displayName: "Otávio", role: "ADMIN", owner: true },
        { accountId: "me", displayName: "Ana", role: "VIEWER", owner: false },
        { accountId: "c", displayName: "Caio", role: "COMMENTER", owner: false },
      ])
      .on("sync_get_space_permissions", () => ({ editorsAddEvents: true, editorsEvents: false, editorsPolls: true }))
      .on("sync_leave", () => null);
    render(
      <>
        <SpaceMembersPanel workspaceId="w1" workspaceName="Mesa" role="VIEWER" onLeft={left} />
        <ConfirmHost />
      </>,
    );
    expect(await screen.findByText("COMMENTER")).toBeTruthy();
    expect(screen.getByText("Leitor")).toBeTruthy();
    expect(screen.queryByLabelText(/^Papel de/)).toBeNull();
    expect(screen.queryByLabelText("Nome de usuário ou e-mail")).toBeNull();
    expect((screen.getByRole("checkbox", { name: "Adicionar eventos" }) as HTMLInputElement).disabled).toBe(true);
    expect(screen.getByText("Quem administra o espaço escolhe.")).toBeTruthy();
    fireEvent.click(await screen.findByRole("button", { name: "Sair do espaço" }));
    const asked = await screen.findByRole("alertdialog", { name: "Sair do espaço" });
    // Escape gives up: nothing is sent.
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(shell.callsOf("sync_leave")).toEqual([]);
    expect(asked.isConnected).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Sair do espaço" }));
    fireEvent.click(within(await screen.findByRole("alertdialog", { name: "Sair do espaço" })).getByRole("button", { name: "Sair do espaço" }));
    await waitFor(() => expect(left).toHaveBeenCalledOnce());
  });

  it("the switches are hidden from non-administrators while all are on; an administrator's change sends all three", async () => {
    shell
      .on("sync_members", () => MEMBERS)
      .on("sync_get_space_permissions", () => ({ editorsAddEvents: true, editorsEvents: true, editorsPolls: true }));
    const view = render(<SpaceMembersPanel workspaceId="w1" workspaceName="Mesa" role="EDITOR" onLeft={() => {}} />);
    await screen.findByText("Beatriz Albuquerque");
    await waitFor(() => expect(shell.callsOf("sync_get_space_permissions")).toHaveLength(1));
    expect(screen.queryByText("No calendário, quem é Editor pode")).toBeNull();
    view.unmount();
    shell.on("sync_set_space_permissions", (args) => ({ editorsAddEvents: args.editorsAddEvents, editorsEvents: args.editorsEvents, editorsPolls: args.editorsPolls }));
    render(<SpaceMembersPanel workspaceId="w1" workspaceName="Mesa" role="ADMIN" onLeft={() => {}} />);
    fireEvent.click(await screen.findByRole("checkbox", { name: "Criar enquetes (votar, todos votam)" }));
    await waitFor(() =>
      expect(shell.callsOf("sync_set_space_permissions")).toEqual([
        { workspaceId: "w1", editorsAddEvents: true, editorsEvents: true, editorsPolls: false },
      ]),
    );
  });
});

describe("organization codes", () => {
  it("hides itself when the organizations cannot be read", async () => {
    shell.on("sync_organizations", () => reject({ code: "NO_ACTIVE_SESSION", message: "x" }));
    const view = render(<OrganizationsSection />);
    await waitFor(() => expect(shell.callsOf("sync_organizations")).toHaveLength(1));
    await act(async () => {});
    expect(view.container.textContent).toBe("");
  });

  it("a wrong code keeps what was typed; a right one lists the organization and empties the field", async () => {
    shell
      .on("sync_organizations", () => [{ organizationId: "o1", name: "Liga", features: [], role: "ADMIN" }])
      .on("sync_redeem_code", () => reject({ code: "VALIDATION_ERROR", message: "Código não encontrado." }));
    render(<OrganizationsSection />);
    const field = (await screen.findByRole("textbox", { name: "Código de organização" })) as HTMLInputElement;
    expect(screen.getByText(/· você administra/)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Sair" })).toBeNull();
    fireEvent.change(field, { target: { value: " ABCD-EFGH " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(await screen.findByText("Código não encontrado.")).toBeTruthy();
    expect(field.value).toBe(" ABCD-EFGH ");
    shell.on("sync_redeem_code", () => [
      { organizationId: "o1", name: "Liga", features: [], role: "ADMIN" },
      { organizationId: "o2", name: "Guilda dos Mestres de Jogo de Porto Alegre", features: ["registro-de-sessoes", "outra"], role: "MEMBER" },
    ]);
    fireEvent.click(button("Usar código"));
    expect(await screen.findByText("Pronto: você está em Guilda dos Mestres de Jogo de Porto Alegre.")).toBeTruthy();
    expect(shell.callsOf("sync_redeem_code")[1]).toEqual({ code: "ABCD-EFGH" });
    expect(field.value).toBe("");
    expect(
      screen.getByText("Libera: registro das sessões e relatório, nos calendários compartilhados com a organização; outra."),
    ).toBeTruthy();
  });
});

describe("a role chosen by keyboard", () => {
  it("the arrow keys walk the options sending nothing; Enter, leaving the field or a click sends the one chosen", async () => {
    shell.on("sync_set_role", () => null);
    membersOf("ADMIN");
    const chooser = (await screen.findByLabelText("Papel de Beatriz Albuquerque")) as HTMLSelectElement;
    const walk = (value: string) => {
      fireEvent.keyDown(chooser, { key: "ArrowDown" });
      fireEvent.change(chooser, { target: { value } });
    };
    walk("VIEWER");
    walk("ADMIN");
    expect(shell.callsOf("sync_set_role")).toEqual([]);
    expect(chooser.value).toBe("ADMIN");
    fireEvent.keyDown(chooser, { key: "Enter" });
    await waitFor(() => expect(shell.callsOf("sync_set_role")).toEqual([{ workspaceId: "w1", accountId: "b", role: "ADMIN" }]));
    await waitFor(() => expect(chooser.disabled).toBe(false));
    walk("VIEWER");
    fireEvent.blur(chooser);
    await waitFor(() => expect(shell.callsOf("sync_set_role")).toHaveLength(2));
    expect(shell.callsOf("sync_set_role")[1]).toEqual({ workspaceId: "w1", accountId: "b", role: "VIEWER" });
    await waitFor(() => expect(chooser.disabled).toBe(false));
    // Walked back to the role it holds: nothing to send.
    walk("EDITOR");
    fireEvent.blur(chooser);
    await new Promise((r) => setTimeout(r, 0));
    expect(shell.callsOf("sync_set_role")).toHaveLength(2);
  });
});

describe("a role sent from the keyboard", () => {
  it("keeps the focus on its select while it is sent, and the select takes no other choice meanwhile", async () => {
    let answer: (v: unknown) => void = () => {};
    shell.on("sync_set_role", () => new Promise((resolve) => (answer = resolve)));
    membersOf("ADMIN");
    const chooser = (await screen.findByLabelText("Papel de Beatriz Albuquerque")) as HTMLSelectElement;
    chooser.focus();
    fireEvent.focus(chooser);
    fireEvent.change(chooser, { target: { value: "VIEWER" } });
    await waitFor(() => expect(shell.callsOf("sync_set_role")).toHaveLength(1));
    // A focused control that turns disabled hands the focus to the page's body.
    expect(chooser.disabled).toBe(false);
    expect(chooser.getAttribute("aria-disabled")).toBe("true");
    fireEvent.change(chooser, { target: { value: "ADMIN" } });
    expect(shell.callsOf("sync_set_role")).toHaveLength(1);
    act(() => answer(null));
    await waitFor(() => expect(chooser.getAttribute("aria-disabled")).toBeNull());
    expect(document.activeElement).toBe(chooser);
  });
});

describe("joined spaces", () => {
  it("a space that arrived leaves the section's list of spaces being joined at once", async () => {
    let joining = [{ workspaceId: "w9", inviterName: "Beatriz", accountId: "b" }];
    shell.on("sync_received_invites", () => []).on("sync_joining_spaces", () => joining);
    render(<SyncInvites keys="READY" sectionBusy={false} onCount={() => {}} onAccepted={() => {}} />);
    expect(await screen.findByText(/Você entra no espaço de/)).toBeTruthy();
    joining = [];
    act(() => shell.emit("sync://joined", { workspaceId: "w9", name: "Mesa de Sábado" }));
    await waitFor(() => expect(screen.queryByText(/Você entra no espaço de/)).toBeNull());
  });
});

describe("invitations in the sync section", () => {
  it("an invitation that arrives is brought into view once", async () => {
    const seen: Element[] = [];
    const scroll = vi.fn(function (this: Element) {
      seen.push(this);
    });
    Element.prototype.scrollIntoView = scroll;
    shell
      .on("sync_received_invites", () => [{ inviteId: "i1", workspace: "w", role: "EDITOR", inviterName: "Beatriz", createdAt: "" }])
      .on("sync_joining_spaces", () => []);
    render(<SyncInvites keys="READY" sectionBusy={false} onCount={() => {}} onAccepted={() => {}} />);
    const region = await screen.findByRole("region", { name: "Convites recebidos" });
    await waitFor(() => expect(seen).toEqual([region]));
    delete (Element.prototype as Partial<Element>).scrollIntoView;
  });
});

describe("invitation toasts", () => {
  const invite = (inviteId: string, inviterName: string) => ({ inviteId, workspace: "w", role: "EDITOR", inviterName, createdAt: "" });

  it("a joined space comes before invitations; hiding hides those received then, and a later one shows again", async () => {
    let invites = [invite("i1", "Beatriz"), invite("i2", "Caio")];
    shell.on("sync_received_invites", () => invites).on("sync_joining_spaces", () => []).on("db_list_workspaces", () => []);
    render(<InvitationToasts />);
    expect(await screen.findByText("Beatriz convidou você para um espaço do Norvo, como Editor (e há mais 1).")).toBeTruthy();
    act(() => shell.emit("sync://joined", { workspaceId: "w9", name: "Mesa de Sábado" }));
    expect(await screen.findByText(/Você entrou em Mesa de Sábado\./)).toBeTruthy();
    expect(screen.queryByText(/convidou você/)).toBeNull();
    fireEvent.click(button("Abrir o espaço"));
    await waitFor(() => expect(useAppStore.getState().activeWorkspaceId).toBe("w9"));
    expect(await screen.findByText(/Beatriz convidou você/)).toBeTruthy();
    fireEvent.click(screen.getAllByRole("button", { name: "Depois" })[0]);
    expect(screen.queryByText(/convidou você/)).toBeNull();
    invites = [...invites, invite("i3", "Dora")];
    act(() => window.dispatchEvent(new CustomEvent("quorvelden:invites_changed")));
    expect(await screen.findByText("Dora convidou você para um espaço do Norvo, como Editor.")).toBeTruthy();
  });

  it("a session the program holds but can no longer renew is told once: the reads that follow the news do not start over", async () => {
    await accountCalls.status();
    // Past a bound the reads stop failing, so an endless round shows as a count instead of a hang.
    let failures = 0;
    const lost = () => (++failures > 200 ? [] : reject({ code: "NO_ACTIVE_SESSION", message: "Sessão encerrada. Entre de novo." }));
    shell
      .on("account_status", () => ({ signedIn: false, account: null, offline: false }))
      .on("sync_pending_approvals", lost)
      .on("sync_received_invites", lost)
      .on("sync_joining_spaces", () => []);
    const told = vi.fn();
    const off = onAppEvent(AppEvents.accountChanged, told);
    const asked = vi.fn();
    const offAsked = onAppEvent(AppEvents.openAccount, asked);
    render(
      <>
        <AccountWatcher />
        <ApprovalPrompt />
        <InvitationToasts />
      </>,
    );
    await waitFor(() => expect(told).toHaveBeenCalledTimes(1));
    await act(() => new Promise((r) => setTimeout(r, 300)));
    off();
    offAsked();
    expect(told).toHaveBeenCalledTimes(1);
    expect(failures).toBeLessThan(10);
    // The sign-in is still asked for.
    expect(asked).toHaveBeenCalled();
  });

  it("accepting before sync was set up opens the key dialog titled for the inviter", async () => {
    shell
      .on("sync_received_invites", () => [invite("i1", "Beatriz Albuquerque")])
      .on("sync_joining_spaces", () => [])
      .on("sync_overview", () => ({ keys: "MISSING", workspaces: [], recoveryCheckDue: false }));
    render(<InvitationToasts />);
    fireEvent.click(await screen.findByRole("button", { name: "Aceitar" }));
    const dialog = await screen.findByRole("dialog", { name: "Falta um passo para entrar no espaço de Beatriz Albuquerque" });
    expect(within(dialog).getByText(/trancado/)).toBeTruthy();
    expect(shell.callsOf("sync_accept_invite")).toHaveLength(0);
  });
});
