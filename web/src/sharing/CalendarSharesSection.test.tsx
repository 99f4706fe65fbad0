import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppEvents, onAppEvent } from "../bridge/events";
import { resetAppStore, useAppStore } from "../store/appStore";
import { resetDrafts } from "../sync/drafts";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import type { Workspace } from "../model/types";
import type { CalendarSharesDto } from "./calls";
import { CalendarSharesSection, SYNC_FIRST_TEXT, shareStatusText } from "./CalendarSharesSection";
import { ShareRequestsBanner } from "./ShareRequestsBanner";

let shell: FakeShell;
let shares: CalendarSharesDto;
const ws = (id: string, name: string, role: string): Workspace =>
  ({ id, name, slug: id, ownerId: "me", role, createdAt: "", updatedAt: "" }) as Workspace;

beforeEach(() => {
  resetAppStore();
  resetDrafts();
  shell = installFakeShell();
  shares = { outgoing: [], incoming: [] };
  shell
    .on("sync_calendar_shares", () => shares)
    .on("db_get_workspace_calendar", (args) => ({ id: `cal-${args.workspaceId}` }))
    .on("calendar_subscriptions", () => [])
    .on("sync_overview", () => ({ keys: "READY", recoveryCheckDue: false, workspaces: [] }));
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  shell.uninstall();
});

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("status of a shared calendar", () => {
  it.each([
    [{ status: "PENDING", keyDelivered: false, feedRevision: 0 }, "Esperando a pessoa aceitar."],
    [{ status: "DECLINED", keyDelivered: false, feedRevision: 0 }, "A pessoa recusou."],
    [{ status: "STOPPED", keyDelivered: true, feedRevision: 3 }, "Parou."],
    [{ status: "ACCEPTED", keyDelivered: false, feedRevision: 2 }, "Aceito. O calendário vai na próxima sincronização deste computador."],
    [{ status: "ACCEPTED", keyDelivered: true, feedRevision: 0 }, "Aceito. O calendário vai na próxima sincronização deste computador."],
    [{ status: "ACCEPTED", keyDelivered: true, feedRevision: 1 }, "Aceito. As mudanças do calendário vão sozinhas."],
  ])("%j reads %s", (share, text) => {
    expect(shareStatusText(share)).toBe(text);
  });
});

