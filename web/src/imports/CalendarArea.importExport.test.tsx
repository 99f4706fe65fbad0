import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Workspace } from "../model/types";
import { resetAppStore, useAppStore } from "../store/appStore";
import { sessionsFile } from "../testing/calendarFiles";
import { SP } from "../calendar/calendarFixtures";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { CalendarArea } from "../calendar/CalendarArea";
import { resetHolidayRefreshes } from "../calendar/dates/holidays";
import { readICalendar, type ImportItemDto } from "./icalReader";
import type { CalendarDto, EventDto } from "../calendar/types";

const NOW = new Date("2025-03-12T15:00:00Z");

function space(id: string, name: string, extra: Partial<Workspace> = {}): Workspace {
  return { id, name, slug: id, ownerId: "u", role: "ADMIN", createdAt: "", updatedAt: "", ...extra };
}

function calendarOf(workspaceId: string): CalendarDto {
  return { id: `cal-${workspaceId}`, workspaceId, name: "Calendário", color: null, timezoneId: SP, defaultHolidayPolicy: "IGNORE", syncRevision: 3 };
}

/** The events a stored import item becomes, as the native side lists them. */
function stored(item: ImportItemDto, id: string): EventDto {
  const t = item.fields.timing;
  return {
    id,
    calendarId: "cal-w1",
    title: item.fields.title,
    description: item.fields.description,
    location: item.fields.location,
    isAllDay: t.isAllDay,
    timezoneId: t.timezoneId,
    startLocal: t.isAllDay ? null : t.startLocal,
    endLocal: t.isAllDay ? null : t.endLocal,
    startUtc: t.isAllDay ? null : t.startUtc,
    endUtc: t.isAllDay ? null : t.endUtc,
    startDate: t.isAllDay ? t.startDate : null,
    endDate: t.isAllDay ? t.endDate : null,
    rrule: item.fields.rrule,
    availability: item.fields.availability,
    status: item.fields.status,
    importId: "imp-1",
    syncRevision: 1,
    createdAt: "2025-03-12T15:00:00Z",
    updatedAt: "2025-03-12T15:00:00Z",
    overrides: item.overrides.map((o) =>
      o.overrideType === "CANCELLED" ? { originalStart: o.originalStart, overrideType: "CANCELLED" } : { originalStart: o.originalStart, overrideType: "MODIFIED", ...o.timing, title: o.title ?? null },
    ),
  };
}

let shell: FakeShell;
let events: EventDto[];
let imports: Record<string, unknown[]>;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  window.localStorage.clear();
  resetAppStore();
  resetHolidayRefreshes();
  useAppStore.setState({ workspaces: [space("w1", "Mesa de Quinta"), space("w2", "Clube")], activeWorkspaceId: "w1" });
  events = [];
  imports = {};
  shell = installFakeShell()
    .on("calendar_get_preferences", () => ({ timezoneId: SP, hiddenSpaceIds: [], personalSpaceId: null }))
    .on("db_get_workspace_calendar", ({ workspaceId }) => calendarOf(workspaceId as string))
    .on("db_list_space_calendars", () => [
      { workspaceId: "w1", workspaceName: "Mesa de Quinta", isPersonal: true, role: "ADMIN", calendar: calendarOf("w1") },
      { workspaceId: "w2", workspaceName: "Clube", isPersonal: false, role: "EDITOR", calendar: calendarOf("w2") },
    ])
    .on("holidays_get_settings", () => ({ regions: [], optionalAsHoliday: false, disabledRuleIds: [], cities: [] }))
    .on("holidays_list", () => [])
    .on("holidays_refresh", () => ({ updatedYears: [] }))
    .on("calendar_subscriptions", () => [])
    .on("db_list_calendar_imports", ({ calendarId }) => imports[calendarId as string] ?? [])
    .on("db_list_events", ({ calendarId }) => (calendarId === "cal-w1" ? events : []))
    .on("google_calendar_available", () => false);
});

/** A header button once the area has settled on its calendar (the zone read at start reloads it once). */
async function settled(name: string) {
  await waitFor(() => expect(shell.callsOf("db_list_events").length).toBeGreaterThan(0));
  const button = screen.getByRole("button", { name });
  await waitFor(() => expect(button).toHaveProperty("disabled", false));
  return button;
}

afterEach(() => {
  cleanup();
  shell.uninstall();
  vi.useRealTimers();
});

