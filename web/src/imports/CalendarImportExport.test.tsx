import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppEvents, onAppEvent } from "../bridge/events";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { CalendarExportButton, CalendarImportButton } from "./CalendarImportExport";
import { ImportedHolidaysBanner } from "./ImportedHolidaysBanner";
import type { CalendarDto, EventDto } from "../calendar/types";

let shell: FakeShell;
let changes: number;
let stopListening: () => void;

const calendar: CalendarDto = { id: "cal-1", workspaceId: "w1", name: "Calendário", color: null, timezoneId: "America/Sao_Paulo", defaultHolidayPolicy: null };

function day(id: string, status = "CONFIRMED"): EventDto {
  return { id, title: id, isAllDay: true, timezoneId: calendar.timezoneId, startDate: "2025-03-10", endDate: "2025-03-10", status };
}

beforeEach(() => {
  changes = 0;
  stopListening = onAppEvent(AppEvents.calendarEventsChanged, () => changes++);
});
afterEach(() => {
  stopListening();
  cleanup();
  shell?.uninstall();
});

describe("Exportar", () => {
  function renderExport(cal: CalendarDto | null = calendar) {
    const onNotice = vi.fn();
    const onError = vi.fn();
    render(<CalendarExportButton workspaceId="w1" spaceName="Mesa da Quinta" calendar={cal} onNotice={onNotice} onError={onError} />);
    return { onNotice, onError, button: screen.getByRole("button", { name: /Export/ }) };
  }

  it("saves the calendar and tells where, grouping the counts", async () => {
    const events = Array.from({ length: 1500 }, (_, i) => day(`e${i}`, i < 3 ? "CANCELLED" : "CONFIRMED"));
    let save!: (path: string) => void;
    shell = installFakeShell()
      .on("db_list_all_events", () => events)
      .on("calendar_export_save", () => new Promise((resolve) => (save = resolve)));
    const { onNotice, onError, button } = renderExport();
    expect(button.getAttribute("title")).toBe("Salvar o calendário deste espaço num arquivo .ics, que abre no Google Agenda, no Outlook e no iPhone");
    fireEvent.click(button);
    expect(button.textContent).toBe("Exportando…");
    expect(button).toHaveProperty("disabled", true);
    fireEvent.click(button);
    await waitFor(() => expect(shell.callsOf("calendar_export_save")).toHaveLength(1));
    await act(async () => save("/home/ana/Documentos/Mesa da Quinta 2025-03-10.ics"));
    expect(onNotice).toHaveBeenCalledWith(
      "1.497 eventos salvos em /home/ana/Documentos/Mesa da Quinta 2025-03-10.ics. O arquivo abre no Google Agenda, no Outlook e no Calendário da Apple. 3 eventos cancelados ficaram de fora.",
    );
    expect(onError.mock.calls).toEqual([[null]]);
    expect(button.textContent).toBe("Exportar");
    expect(shell.callsOf("db_list_all_events")).toHaveLength(1);
  });

  it("shows nothing when the save dialog is cancelled, and the failure's words when it fails", async () => {
    shell = installFakeShell().on("db_list_all_events", () => []).on("calendar_export_save", () => null);
    const { onNotice, onError, button } = renderExport();
    fireEvent.click(button);
    await waitFor(() => expect(button).toHaveProperty("disabled", false));
    expect(onNotice).not.toHaveBeenCalled();
    shell.on("calendar_export_save", () => reject({ code: "STORAGE_ERROR", message: "Não foi possível salvar o arquivo." }));
    fireEvent.click(button);
    await waitFor(() => expect(onError).toHaveBeenLastCalledWith("Não foi possível salvar o arquivo."));
    shell.on("db_list_all_events", () => reject({ code: "STORAGE_ERROR", message: "" }));
    fireEvent.click(button);
    await waitFor(() => expect(onError).toHaveBeenLastCalledWith("Não foi possível exportar o calendário."));
  });

  it("waits for the calendar", () => {
    shell = installFakeShell();
    expect(renderExport(null).button).toHaveProperty("disabled", true);
  });
});

