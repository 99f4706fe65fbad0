// The calendar area's polls and play sessions: the marks of open polls,
// "Enquetes" with its badge, the session report, and a poll's chosen date
// handed to the event editor.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppEvents, sendAppEvent } from "../bridge/events";
import type { Workspace } from "../model/types";
import type { PollDto } from "./polls";
import { resetAppStore, useAppStore } from "../store/appStore";
import { SP } from "../calendar/calendarFixtures";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { timedEvent } from "../calendar/calendarFixtures";
import { CalendarArea } from "../calendar/CalendarArea";
import { resetHolidayRefreshes } from "../calendar/dates/holidays";
import type { CalendarDto } from "../calendar/types";

const NOW = new Date("2025-03-12T15:00:00Z");
const OTHER = "Clube dos Dados Perdidos de São Bernardo do Campo";

const space = (id: string, name: string, extra: Partial<Workspace> = {}): Workspace => ({
  id,
  name,
  slug: id,
  ownerId: "u",
  role: "ADMIN",
  createdAt: "",
  updatedAt: "",
  ...extra,
});
const calendarOf = (workspaceId: string): CalendarDto => ({
  id: `cal-${workspaceId}`,
  workspaceId,
  name: "Calendário",
  color: null,
  timezoneId: SP,
  defaultHolidayPolicy: "IGNORE",
  syncRevision: 3,
});

function poll(id: string, patch: Partial<PollDto> = {}): PollDto {
  return {
    id,
    workspaceId: "w1",
    creatorName: "Ana",
    title: "Qual sexta?",
    description: "Traga os dados",
    kind: "DATES",
    multiple: false,
    options: [
      { id: `${id}-a`, label: "", date: "2025-03-14", time: "20:00" },
      { id: `${id}-b`, label: "", date: "2025-03-21", time: "" },
    ],
    deadlineDate: null,
    status: "OPEN",
    chosenOptionId: null,
    votes: [],
    canManage: true,
    canVote: true,
    myOptionIds: [],
    ...patch,
  };
}

let shell: FakeShell;
let polls: PollDto[];
beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  window.localStorage.clear();
  resetAppStore();
  resetHolidayRefreshes();
  useAppStore.setState({ workspaces: [space("w1", "Mesa de Quinta"), space("w2", OTHER, { role: "EDITOR" })], activeWorkspaceId: "w1" });
  polls = [];
  shell = installFakeShell()
    .on("calendar_get_preferences", () => ({ timezoneId: SP, hiddenSpaceIds: [], personalSpaceId: null }))
    .on("db_get_workspace_calendar", ({ workspaceId }) => calendarOf(workspaceId as string))
    .on("db_list_space_calendars", () => [
      { workspaceId: "w1", workspaceName: "Mesa de Quinta", isPersonal: true, role: "ADMIN", calendar: calendarOf("w1") },
      { workspaceId: "w2", workspaceName: OTHER, isPersonal: false, role: "EDITOR", canAddEvents: false, calendar: calendarOf("w2") },
    ])
    .on("holidays_get_settings", () => ({ regions: [], optionalAsHoliday: false, disabledRuleIds: [], cities: [] }))
    .on("holidays_list", () => [])
    .on("holidays_refresh", () => ({ updatedYears: [] }))
    .on("calendar_subscriptions", () => [])
    .on("db_list_events", () => [])
    .on("db_session_features", () => ({ canRecord: false, report: false }))
    .on("db_list_polls", () => polls)
    .on("account_devices", () => reject({ code: "VALIDATION_ERROR", message: "Comando indisponível nesta versão: account_devices" }))
    .on("db_get_event_reminders", () => [])
    .on("db_create_event", ({ fields }) => ({ ...timedEvent("novo", "x", "2025-03-21T19:00:00", "2025-03-21T20:00:00"), ...(fields as object) }));
});
afterEach(() => {
  cleanup();
  shell.uninstall();
  vi.useRealTimers();
});

