import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { AppEvents, onAppEvent } from "../bridge/events";
import type { Workspace } from "../model/types";
import { resetAppStore, useAppStore } from "../store/appStore";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { icsOf } from "../testing/calendarFiles";
import { CalendarImportsSection } from "./CalendarImportsSection";
import { LinkSubscriptionsSection, subscriptionTime } from "./LinkSubscriptionsSection";
import type { SubscriptionDto } from "../calendar/subscriptions";

let shell: FakeShell;
let changes: number;
let stopListening: () => void;

function space(id: string, name: string): Workspace {
  return { id, name, slug: id, ownerId: "u1", role: "ADMIN", createdAt: "2025-01-01T00:00:00Z", updatedAt: "2025-01-01T00:00:00Z" };
}

beforeEach(() => {
  resetAppStore();
  useAppStore.getState().setWorkspaces([space("w1", "Mesa da Quinta"), space("w2", "Campanha")]);
  useAppStore.getState().setActiveWorkspaceId("w1");
  changes = 0;
  stopListening = onAppEvent(AppEvents.calendarEventsChanged, () => changes++);
});
afterEach(() => {
  stopListening();
  cleanup();
  shell?.uninstall();
});

describe("imports made", () => {
  const imports = [
    { id: "i1", sourceName: "Mesa de terça", importedCount: 12, activeCount: 12, createdAt: "2025-03-10T15:04:00Z" },
    { id: "i2", sourceName: "Feriados", importedCount: 1, activeCount: 0, createdAt: "2025-03-11T15:04:00Z" },
    { id: "i3", sourceName: "Outra", importedCount: 1500, activeCount: 3, createdAt: "2025-03-12T15:04:00Z" },
  ];
  const when = (iso: string) => new Intl.DateTimeFormat("pt-BR", { dateStyle: "short", timeStyle: "short" }).format(new Date(iso));

  function importsShell() {
    return installFakeShell()
      .on("db_get_workspace_calendar", () => ({ id: "cal-1", workspaceId: "w1", timezoneId: "America/Sao_Paulo" }))
      .on("db_list_calendar_imports", () => imports)
      .on("db_remove_calendar_import", () => 12)
      .on("google_calendar_available", () => false);
  }

  it("lists the space's imports and takes one out after asking", async () => {
    shell = importsShell();
    render(<CalendarImportsSection />);
    expect(
      screen.getByText(
        "Traga de uma vez os eventos do Google Agenda, do Outlook ou de outro calendário para o calendário de Mesa da Quinta. Importar o mesmo arquivo de novo não duplica nada.",
      ),
    ).toBeTruthy();
    expect(await screen.findByText(`Mesa de terça · 12 eventos em ${when(imports[0].createdAt)}`)).toBeTruthy();
    expect(screen.getByText(`Feriados · 1 evento em ${when(imports[1].createdAt)} (0 fora da lixeira)`)).toBeTruthy();
    expect(screen.getByText(`Outra · 1.500 eventos em ${when(imports[2].createdAt)} (3 fora da lixeira)`)).toBeTruthy();
    expect(shell.callsOf("db_list_calendar_imports")).toEqual([{ workspaceId: "w1", calendarId: "cal-1" }]);

    fireEvent.click(screen.getAllByRole("button", { name: "Desfazer" })[0]);
    fireEvent.click(screen.getByRole("button", { name: "Cancelar" }));
    expect(shell.callsOf("db_remove_calendar_import")).toEqual([]);
    fireEvent.click(screen.getAllByRole("button", { name: "Desfazer" })[0]);
    fireEvent.click(screen.getByRole("button", { name: "Mandar 12 para a lixeira" }));
    expect(await screen.findByText('Importação de "Mesa de terça" desfeita: 12 eventos foram para a lixeira.')).toBeTruthy();
    expect(shell.callsOf("db_remove_calendar_import")).toEqual([{ workspaceId: "w1", importId: "i1" }]);
    expect(changes).toBe(1);
    await waitFor(() => expect(shell.callsOf("db_list_calendar_imports")).toHaveLength(2));
  });

  it("says when the imports cannot be read, or an import cannot be taken out", async () => {
    shell = importsShell().on("db_list_calendar_imports", () => reject({ code: "STORAGE_ERROR", message: "" }));
    const view = render(<CalendarImportsSection />);
    expect((await screen.findByRole("alert")).textContent).toBe("Não foi possível ler as importações.");
    view.unmount();
    shell.on("db_list_calendar_imports", () => imports).on("db_remove_calendar_import", () => reject({ code: "RESOURCE_NOT_FOUND", message: "Importação não encontrada neste espaço." }));
    render(<CalendarImportsSection />);
    fireEvent.click((await screen.findAllByRole("button", { name: "Desfazer" }))[1]);
    fireEvent.click(screen.getByRole("button", { name: "Mandar 3 para a lixeira" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Importação não encontrada neste espaço.");
    expect(changes).toBe(0);
  });

  it("opens the import dialog for the space's calendar and reloads after it changed something", async () => {
    shell = importsShell()
      .on("calendar_import_pick_file", () => ({ fileName: "x.ics", files: [{ name: "x.ics", text: icsOf([["UID:a", "DTSTART;VALUE=DATE:20250310"]]) }] }))
      .on("db_calendar_import_existing", () => [])
      .on("db_import_calendar_events", () => ({ importId: "i9", imported: 1, alreadyPresent: 0, rejected: [] }));
    render(<CalendarImportsSection />);
    const openButton = screen.getByRole("button", { name: "Importar do Google Agenda ou de outro calendário" });
    await waitFor(() => expect(openButton).toHaveProperty("disabled", false));
    fireEvent.click(openButton);
    await waitFor(() => expect(shell.callsOf("google_calendar_available")).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: /Já tenho o arquivo/ }));
    fireEvent.click(await screen.findByRole("button", { name: "Importar 1 evento" }));
    await screen.findByText("Pronto! 1 evento importado.");
    expect(changes).toBe(1);
    await waitFor(() => expect(shell.callsOf("db_list_calendar_imports")).toHaveLength(2));
    fireEvent.click(screen.getByRole("button", { name: "Ver o calendário" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("calendars kept up to date", () => {
  const subs: SubscriptionDto[] = [
    { id: "s1", workspaceId: "w1", calendarId: "c1", importId: "i1", name: "iCloud", color: "#4a7fe0", lastOkAt: "2025-12-19T10:45:00Z", lastError: null, eventCount: 1 },
    { id: "s2", workspaceId: "w9", calendarId: "c9", importId: "i2", name: "Liga", color: null, lastOkAt: null, lastError: "O link não abriu.", eventCount: 1234 },
    { id: "s3", workspaceId: "w1", calendarId: "c1", importId: "i3", name: "Da Ana", color: null, shareId: "sh1", shareOwner: "Ana" },
  ];

  function subsShell() {
    return installFakeShell()
      .on("calendar_subscriptions", () => subs)
      .on("calendar_subscription_fetch", () => ({ fileName: "x", files: [{ name: "x", text: icsOf([]) }] }))
      .on("db_get_workspace_calendar", () => ({ id: "c1", timezoneId: "America/Sao_Paulo" }))
      .on("db_apply_subscription", () => ({ added: 0, updated: 0, removed: 0, unchanged: 1, rejected: [] }))
      .on("calendar_subscription_failed", () => null)
      .on("calendar_unsubscribe", (args) => (args.removeEvents ? 1 : 0));
  }

  it("lists the link subscriptions with their space, count, last success and last failure", async () => {
    shell = subsShell();
    render(<LinkSubscriptionsSection />);
    expect(await screen.findByText("em Mesa da Quinta · 1 evento")).toBeTruthy();
    expect(screen.getByText(`Atualizada em ${subscriptionTime("2025-12-19T10:45:00Z")}.`)).toBeTruthy();
    expect(subscriptionTime("2025-12-19T10:45:00Z")).not.toContain(".");
    expect(screen.getByText("em outro espaço · 1.234 eventos")).toBeTruthy();
    expect(screen.getByText("Ainda não atualizada.")).toBeTruthy();
    expect(screen.getByText("O link não abriu.").closest("small")!.textContent).toBe("Última tentativa: O link não abriu.");
    expect(screen.queryByText("Da Ana")).toBeNull();
  });

  it("shows the empty list when there is none, or when the list cannot be read", async () => {
    shell = subsShell().on("calendar_subscriptions", () => reject({ code: "STORAGE_ERROR", message: "x" }));
    render(<LinkSubscriptionsSection />);
    expect(await screen.findByText("Nenhuma ainda. Em Calendário → Importar → Do iPhone ou de um link.")).toBeTruthy();
  });

  it("refreshes one now, saying nothing changed, and reloads the list", async () => {
    shell = subsShell();
    render(<LinkSubscriptionsSection />);
    fireEvent.click((await screen.findAllByRole("button", { name: "Atualizar agora" }))[0]);
    expect(await screen.findByText('"iCloud" atualizada: nada mudou.')).toBeTruthy();
    expect(shell.callsOf("calendar_subscription_fetch")).toEqual([{ id: "s1" }]);
    expect(changes).toBe(0);
    await waitFor(() => expect(shell.callsOf("calendar_subscriptions").length).toBeGreaterThanOrEqual(3));
  });

  it("shows a failed refresh and, after the reload, the failure recorded for it", async () => {
    let failed = false;
    shell = subsShell()
      .on("db_get_workspace_calendar", () => ({ id: "c1", timezoneId: "Mars/Olympus" }))
      .on("calendar_subscription_failed", () => {
        failed = true;
        return null;
      })
      .on("calendar_subscriptions", () => (failed ? [{ ...subs[0], lastError: 'Fuso horário desconhecido: "Mars/Olympus"' }] : subs));
    render(<LinkSubscriptionsSection />);
    fireEvent.click((await screen.findAllByRole("button", { name: "Atualizar agora" }))[0]);
    expect((await screen.findByRole("alert")).textContent).toBe('Fuso horário desconhecido: "Mars/Olympus"');
    expect((await screen.findByText('Fuso horário desconhecido: "Mars/Olympus"', { selector: ".subscription-error" })).closest("small")!.textContent).toBe(
      'Última tentativa: Fuso horário desconhecido: "Mars/Olympus"',
    );
  });

  it.each([
    ["Deixar no calendário", false, '"iCloud" não se atualiza mais; os eventos ficaram no calendário.'],
    ["Mandar para a lixeira", true, '"iCloud" não se atualiza mais; 1 evento foi para a lixeira do calendário.'],
  ])("stops updating one: %s", async (choice, removeEvents, text) => {
    shell = subsShell();
    render(<LinkSubscriptionsSection />);
    fireEvent.click((await screen.findAllByRole("button", { name: "Parar de atualizar" }))[0]);
    expect(screen.getByRole("group", { name: "E os eventos dela?" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: choice }));
    expect(await screen.findByText(text)).toBeTruthy();
    expect(shell.callsOf("calendar_unsubscribe")).toEqual([{ id: "s1", removeEvents }]);
    expect(changes).toBe(1);
  });

  it("keeps the buttons of the one being worked on disabled, and says when stopping fails", async () => {
    let finish!: (value: unknown) => void;
    shell = subsShell().on("calendar_subscription_fetch", () => new Promise((resolve) => (finish = resolve)));
    render(<LinkSubscriptionsSection />);
    const [refresh] = await screen.findAllByRole("button", { name: "Atualizar agora" });
    fireEvent.click(refresh);
    const [stopFirst, stopSecond] = screen.getAllByRole("button", { name: "Parar de atualizar" });
    expect([refresh, stopFirst, stopSecond].map((b) => (b as HTMLButtonElement).disabled)).toEqual([true, true, false]);
    await act(async () => finish({ fileName: "x", files: [] }));
    shell.on("calendar_unsubscribe", () => reject({ code: "STORAGE_ERROR", message: "" }));
    fireEvent.click(screen.getAllByRole("button", { name: "Parar de atualizar" })[1]);
    fireEvent.click(screen.getByRole("button", { name: "Mandar para a lixeira" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Não foi possível parar de atualizar.");
    expect(changes).toBe(0);
  });
});
