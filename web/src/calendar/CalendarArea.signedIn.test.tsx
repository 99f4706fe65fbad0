// The event editor under the page's periodic work while signed in: a redraw
// of a field between a value written into it and that value's input event
// would put the drawn value back and lose the value.
import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppEvents, sendAppEvent } from "../bridge/events";
import type { Workspace } from "../model/types";
import { resetAppStore, useAppStore } from "../store/appStore";
import { SP, timedEvent } from "./calendarFixtures";
import { installFakeShell, type FakeShell } from "../testing/fakeShell";
import { CalendarArea } from "./CalendarArea";
import { resetHolidayRefreshes } from "./dates/holidays";
import type { CalendarDto, EventDto } from "./types";

const NOW = new Date("2025-03-12T15:00:00Z");

const space: Workspace = { id: "w1", name: "Mesa de Quinta", slug: "w1", ownerId: "u", role: "ADMIN", createdAt: "", updatedAt: "" };
const calendar: CalendarDto = { id: "cal-w1", workspaceId: "w1", name: "Calendário", color: null, timezoneId: SP, defaultHolidayPolicy: "IGNORE", syncRevision: 3 };
const devices = [
  { deviceId: "d1", deviceName: "Este", current: true },
  { deviceId: "d2", deviceName: "Notebook da Júlia", current: false },
];

let shell: FakeShell;
let events: EventDto[];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  window.localStorage.clear();
  resetAppStore();
  resetHolidayRefreshes();
  useAppStore.setState({ workspaces: [space], activeWorkspaceId: "w1" });
  events = [];
  shell = installFakeShell()
    .on("calendar_get_preferences", () => ({ timezoneId: SP, hiddenSpaceIds: [], personalSpaceId: null }))
    .on("db_get_workspace_calendar", () => calendar)
    .on("db_list_space_calendars", () => [])
    .on("holidays_get_settings", () => ({ regions: [], optionalAsHoliday: false, disabledRuleIds: [], cities: [] }))
    .on("holidays_list", () => [])
    .on("holidays_refresh", () => ({ updatedYears: [] }))
    .on("calendar_subscriptions", () => [])
    .on("account_devices", () => devices)
    .on("db_get_event_reminders", () => [])
    .on("db_get_event_reminder_devices", () => ({ reminders: [] }))
    .on("db_list_events", () => events)
    .on("db_list_polls", () => [])
    .on("db_create_event", ({ fields }) => ({ ...timedEvent("novo", "x", "2025-03-13T19:00:00", "2025-03-13T20:00:00"), ...(fields as object) }));
});
afterEach(() => {
  cleanup();
  shell.uninstall();
  vi.useRealTimers();
});

// A value written into the element the way a driver or a person's typing
// does it: the element first, its event after.
function write(field: HTMLElement, value: string): void {
  const proto = field instanceof HTMLSelectElement ? HTMLSelectElement.prototype : field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, "value")?.set?.call(field, value);
}
function eventOf(field: HTMLElement): void {
  fireEvent(field, new Event(field instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
}

// What a signed-in page does every few moments that reaches the calendar:
// the sync's rounds (the shared calendars' check announces events), the
// account's reminders coming in, the polls read again.
const periodic: [string, () => void][] = [
  ["a sync round", () => sendAppEvent(AppEvents.calendarEventsChanged)],
  ["the account's reminders", () => sendAppEvent(AppEvents.remindersChanged)],
  ["the polls", () => sendAppEvent(AppEvents.pollsChanged)],
];

async function opened(button: string | RegExp, heading: string) {
  render(<CalendarArea />);
  const [open] = await screen.findAllByRole("button", { name: button });
  await waitFor(() => expect(shell.callsOf("db_get_workspace_calendar")).toHaveLength(2));
  fireEvent.click(open);
  await screen.findByRole("heading", { name: heading });
  await act(async () => {});
}

// Writes each value, lets the page's periodic work run and answer, then sends the value's event.
async function setUnder(work: () => void, fields: [string, string][]) {
  for (const [label, value] of fields) {
    const field = screen.getByLabelText(label) as HTMLInputElement;
    write(field, value);
    await act(async () => work());
    // The reads it starts are answered and drawn.
    for (let i = 0; i < 5; i++) await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    eventOf(field);
  }
}

describe("the event editor on a signed-in page", () => {
  it.each(periodic)("keeps every value set while %s happens between a field's change and its event", async (_what, work) => {
    await opened("Novo evento em Quinta-feira, 13 de março de 2025", "Novo evento");
    await setUnder(work, [
      ["Título", "Mesa de quinta"],
      ["Começa", "2025-03-20"],
      ["Hora de início", "19:30"],
      ["Repetir", "weekly"],
      ["Adicionar aviso", "60"],
      ["Local", "Casa da Júlia"],
      ["Descrição", "Trazer os dados"],
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Criar evento" }));
    await waitFor(() => expect(shell.callsOf("db_create_event")).toHaveLength(1));
    expect(shell.callsOf("db_create_event")[0]).toMatchObject({
      fields: { title: "Mesa de quinta", timing: { startLocal: "2025-03-20T19:30:00" }, rrule: "FREQ=WEEKLY;BYDAY=TH", location: "Casa da Júlia", description: "Trazer os dados" },
    });
    await waitFor(() => expect(shell.callsOf("db_set_event_reminders")).toHaveLength(1));
    expect(shell.callsOf("db_set_event_reminders")[0]).toMatchObject({ eventId: "novo", minutes: [60] });
  });

  it("keeps the title of \"Só esta\" set while a sync round happens before its event", async () => {
    events = [timedEvent("s", "Mesa de quinta", "2025-03-06T20:00:00", "2025-03-06T23:00:00", { rrule: "FREQ=WEEKLY;BYDAY=TH" })];
    shell.on("db_set_event_override", ({ payload }) => ({ id: "o", ...(payload as object) }));
    await opened(/^Mesa de quinta,/, "Editar evento");
    await setUnder(periodic[0][1], [["Título", "Sessão extra"]]);
    fireEvent.click(screen.getByRole("button", { name: "Salvar" }));
    fireEvent.click(await screen.findByRole("button", { name: "Só esta" }));
    await waitFor(() => expect(shell.callsOf("db_set_event_override")).toHaveLength(1));
    expect(shell.callsOf("db_set_event_override")[0]).toMatchObject({ payload: { title: "Sessão extra" } });
  });
});
