import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppEvents, onAppEvent, sendAppEvent } from "../bridge/events";
import type { Workspace } from "../model/types";
import { resetAppStore, useAppStore } from "../store/appStore";
import { SP, timedEvent } from "./calendarFixtures";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { CalendarArea } from "./CalendarArea";
import { resetHolidayRefreshes } from "./dates/holidays";
import type { CalendarDto, EventDto } from "./types";

const NOW = new Date("2025-03-12T15:00:00Z"); // a Wednesday, noon in São Paulo

function space(id: string, name: string, extra: Partial<Workspace> = {}): Workspace {
  return { id, name, slug: id, ownerId: "u", role: "ADMIN", createdAt: "", updatedAt: "", ...extra };
}
const calendarOf = (workspaceId: string): CalendarDto => ({
  id: `cal-${workspaceId}`,
  workspaceId,
  name: "Calendário",
  color: null,
  timezoneId: SP,
  defaultHolidayPolicy: "IGNORE",
  syncRevision: 3,
});

let shell: FakeShell;
let events: EventDto[];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  window.localStorage.clear();
  resetAppStore();
  resetHolidayRefreshes();
  useAppStore.setState({ workspaces: [space("w1", "Mesa de Quinta")], activeWorkspaceId: "w1" });
  events = [];
  shell = installFakeShell()
    .on("calendar_get_preferences", () => ({ timezoneId: SP, hiddenSpaceIds: [], personalSpaceId: null }))
    .on("db_get_workspace_calendar", ({ workspaceId }) => calendarOf(workspaceId as string))
    .on("db_list_space_calendars", () => [])
    .on("holidays_get_settings", () => ({ regions: [], optionalAsHoliday: false, disabledRuleIds: [], cities: [] }))
    .on("holidays_list", () => [])
    .on("holidays_refresh", () => ({ updatedYears: [] }))
    .on("calendar_subscriptions", () => [])
    .on("account_devices", () => reject({ code: "VALIDATION_ERROR", message: "Comando indisponível nesta versão: account_devices" }))
    .on("db_get_event_reminders", () => [])
    .on("db_list_events", () => events)
    .on("db_create_event", ({ fields }) => ({ ...timedEvent("novo", "x", "2025-03-13T19:00:00", "2025-03-13T20:00:00"), ...(fields as object) }));
});
afterEach(() => {
  cleanup();
  shell.uninstall();
  vi.useRealTimers();
});

const editorHeading = () => screen.findByRole("heading", { name: "Novo evento" });
// The calendar loads twice: first in the device's zone, then in the chosen one.
const loaded = () =>
  waitFor(() => {
    expect(shell.callsOf("db_get_workspace_calendar")).toHaveLength(2);
    expect((screen.getByRole("button", { name: "Novo evento" }) as HTMLButtonElement).disabled).toBe(false);
  });
const startDate = () => (screen.getByLabelText("Começa") as HTMLInputElement).value;

describe("opening the event editor from the calendar", () => {
  it("a day's number opens a new event on that day; saving closes it and reloads", async () => {
    const reminders = vi.fn();
    const off = onAppEvent(AppEvents.remindersChanged, reminders);
    render(<CalendarArea />);
    await loaded();
    const before = shell.callsOf("db_list_events").length;
    fireEvent.click(screen.getByRole("button", { name: "Novo evento em Quinta-feira, 13 de março de 2025" }));
    await editorHeading();
    expect(startDate()).toBe("2025-03-13");
    fireEvent.change(screen.getByLabelText("Título"), { target: { value: "Mesa de quinta" } });
    fireEvent.click(screen.getByRole("button", { name: "Criar evento" }));
    await waitFor(() => expect(screen.queryByRole("heading", { name: "Novo evento" })).toBeNull());
    expect(shell.callsOf("db_create_event")[0]).toMatchObject({ workspaceId: "w1", calendarId: "cal-w1" });
    await waitFor(() => expect(shell.callsOf("db_list_events").length).toBeGreaterThan(before));
    expect(reminders).toHaveBeenCalled();
    off();
  });

  it("keeps what was typed while the calendar is read again under it", async () => {
    render(<CalendarArea />);
    await loaded();
    fireEvent.click(screen.getByRole("button", { name: "Novo evento em Quinta-feira, 13 de março de 2025" }));
    await editorHeading();
    fireEvent.change(screen.getByLabelText("Título"), { target: { value: "Mesa de quinta" } });
    fireEvent.change(screen.getByRole("combobox", { name: "Adicionar aviso" }), { target: { value: "60" } });
    // Changed preferences (another zone, a space shown or hidden) read the calendar again.
    act(() => sendAppEvent(AppEvents.calendarPrefsChanged));
    await waitFor(() => expect(shell.callsOf("db_get_workspace_calendar")).toHaveLength(3));
    await act(async () => {});
    expect((screen.getByLabelText("Título") as HTMLInputElement).value).toBe("Mesa de quinta");
    expect(screen.getByText("1 hora antes")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Criar evento" }));
    await waitFor(() => expect(shell.callsOf("db_create_event")).toHaveLength(1));
    expect(shell.callsOf("db_create_event")[0]).toMatchObject({ fields: { title: "Mesa de quinta" } });
  });

  it("Novo evento and the create shortcut open on the anchor inside the range, else on today", async () => {
    render(<CalendarArea />);
    await loaded();
    fireEvent.click(screen.getByRole("button", { name: "Novo evento" }));
    await editorHeading();
    expect(startDate()).toBe("2025-03-12");
    fireEvent.click(screen.getByRole("button", { name: "Fechar" }));
    fireEvent.click(screen.getByRole("button", { name: "Próximo mês" }));
    act(() => sendAppEvent(AppEvents.createEvent));
    await editorHeading();
    expect(startDate()).toBe("2025-04-01");
  });

  it("a reader cannot add: the button says why and a day's number opens nothing", async () => {
    useAppStore.setState({ workspaces: [space("w1", "Mesa de Quinta", { role: "VIEWER" })] });
    events = [timedEvent("e", "Sessão zero", "2025-03-13T20:00:00", "2025-03-13T23:00:00")];
    render(<CalendarArea />);
    const button = screen.getByRole("button", { name: "Novo evento" }) as HTMLButtonElement;
    expect([button.disabled, button.title]).toEqual([true, "Você só pode ler este espaço: quem administra deu a você o papel de Leitor."]);
    fireEvent.click(await screen.findByRole("button", { name: /^Sessão zero,/ }));
    await screen.findByRole("heading", { name: "Editar evento" });
    expect(screen.getByText(/^Você só pode ler este espaço: quem administra deu a você o papel de Leitor\. Os seus avisos/)).toBeTruthy();
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "Novo evento em Quinta-feira, 13 de março de 2025" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("a focus asked for elsewhere moves to its month and opens that date once loaded", async () => {
    events = [timedEvent("s", "Mesa de quinta", "2025-03-06T20:00:00", "2025-03-06T23:00:00", { rrule: "FREQ=WEEKLY;BYDAY=TH" })];
    useAppStore.setState({ pendingCalendarFocus: { eventId: "s", date: "2025-05-15" } });
    render(<CalendarArea />);
    await screen.findByRole("heading", { name: "Editar evento" });
    expect(screen.getByRole("heading", { name: "Maio de 2025" })).toBeTruthy();
    expect(within(screen.getByRole("dialog")).getByText(/^Quinta-feira, 15 de maio de 2025/)).toBeTruthy();
    expect(useAppStore.getState().pendingCalendarFocus).toBeNull();
  });
});