describe("calendar shares section", () => {
  it("accepts a request into the chosen space with the next free colour of the calendars received there", async () => {
    useAppStore.getState().setWorkspaces([ws("w1", "Mesa de Sábado", "ADMIN"), ws("w2", "Campanha", "EDITOR"), ws("w3", "Só leio", "VIEWER")]);
    shares = { outgoing: [], incoming: [{ shareId: "s1", ownerName: "Otávio", status: "PENDING", placed: null }] };
    shell.on("calendar_subscriptions", () => [
      { id: "x1", workspaceId: "w2", calendarId: "c", importId: null, name: "A", color: "#e05a47", shareId: "z1" },
      { id: "x2", workspaceId: "w2", calendarId: "c", importId: null, name: "B", color: "#f08c3a", shareId: "z2" },
      { id: "x3", workspaceId: "w2", calendarId: "c", importId: null, name: "C", color: "#e5c03a", shareId: "z3" },
      { id: "x4", workspaceId: "w2", calendarId: "c", importId: null, name: "link", color: "#4fb36b", shareId: null },
      { id: "x5", workspaceId: "w1", calendarId: "c", importId: null, name: "D", color: "#4fb36b", shareId: "z4" },
    ]);
    shell.on("sync_accept_calendar_share", () => null);
    render(<CalendarSharesSection />);
    const place = (await screen.findByLabelText("Pôr em")) as HTMLSelectElement;
    expect([...place.options].map((o) => o.textContent)).toEqual(["Mesa de Sábado", "Campanha"]);
    fireEvent.change(place, { target: { value: "w2" } });
    fireEvent.click(button("Aceitar"));
    expect(await screen.findByText('Aceito. O calendário de Otávio vai aparecer em "Campanha" quando chegar.')).toBeTruthy();
    expect(shell.callsOf("sync_accept_calendar_share")).toEqual([{ shareId: "s1", workspaceId: "w2", calendarId: "cal-w2", color: "#4fb36b" }]);
  });

  it("lists received calendars, here with their colour and elsewhere without; a colour outside the palette is named as chosen", async () => {
    useAppStore.getState().setWorkspaces([ws("w1", "Mesa de Sábado", "ADMIN")]);
    shares = {
      outgoing: [],
      incoming: [
        { shareId: "s1", ownerName: "Otávio", status: "ACCEPTED", placed: { id: "sub1", name: "Mesas do Otávio", color: "#4fb36b", workspaceId: "w1" } },
        { shareId: "s2", ownerName: "Paula", status: "ACCEPTED", placed: null },
      ],
    };
    shell.on("db_set_received_calendar_color", () => null);
    render(<CalendarSharesSection />);
    expect(await screen.findByText(/· aceito em outro computador/)).toBeTruthy();
    expect(screen.getByText("Calendário de Paula")).toBeTruthy();
    expect(screen.getAllByRole("radiogroup")).toHaveLength(1);
    fireEvent.click(screen.getByRole("radio", { name: "Azul" }));
    expect(await screen.findByText('"Mesas do Otávio" fica azul na próxima atualização. Só para você: quem compartilhou não vê.')).toBeTruthy();
    const other = document.querySelector('input[type="color"]') as HTMLInputElement;
    fireEvent.change(other, { target: { value: "#123456" } });
    expect(await screen.findByText(/"Mesas do Otávio" fica na cor escolhida na próxima atualização/)).toBeTruthy();
    expect(shell.callsOf("db_set_received_calendar_color")).toEqual([
      { subscriptionId: "sub1", color: "#4a7fe0" },
      { subscriptionId: "sub1", color: "#123456" },
    ]);
  });

  it("stopping a received calendar asks what happens to its events", async () => {
    useAppStore.getState().setWorkspaces([ws("w1", "Mesa", "ADMIN")]);
    shares = { outgoing: [], incoming: [{ shareId: "s1", ownerName: "Otávio", status: "ACCEPTED", placed: { id: "sub1", name: "X", color: null, workspaceId: "w1" } }] };
    shell.on("sync_stop_calendar_share", () => null);
    render(<CalendarSharesSection />);
    fireEvent.click(await screen.findByRole("button", { name: "Parar de receber" }));
    fireEvent.click(within(screen.getByRole("group", { name: "E os eventos dele?" })).getByRole("button", { name: "Mandar para a lixeira" }));
    expect(await screen.findByText("Você saiu; os eventos foram para a lixeira do calendário.")).toBeTruthy();
    expect(shell.callsOf("sync_stop_calendar_share")).toEqual([{ shareId: "s1", removeEvents: true }]);
  });

  it("someone who administers no space sees requests but neither outgoing shares nor the new-share row", async () => {
    useAppStore.getState().setWorkspaces([ws("w1", "Campanha", "EDITOR")]);
    shares = {
      outgoing: [{ id: "o1", workspaceId: "w1", targetLabel: "x", targetName: "X", status: "PENDING", keyDelivered: false, feedRevision: 0, lastError: null }],
      incoming: [{ shareId: "s1", ownerName: "Otávio", status: "PENDING", placed: null }],
    };
    render(<CalendarSharesSection />);
    expect(await screen.findByText(/quer compartilhar um calendário com você\./)).toBeTruthy();
    expect(screen.queryByText("Calendários que você compartilha")).toBeNull();
    expect(screen.queryByRole("button", { name: "Compartilhar" })).toBeNull();
  });

  it("shares a calendar: an empty name is refused, a refusal keeps the name, success empties it", async () => {
    useAppStore.getState().setWorkspaces([ws("w1", "Mesa de Sábado", "ADMIN"), ws("w2", "Campanha", "ADMIN")]);
    shares = {
      outgoing: [{ id: "o1", workspaceId: "w1", targetLabel: "bia", targetName: null, status: "ACCEPTED", keyDelivered: true, feedRevision: 4, lastError: "Servidor fora do ar" }],
      incoming: [],
    };
    shell.on("sync_share_calendar", () => reject({ code: "VALIDATION_ERROR", message: "Não encontramos essa pessoa." }));
    render(<CalendarSharesSection />);
    expect(await screen.findByText("Aceito. As mudanças do calendário vão sozinhas.")).toBeTruthy();
    expect(screen.getByText("Última tentativa: Servidor fora do ar")).toBeTruthy();
    const field = screen.getByRole("textbox", { name: "Nome de usuário ou e-mail" }) as HTMLInputElement;
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.click(button("Compartilhar"));
    expect(screen.getByText("Digite o nome de usuário ou o e-mail da pessoa.")).toBeTruthy();
    expect(shell.callsOf("sync_share_calendar")).toHaveLength(0);
    fireEvent.change(screen.getByLabelText("Calendário de"), { target: { value: "w2" } });
    fireEvent.change(field, { target: { value: " ninguem " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(await screen.findByText("Não encontramos essa pessoa.")).toBeTruthy();
    expect(field.value).toBe(" ninguem ");
    shell.on("sync_share_calendar", () => null);
    fireEvent.click(button("Compartilhar"));
    expect(await screen.findByText('Pedido enviado. Quando a pessoa aceitar, o calendário de "Campanha" vai para ela.')).toBeTruthy();
    expect(field.value).toBe("");
    expect(shell.callsOf("sync_share_calendar")).toEqual([
      { workspaceId: "w2", target: "ninguem" },
      { workspaceId: "w2", target: "ninguem" },
    ]);
  });

  it("without an account the lists give way to the native words", async () => {
    shell.on("sync_calendar_shares", () => reject({ code: "NO_ACTIVE_SESSION", message: "" }));
    useAppStore.getState().setWorkspaces([ws("w1", "Mesa", "ADMIN")]);
    render(<CalendarSharesSection />);
    expect(await screen.findByText("Entre na sua conta do Norvo para compartilhar calendários.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Compartilhar" })).toBeNull();
  });
});

describe("share requests in the calendar", () => {
  it.each([
    [[{ shareId: "s1", ownerName: "Otávio", status: "PENDING", placed: null }], "Otávio quer compartilhar um calendário com você."],
    [
      [
        { shareId: "s1", ownerName: "Otávio", status: "PENDING", placed: null },
        { shareId: "s2", ownerName: "Paula", status: "PENDING", placed: null },
        { shareId: "s3", ownerName: "Rui", status: "ACCEPTED", placed: null },
      ],
      "2 pessoas querem compartilhar um calendário com você.",
    ],
  ])("reads the shares 1.5 s after the calendar is shown and counts the pending ones", async (incoming, text) => {
    vi.useFakeTimers();
    shares = { outgoing: [], incoming };
    render(<ShareRequestsBanner />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1499);
    });
    expect(shell.callsOf("sync_calendar_shares")).toHaveLength(0);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(screen.getByText(text)).toBeTruthy();
    let opened: unknown = null;
    const off = onAppEvent(AppEvents.openSettings, (d) => (opened = d));
    fireEvent.click(screen.getByRole("button", { name: "Ver o pedido" }));
    off();
    expect(opened).toEqual({ tab: "calendar" });
  });

  it("a request made while the calendar is open appears without opening it again", async () => {
    vi.useFakeTimers();
    shares = { outgoing: [], incoming: [] };
    render(<ShareRequestsBanner />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500);
    });
    expect(screen.queryByRole("region", { name: "Pedidos de calendário" })).toBeNull();
    shares = { outgoing: [], incoming: [{ shareId: "s1", ownerName: "Otávio", status: "PENDING", placed: null }] };
    await act(async () => {
      await vi.advanceTimersByTimeAsync(30_000);
    });
    expect(screen.getByText("Otávio quer compartilhar um calendário com você.")).toBeTruthy();
  });

  it("shows nothing when the shares cannot be read", async () => {
    vi.useFakeTimers();
    shell.on("sync_calendar_shares", () => reject({ code: "NO_ACTIVE_SESSION", message: "x" }));
    const view = render(<ShareRequestsBanner />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500);
    });
    expect(shell.callsOf("sync_calendar_shares")).toHaveLength(1);
    expect(view.container.textContent).toBe("");
  });
});