// The calendar is read again once the stored zone replaces the computer's: its buttons come back then.
const settled = () => waitFor(() => expect(shell.callsOf("db_list_polls").at(-1)).toEqual({ workspaceIds: ["w1", "w2"] }));
const cell = (date: string) => document.querySelector(`[data-drop-day="${date}"][data-drop-kind="day"]`) as HTMLElement;

describe("polls in the calendar area", () => {
  it("loads the polls of the main calendar's spaces, marks their dates, counts the waiting ones and opens a mark's poll", async () => {
    polls = [poll("p1"), poll("p2", { workspaceId: "w2", title: "Qual mesa?", kind: "TEXT", deadlineDate: "2025-03-20", myOptionIds: ["x"], options: [] })];
    render(<CalendarArea />);
    await settled();
    const mark = await within(cell("2025-03-14")).findByRole("button", { name: "Enquete: Qual sexta?, às 20:00, data proposta. Falta o seu voto" });
    expect(within(cell("2025-03-20")).getByRole("button", { name: "Enquete: Qual mesa?, último dia para votar" })).toBeTruthy();
    expect(await screen.findByRole("button", { name: "Enquetes: 1 esperando o seu voto" })).toBeTruthy();

    fireEvent.click(mark);
    const dialog = screen.getByRole("dialog", { name: "Enquetes" });
    expect(within(dialog).getByRole("heading", { name: "Qual sexta?" })).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Voltar para as enquetes" }));
    expect(within(dialog).getByText(`Qual mesa?`)).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Fechar" }));

    // Another device voted: the list and the badge follow.
    const asked = shell.callsOf("db_list_polls").length;
    polls = [poll("p1", { myOptionIds: ["p1-a"] })];
    act(() => sendAppEvent(AppEvents.pollsChanged));
    await waitFor(() => expect(screen.getByRole("button", { name: "Enquetes" })).toBeTruthy());
    expect(shell.callsOf("db_list_polls").length).toBe(asked + 1);
  });

  it("hides Enquetes where there is nothing to vote on and nothing the user may ask", async () => {
    useAppStore.setState({ workspaces: [space("w1", "Mesa de Quinta", { role: "VIEWER" })], activeWorkspaceId: "w1" });
    shell.on("db_list_space_calendars", () => []);
    render(<CalendarArea />);
    await waitFor(() => expect(shell.callsOf("db_list_polls")).toEqual([{ workspaceIds: ["w1"] }]));
    expect(screen.queryByRole("button", { name: /^Enquetes/ })).toBeNull();
  });

  it("turns a closed poll's chosen date into a new event, in the active space when the poll's space takes no new events", async () => {
    polls = [
      poll("p1", { status: "CLOSED", chosenOptionId: "p1-a", canVote: false }),
      poll("p2", { workspaceId: "w2", status: "CLOSED", chosenOptionId: "p2-b", canVote: false, title: "No clube" }),
    ];
    render(<CalendarArea />);
    await settled();
    fireEvent.click(await screen.findByRole("button", { name: "Enquetes" }));
    fireEvent.click(screen.getByRole("button", { name: /^No clube/ }));
    fireEvent.click(screen.getByRole("button", { name: "Criar evento nesta data" }));
    expect(screen.queryByRole("dialog", { name: "Enquetes" })).toBeNull();
    await screen.findByRole("heading", { name: "Novo evento" });
    expect((screen.getByLabelText("Título") as HTMLInputElement).value).toBe("No clube");
    expect((screen.getByLabelText("Começa") as HTMLInputElement).value).toBe("2025-03-21");
    const reloads = shell.callsOf("db_list_polls").length;
    fireEvent.click(screen.getByRole("button", { name: "Criar evento" }));
    await waitFor(() => expect(screen.queryByRole("heading", { name: "Novo evento" })).toBeNull());
    expect(shell.callsOf("db_create_event")[0]).toMatchObject({ workspaceId: "w1", calendarId: "cal-w1", fields: { title: "No clube", description: "Traga os dados" } });
    await waitFor(() => expect(shell.callsOf("db_list_polls").length).toBeGreaterThan(reloads));

    fireEvent.click(screen.getByRole("button", { name: "Enquetes" }));
    fireEvent.click(screen.getByRole("button", { name: /^Qual sexta/ }));
    fireEvent.click(screen.getByRole("button", { name: "Criar evento nesta data" }));
    await screen.findByRole("heading", { name: "Novo evento" });
    expect((screen.getByLabelText("Começa") as HTMLInputElement).value).toBe("2025-03-14");
    expect((screen.getByLabelText("Hora de início") as HTMLInputElement).value).toBe("20:00");
  });
});