describe("bringing calendars in and out of the area", () => {
  it("imports a file, shows its events on their days, finds nothing new the second time, and exports them back", async () => {
    const existing = new Set<string>();
    shell
      .on("calendar_import_pick_file", () => ({ fileName: "mesa.ics", files: [{ name: "mesa.ics", text: sessionsFile }] }))
      .on("db_calendar_import_existing", ({ uids }) => (uids as string[]).filter((u) => existing.has(u)))
      .on("db_import_calendar_events", ({ payload }) => {
        const items = (payload as { items: ImportItemDto[] }).items.filter((i) => !existing.has(i.externalUid));
        items.forEach((item, n) => {
          existing.add(item.externalUid);
          events.push(stored(item, `ev-${n}`));
        });
        return { importId: "imp-1", imported: items.length, alreadyPresent: 0, rejected: [] };
      })
      .on("db_list_all_events", () => events)
      .on("calendar_export_save", () => "/home/ana/Documentos/Mesa de Quinta 2025-03-12.ics");
    render(<CalendarArea />);
    const importButton = await settled("Importar");

    fireEvent.click(importButton);
    await waitFor(() => expect(shell.callsOf("google_calendar_available")).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: /Já tenho o arquivo/ }));
    expect(await screen.findByText("2 eventos (1 se repete) de mar. de 2025 a abr. de 2025")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Importar 2 eventos" }));
    await screen.findByText("Pronto! 2 eventos importados.");
    fireEvent.click(screen.getByRole("button", { name: "Ver o calendário" }));

    // The series shows on its Tuesdays, the date left out as cancelled, and the moved date on its Wednesday.
    await screen.findAllByRole("button", { name: /^Mesa de terça,/ });
    const on = (date: string) =>
      within(document.querySelector(`[data-drop-day="${date}"][data-drop-kind="day"]`) as HTMLElement).queryByRole("button", { name: /^Mesa de terça,/ })?.getAttribute("aria-label") ??
      null;
    expect(["2025-03-04", "2025-03-11", "2025-03-18", "2025-03-19", "2025-03-25"].map(on)).toEqual([
      "Mesa de terça, 20:00",
      "Mesa de terça, 20:00. Ocorrência cancelada.",
      null,
      "Mesa de terça, 20:00. Esta ocorrência foi mudada só nesta data.",
      "Mesa de terça, 20:00",
    ]);
    expect(screen.getAllByRole("button", { name: /^Sessão extra,/ })).toHaveLength(1);

    fireEvent.click(screen.getByRole("button", { name: "Importar" }));
    await waitFor(() => expect(shell.callsOf("google_calendar_available")).toHaveLength(2));
    fireEvent.click(screen.getByRole("button", { name: /Já tenho o arquivo/ }));
    expect(await screen.findByText("Todos já estão no Norvo.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Nada novo para trazer" })).toHaveProperty("disabled", true);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });

    fireEvent.click(screen.getByRole("button", { name: "Exportar" }));
    expect(
      await screen.findByText(
        "2 eventos salvos em /home/ana/Documentos/Mesa de Quinta 2025-03-12.ics. O arquivo abre no Google Agenda, no Outlook e no Calendário da Apple.",
      ),
    ).toBeTruthy();
    const [save] = shell.callsOf("calendar_export_save");
    expect(save.suggestedName).toBe("Mesa de Quinta 2025-03-12.ics");
    const back = readICalendar(save.text as string, null, { defaultTimeZone: SP });
    const original = readICalendar(sessionsFile, null, { defaultTimeZone: SP });
    expect(back.items.map((i) => [i.fields, i.overrides])).toEqual(original.items.map((i) => [i.fields, i.overrides]));
  });

  it("shows a failed export in the error line", async () => {
    shell.on("db_list_all_events", () => reject({ code: "STORAGE_ERROR", message: "" }));
    render(<CalendarArea />);
    const exportButton = await settled("Exportar");
    fireEvent.click(exportButton);
    expect((await screen.findByRole("alert")).textContent).toBe("Não foi possível exportar o calendário.");
  });

  it("offers to take imported holiday calendars out of the main calendar and its shown spaces", async () => {
    imports = {
      "cal-w1": [{ id: "h1", sourceName: "Feriados nacionais", importedCount: 1000, activeCount: 1000, createdAt: "" }],
      "cal-w2": [{ id: "h2", sourceName: "Holidays in Brazil", importedCount: 234, activeCount: 234, createdAt: "" }],
    };
    shell.on("db_remove_calendar_import", ({ importId }) => (importId === "h1" ? 1000 : 234));
    render(<CalendarArea />);
    const banner = await screen.findByRole("region", { name: "Feriados importados" });
    await waitFor(() => expect(banner.textContent).toContain('"Feriados nacionais", "Holidays in Brazil" foi importada como eventos (1.234).'));
    const loads = shell.callsOf("db_list_events").length;
    imports = {};
    fireEvent.click(within(banner).getByRole("button", { name: "Tirar do calendário" }));
    expect(await screen.findByText("1.234 eventos de feriado foram para a lixeira do calendário. Os feriados do Norvo continuam aparecendo.")).toBeTruthy();
    expect(shell.callsOf("db_remove_calendar_import")).toEqual([
      { workspaceId: "w1", importId: "h1" },
      { workspaceId: "w2", importId: "h2" },
    ]);
    await waitFor(() => expect(shell.callsOf("db_list_events").length).toBeGreaterThan(loads));
    expect(screen.queryByRole("region", { name: "Feriados importados" })).toBeNull();
  });

  it("does not look in a space where the user only reads", async () => {
    useAppStore.setState({ workspaces: [space("w1", "Mesa de Quinta", { role: "VIEWER" }), space("w2", "Clube")] });
    imports = { "cal-w1": [{ id: "h1", sourceName: "Feriados", importedCount: 3, activeCount: 3, createdAt: "" }] };
    render(<CalendarArea />);
    await waitFor(() => expect(shell.callsOf("db_list_calendar_imports").length).toBeGreaterThan(0));
    expect(shell.callsOf("db_list_calendar_imports").map((c) => c.calendarId)).not.toContain("cal-w1");
    expect(screen.queryByRole("region", { name: "Feriados importados" })).toBeNull();
  });
});