describe("what accepting a calendar promises", () => {
  it("without the account's sync, accepting asks to turn it on first and leads there; a left copy is not offered", async () => {
    useAppStore.getState().setWorkspaces([ws("w1", "Mesa de Sábado", "ADMIN"), ws("w2", "Campanha que deixei", "ADMIN")]);
    shares = { outgoing: [], incoming: [{ shareId: "s1", ownerName: "Otávio", status: "PENDING", placed: null }] };
    const synced = (keys: string) => ({
      keys,
      recoveryCheckDue: false,
      workspaces: [
        { workspaceId: "w1", name: "Mesa de Sábado", state: "LOCAL", left: false },
        { workspaceId: "w2", name: "Campanha que deixei", state: "LOCAL", left: true },
      ],
    });
    let keys = "MISSING";
    shell.on("sync_overview", () => synced(keys)).on("sync_accept_calendar_share", () => null);
    render(<CalendarSharesSection />);
    const place = (await screen.findByLabelText("Pôr em")) as HTMLSelectElement;
    await vi.waitFor(() => expect([...place.options].map((o) => o.textContent)).toEqual(["Mesa de Sábado"]));
    fireEvent.click(button("Aceitar"));
    expect(await screen.findByText(SYNC_FIRST_TEXT)).toBeTruthy();
    expect(shell.callsOf("sync_accept_calendar_share")).toEqual([]);
    let opened: unknown = null;
    const off = onAppEvent(AppEvents.openSettings, (d) => (opened = d));
    fireEvent.click(button("Ligar a sincronização"));
    off();
    expect(opened).toEqual({ tab: "account" });
    keys = "READY";
    fireEvent.click(button("Aceitar"));
    expect(await screen.findByText('Aceito. O calendário de Otávio vai aparecer em "Mesa de Sábado" quando chegar.')).toBeTruthy();
    expect(shell.callsOf("sync_accept_calendar_share")).toHaveLength(1);
  });

  it("a left copy is never offered: not before the spaces are known, not when they cannot be read, not after signing in again", async () => {
    useAppStore.getState().setWorkspaces([ws("w1", "Mesa de Sábado", "ADMIN"), ws("w2", "Campanha que deixei", "ADMIN")]);
    shares = { outgoing: [], incoming: [{ shareId: "s1", ownerName: "Otávio", status: "PENDING", placed: null }] };
    const overview = {
      keys: "READY",
      recoveryCheckDue: false,
      workspaces: [
        { workspaceId: "w1", name: "Mesa de Sábado", state: "LOCAL", left: false },
        { workspaceId: "w2", name: "Campanha que deixei", state: "LOCAL", left: true },
      ],
    };
    let answer: (() => void) | null = null;
    let failing = false;
    shell.on("sync_overview", () => {
      if (failing) reject({ code: "STORAGE_ERROR", message: "Sem resposta." });
      return new Promise((resolve) => (answer = () => resolve(overview)));
    });
    const offered = () => [...document.querySelectorAll(".calendar-shares .share-row select option")].map((o) => o.textContent);
    render(<CalendarSharesSection />);
    expect(await screen.findByText("Pedidos recebidos")).toBeTruthy();
    // The shares answered first: the spaces are not known yet.
    expect(offered()).toEqual([]);
    expect(button("Aceitar").disabled).toBe(true);
    await act(async () => answer!());
    await vi.waitFor(() => expect(offered()).toEqual(["Mesa de Sábado"]));

    // Signed in again: the spaces are read again, and an overview that fails offers none.
    failing = true;
    await act(async () => void window.dispatchEvent(new CustomEvent(AppEvents.accountChanged)));
    expect(await screen.findByText("Não foi possível ver os espaços que podem receber um calendário: Sem resposta.")).toBeTruthy();
    expect(offered()).toEqual([]);
    expect(button("Aceitar").disabled).toBe(true);
    expect(shell.callsOf("sync_accept_calendar_share")).toEqual([]);
  });

  it("a request that could not be read while the tab was open shows once a later read answers", async () => {
    vi.useFakeTimers();
    useAppStore.getState().setWorkspaces([ws("w1", "Mesa de Sábado", "ADMIN")]);
    let reads = 0;
    shell.on("sync_calendar_shares", () => {
      reads += 1;
      if (reads === 1) reject({ code: "STORAGE_ERROR", message: "O servidor demorou para responder." });
      return { outgoing: [], incoming: [{ shareId: "s1", ownerName: "Otávio", status: "PENDING", placed: null }] };
    });
    render(<CalendarSharesSection />);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10);
    });
    expect(screen.getByText("O servidor demorou para responder.")).toBeTruthy();
    expect(screen.queryByText("Pedidos recebidos")).toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    expect(screen.getByText("Pedidos recebidos")).toBeTruthy();
    expect(screen.queryByText("O servidor demorou para responder.")).toBeNull();
  });

  it("the calendar's request banner goes once the request was answered", async () => {
    useAppStore.getState().setWorkspaces([ws("w1", "Mesa de Sábado", "ADMIN")]);
    shares = { outgoing: [], incoming: [{ shareId: "s1", ownerName: "Otávio", status: "PENDING", placed: null }] };
    shell.on("sync_decline_calendar_share", () => {
      shares = { outgoing: [], incoming: [{ shareId: "s1", ownerName: "Otávio", status: "DECLINED", placed: null }] };
      return null;
    });
    render(
      <>
        <ShareRequestsBanner />
        <CalendarSharesSection />
      </>,
    );
    expect(await screen.findByText("Otávio quer compartilhar um calendário com você.", {}, { timeout: 3000 })).toBeTruthy();
    fireEvent.click(button("Recusar"));
    expect(await screen.findByText("Recusado.")).toBeTruthy();
    await vi.waitFor(() => expect(screen.queryByText("Otávio quer compartilhar um calendário com você.")).toBeNull());
  });
});