describe("the session record in the event editor", () => {
  it("records a begun occurrence from its editor, and closing reloads the calendar with the record's mark", async () => {
    const session = timedEvent("e1", "Campanha", "2025-03-04T20:00:00", "2025-03-04T23:00:00", { rrule: "FREQ=WEEKLY;BYDAY=TU", sessionRecords: [] });
    let stored: unknown[] = [];
    shell
      .on("db_list_events", ({ calendarId }) => (calendarId === "cal-w1" ? [{ ...session, sessionRecords: stored }] : []))
      .on("db_can_record_sessions", () => true)
      .on("sync_members", () => reject({ code: "VALIDATION_ERROR", message: "Comando indisponível nesta versão: sync_members" }))
      .on("db_set_session_record", ({ payload }) => {
        const record = { id: "r1", eventId: "e1", recordedByName: "Ana", ...(payload as object) };
        stored = [record];
        return record;
      });
    render(<CalendarArea />);
    await settled();
    fireEvent.click(await within(cell("2025-03-11")).findByRole("button", { name: /^Campanha,/ }));
    await screen.findByRole("heading", { name: "Editar evento" });
    const section = await screen.findByRole("region", { name: "Registro da sessão" });
    fireEvent.click(within(section).getByRole("radio", { name: "Sim" }));
    fireEvent.click(within(section).getByRole("radio", { name: "Sim, houve" }));
    fireEvent.change(within(section).getByLabelText("Nome de quem faltou"), { target: { value: "Bia" } });
    fireEvent.click(within(section).getByRole("button", { name: "Pôr" }));
    fireEvent.click(within(section).getByRole("button", { name: "Registrar a sessão" }));
    await within(section).findByText("Faltou: Bia.");
    expect(shell.callsOf("db_set_session_record")[0]).toMatchObject({ workspaceId: "w1", eventId: "e1", payload: { originalStart: "2025-03-11T20:00:00" } });
    // The next week has not begun: no section there.
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Fechar" }));
    const entry = await within(cell("2025-03-11")).findByRole("button", { name: /^Campanha,.*Sessão registrada$/ });
    expect(entry.getAttribute("title")).toContain("Sessão registrada: Sim; faltou Bia.");
    fireEvent.click(await within(cell("2025-03-18")).findByRole("button", { name: /^Campanha,/ }));
    await screen.findByRole("heading", { name: "Editar evento" });
    await waitFor(() => expect(shell.callsOf("db_can_record_sessions").length).toBeGreaterThanOrEqual(2));
    expect(screen.queryByRole("region", { name: "Registro da sessão" })).toBeNull();
  });
});

describe("the session report in the calendar area", () => {
  it("shows Relatório when the space has a report and opens it on the calendar's month", async () => {
    shell.on("db_session_features", () => ({ canRecord: true, report: true })).on("db_session_report", () => []);
    render(<CalendarArea />);
    await settled();
    fireEvent.click(await screen.findByRole("button", { name: "Relatório" }));
    await screen.findByText("Nenhuma sessão registrada em março de 2025.");
    expect(shell.callsOf("db_session_report")).toEqual([{ workspaceId: "w1", from: "2025-03-01", to: "2025-03-31" }]);
  });

  it("has no Relatório when the features cannot be read", async () => {
    shell.on("db_session_features", () => reject({ code: "STORAGE_ERROR", message: "x" }));
    render(<CalendarArea />);
    await waitFor(() => expect(shell.callsOf("db_session_features")).toHaveLength(1));
    expect(screen.queryByRole("button", { name: "Relatório" })).toBeNull();
  });
});