describe("Importar", () => {
  it("opens the import dialog for the loaded calendar, which tells the area of changes", async () => {
    shell = installFakeShell()
      .on("google_calendar_available", () => false)
      .on("calendar_import_pick_file", () => ({ fileName: "x.ics", files: [{ name: "x.ics", text: "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:a\r\nDTSTART;VALUE=DATE:20250310\r\nEND:VEVENT\r\nEND:VCALENDAR" }] }))
      .on("db_calendar_import_existing", () => [])
      .on("db_import_calendar_events", () => ({ importId: "i1", imported: 1, alreadyPresent: 0, rejected: [] }));
    const onChanged = vi.fn();
    const view = render(<CalendarImportButton workspaceId="w1" workspaceName="Mesa" calendar={null} onChanged={onChanged} />);
    const button = screen.getByRole("button", { name: "Importar" });
    expect([button.getAttribute("title"), (button as HTMLButtonElement).disabled]).toEqual(["Trazer eventos do Google Agenda, do Outlook ou de outro calendário", true]);
    view.rerender(<CalendarImportButton workspaceId="w1" workspaceName="Mesa" calendar={calendar} onChanged={onChanged} />);
    fireEvent.click(button);
    await waitFor(() => expect(shell.callsOf("google_calendar_available")).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: /Já tenho o arquivo/ }));
    fireEvent.click(await screen.findByRole("button", { name: "Importar 1 evento" }));
    await screen.findByText("Pronto! 1 evento importado.");
    expect(onChanged).toHaveBeenCalledTimes(1);
    expect(shell.callsOf("db_import_calendar_events")[0]).toMatchObject({ workspaceId: "w1", calendarId: "cal-1" });
    fireEvent.click(screen.getByRole("button", { name: "Ver o calendário" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("imported holidays", () => {
  const spaces = [
    { workspaceId: "w1", calendarId: "c1" },
    { workspaceId: "w2", calendarId: "c2" },
    { workspaceId: "w3", calendarId: "c3" },
  ];
  const imports: Record<string, unknown> = {
    c1: [
      { id: "i1", sourceName: "Feriados 2025", importedCount: 20, activeCount: 1000, createdAt: "" },
      { id: "i2", sourceName: "Mesa de terça", importedCount: 5, activeCount: 5, createdAt: "" },
      { id: "i3", sourceName: "Feriados 2024", importedCount: 20, activeCount: 0, createdAt: "" },
    ],
    c2: [{ id: "i4", sourceName: "Holidays in Brazil", importedCount: 234, activeCount: 234, createdAt: "" }],
  };

  function holidayShell() {
    return installFakeShell()
      .on("db_list_calendar_imports", (args) => (args.calendarId === "c3" ? reject({ code: "WORKSPACE_ACCESS_DENIED", message: "x" }) : imports[args.calendarId as string] ?? []))
      .on("db_remove_calendar_import", (args) => (args.importId === "i1" ? 1000 : 234));
  }

  it("names the holiday calendars still in the calendars and takes them out", async () => {
    shell = holidayShell();
    const onNotice = vi.fn();
    render(<ImportedHolidaysBanner spaces={spaces} reloadKey={0} onNotice={onNotice} />);
    const banner = await screen.findByRole("region", { name: "Feriados importados" });
    expect(banner.querySelector("p")!.textContent).toBe(
      'A agenda "Feriados 2025", "Holidays in Brazil" foi importada como eventos (1.234). Ela repete os feriados que o Norvo já mostra, e os eventos dela podem ser arrastados por engano.',
    );
    fireEvent.click(screen.getByRole("button", { name: "Tirar do calendário" }));
    expect(screen.getByRole("button", { name: "Tirando…" })).toHaveProperty("disabled", true);
    await waitFor(() => expect(onNotice).toHaveBeenCalledWith("1.234 eventos de feriado foram para a lixeira do calendário. Os feriados do Norvo continuam aparecendo."));
    expect(shell.callsOf("db_remove_calendar_import")).toEqual([
      { workspaceId: "w1", importId: "i1" },
      { workspaceId: "w2", importId: "i4" },
    ]);
    expect(screen.queryByRole("region")).toBeNull();
    expect(changes).toBe(1);
  });

  it("says one event in the singular, and shows a failure inside the banner", async () => {
    shell = holidayShell().on("db_list_calendar_imports", () => [{ id: "i9", sourceName: "feriados", importedCount: 1, activeCount: 1, createdAt: "" }]);
    shell.on("db_remove_calendar_import", () => reject({ code: "STORAGE_ERROR", message: "" }));
    const onNotice = vi.fn();
    render(<ImportedHolidaysBanner spaces={spaces.slice(0, 1)} reloadKey={0} onNotice={onNotice} />);
    fireEvent.click(await screen.findByRole("button", { name: "Tirar do calendário" }));
    const region = screen.getByRole("region", { name: "Feriados importados" });
    await waitFor(() => expect(region.querySelector("[role=alert]")?.textContent).toBe("Não foi possível tirar os feriados importados."));
    expect(onNotice).not.toHaveBeenCalled();
    shell.on("db_remove_calendar_import", () => 1);
    fireEvent.click(screen.getByRole("button", { name: "Tirar do calendário" }));
    await waitFor(() => expect(onNotice).toHaveBeenCalledWith("1 evento de feriado foi para a lixeira do calendário. Os feriados do Norvo continuam aparecendo."));
  });

  it("reads the imports again when the area reloads or the spaces change, and shows nothing without holidays", async () => {
    shell = holidayShell();
    const view = render(<ImportedHolidaysBanner spaces={spaces.slice(2)} reloadKey={0} onNotice={() => {}} />);
    await waitFor(() => expect(shell.callsOf("db_list_calendar_imports")).toHaveLength(1));
    expect(screen.queryByRole("region")).toBeNull();
    view.rerender(<ImportedHolidaysBanner spaces={[...spaces.slice(2)]} reloadKey={0} onNotice={() => {}} />);
    view.rerender(<ImportedHolidaysBanner spaces={spaces.slice(2)} reloadKey={1} onNotice={() => {}} />);
    await waitFor(() => expect(shell.callsOf("db_list_calendar_imports")).toHaveLength(2));
    view.rerender(<ImportedHolidaysBanner spaces={spaces.slice(1)} reloadKey={1} onNotice={() => {}} />);
    expect(await screen.findByRole("region", { name: "Feriados importados" })).toBeTruthy();
  });
});
