import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppEvents, onAppEvent } from "../bridge/events";
import type { Workspace } from "../model/types";
import { resetAppStore, useAppStore } from "../store/appStore";
import { allDayEvent, SP, timedEvent } from "./calendarFixtures";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { CalendarArea, otherSpaces } from "./CalendarArea";
import { resetHolidayRefreshes } from "./dates/holidays";
import type { CalendarDto, EventDto } from "./types";

const NOW = new Date("2025-03-12T15:00:00Z"); // a Wednesday, noon in São Paulo

function space(id: string, name: string, extra: Partial<Workspace> = {}): Workspace {
  return { id, name, slug: id, ownerId: "u", role: "ADMIN", createdAt: "", updatedAt: "", ...extra };
}

function calendarOf(workspaceId: string, color: string | null = null): CalendarDto {
  return { id: `cal-${workspaceId}`, workspaceId, name: "Calendário", color, timezoneId: SP, defaultHolidayPolicy: "IGNORE", syncRevision: 3 };
}

let shell: FakeShell;
let events: Record<string, EventDto[]>;
let under: Element | null;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(NOW);
  window.localStorage.clear();
  resetAppStore();
  resetHolidayRefreshes();
  useAppStore.setState({ workspaces: [space("w1", "Mesa de Quinta"), space("w2", "Clube dos Dados Perdidos de São Bernardo do Campo")], activeWorkspaceId: "w1" });
  events = { "cal-w1": [], "cal-w2": [] };
  under = null;
  document.elementsFromPoint = () => (under ? [under] : []);
  shell = installFakeShell()
    .on("calendar_get_preferences", () => ({ timezoneId: SP, hiddenSpaceIds: [], personalSpaceId: null }))
    .on("calendar_set_preferences", ({ preferences }) => ({ personalSpaceId: null, ...(preferences as object) }))
    .on("db_get_workspace_calendar", ({ workspaceId }) => calendarOf(workspaceId as string))
    .on("db_list_space_calendars", () => [
      { workspaceId: "w1", workspaceName: "Mesa de Quinta", isPersonal: true, role: "ADMIN", calendar: calendarOf("w1") },
      { workspaceId: "w2", workspaceName: "Clube dos Dados Perdidos de São Bernardo do Campo", isPersonal: false, role: "EDITOR", calendar: calendarOf("w2") },
    ])
    .on("holidays_get_settings", () => ({ regions: [], optionalAsHoliday: false, disabledRuleIds: [], cities: [] }))
    .on("holidays_list", () => [])
    .on("holidays_refresh", () => ({ updatedYears: [] }))
    .on("calendar_subscriptions", () => reject({ code: "VALIDATION_ERROR", message: "Comando indisponível nesta versão: calendar_subscriptions" }))
    .on("db_list_events", ({ calendarId }) => events[calendarId as string] ?? []);
});

afterEach(() => {
  cleanup();
  shell.uninstall();
  vi.useRealTimers();
  delete (document as { elementsFromPoint?: unknown }).elementsFromPoint;
});

const entry = (name: string) => screen.findByRole("button", { name: new RegExp(`^${name},`) });
const cell = (date: string) => document.querySelector(`[data-drop-day="${date}"][data-drop-kind="day"]`)!;

function dragTo(element: Element, date: string) {
  under = element.closest("[data-drop-kind]");
  fireEvent.pointerDown(element, { button: 0, clientX: 0, clientY: 0 });
  under = cell(date);
  fireEvent.pointerMove(window, { clientX: 60, clientY: 0 });
  fireEvent.pointerUp(window);
}

describe("CalendarArea", () => {
  it("shows the month around today, switches to the week and the list, and remembers the view", async () => {
    events["cal-w1"] = [timedEvent("s", "Campanha", "2025-03-04T20:00:00", "2025-03-04T23:00:00", { rrule: "FREQ=WEEKLY;BYDAY=TU" })];
    render(<CalendarArea />);
    expect(screen.getByRole("heading", { name: "Março de 2025" })).toBeTruthy();
    await screen.findAllByRole("button", { name: /^Campanha,/ });
    for (const date of ["2025-03-04", "2025-03-11", "2025-03-18", "2025-03-25", "2025-04-01"]) {
      expect(within(cell(date) as HTMLElement).getByRole("button", { name: /^Campanha, 20:00/ })).toBeTruthy();
    }
    expect(shell.callsOf("db_list_events")[0]).toEqual({ workspaceId: "w1", calendarId: "cal-w1", from: "2025-02-23", to: "2025-04-05" });
    expect(screen.getByText("São Paulo e Brasília · UTC\u221203:00")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Semana" }));
    expect(screen.getByRole("heading", { name: "9 a 15 de mar de 2025" })).toBeTruthy();
    expect(window.localStorage.getItem("norvo.calendar.view")).toBe("week");
    await screen.findByRole("button", { name: "Campanha, 20:00" });

    fireEvent.click(screen.getByRole("button", { name: "Lista" }));
    expect(screen.getByRole("heading", { name: "A partir de Quarta-feira, 12 de março de 2025" })).toBeTruthy();
    await screen.findByText("Mostrando até 10 de mai.");
    cleanup();
    render(<CalendarArea />);
    expect(screen.getByRole("region", { name: "Lista de eventos" })).toBeTruthy();
  });

  it("pages by the arrows and by the wheel, and comes back with Hoje", async () => {
    render(<CalendarArea />);
    fireEvent.click(screen.getByRole("button", { name: "Mês anterior" }));
    expect(screen.getByRole("heading", { name: "Fevereiro de 2025" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Próximo mês" }));
    expect(screen.getByRole("heading", { name: "Março de 2025" })).toBeTruthy();
    const area = document.querySelector(".cal-view")!;
    fireEvent.wheel(area, { deltaY: 60 });
    fireEvent.wheel(area, { deltaY: 160, deltaX: 0 });
    expect(screen.getByRole("heading", { name: "Maio de 2025" })).toBeTruthy();
    fireEvent.wheel(area, { deltaY: 10, deltaX: -300 });
    expect(screen.getByRole("heading", { name: "Maio de 2025" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Hoje" }));
    expect(screen.getByRole("heading", { name: "Março de 2025" })).toBeTruthy();
    await waitFor(() => expect(shell.callsOf("db_list_events").length).toBeGreaterThan(0));
  });

  it("moves a dragged single event at once; Desfazer puts it back and says so", async () => {
    const single = timedEvent("e", "Sessão zero", "2025-03-13T20:00:00", "2025-03-13T23:00:00", { syncRevision: 7 });
    events["cal-w1"] = [single];
    shell.on("db_update_event", ({ payload }) => ({
      event: { ...single, syncRevision: ((payload as { expectedSyncRevision: number }).expectedSyncRevision ?? 0) + 1 },
      removedOverrides: 0,
    }));
    const reminders = vi.fn();
    const off = onAppEvent(AppEvents.remindersChanged, reminders);
    render(<CalendarArea />);
    dragTo(await entry("Sessão zero"), "2025-03-14");
    await screen.findByText('"Sessão zero" foi para sex, 14 de mar, 20:00.');
    expect((shell.callsOf("db_update_event")[0].payload as { fields: { timing: { startLocal: string } } }).fields.timing.startLocal).toBe("2025-03-14T20:00:00");

    fireEvent.click(screen.getByRole("button", { name: "Desfazer" }));
    await screen.findByText("Mudança desfeita.");
    const undo = shell.callsOf("db_update_event")[1].payload as { expectedSyncRevision: number; fields: { timing: { startLocal: string } } };
    expect([undo.expectedSyncRevision, undo.fields.timing.startLocal]).toEqual([8, "2025-03-13T20:00:00"]);
    expect(screen.queryByRole("button", { name: "Desfazer" })).toBeNull();
    expect(reminders).toHaveBeenCalledTimes(2);
    off();
    fireEvent.click(screen.getByRole("button", { name: "Fechar" }));
    expect(screen.queryByText("Mudança desfeita.")).toBeNull();
  });

  it("asks where a series change applies; Escape asks nothing of the native side", async () => {
    events["cal-w1"] = [timedEvent("s", "Campanha", "2025-03-04T20:00:00", "2025-03-04T23:00:00", { rrule: "FREQ=WEEKLY;BYDAY=TU" })];
    shell.on("db_set_event_override", () => ({}));
    render(<CalendarArea />);
    await screen.findAllByRole("button", { name: /^Campanha,/ });
    const onEleventh = () => within(cell("2025-03-11") as HTMLElement).getByRole("button", { name: /^Campanha,/ });
    dragTo(onEleventh(), "2025-03-12");
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByRole("heading").textContent).toBe('Mover "Campanha"');
    expect(within(dialog).getAllByRole("button").map((b) => b.textContent)).toEqual(["Só esta", "Esta e as próximas", "Toda a série", "Cancelar"]);
    expect(document.activeElement?.textContent).toBe("Só esta");
    fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();

    dragTo(onEleventh(), "2025-03-12");
    fireEvent.click(await screen.findByRole("button", { name: "Só esta" }));
    await screen.findByText('Esta ocorrência de "Campanha" foi para qua, 12 de mar, 20:00.');
    expect(shell.callsOf("db_set_event_override")).toHaveLength(1);
    expect(shell.callsOf("db_set_event_override")[0]).toMatchObject({ workspaceId: "w1", eventId: "s", payload: { originalStart: "2025-03-11T20:00:00" } });
  });

  it("ignores a drop while a move runs", async () => {
    const single = timedEvent("e", "Sessão zero", "2025-03-13T20:00:00", "2025-03-13T23:00:00");
    events["cal-w1"] = [single];
    let answer: (value: unknown) => void = () => {};
    shell.on("db_update_event", () => new Promise((resolve) => (answer = resolve)));
    render(<CalendarArea />);
    dragTo(await entry("Sessão zero"), "2025-03-14");
    await waitFor(() => expect(shell.callsOf("db_update_event")).toHaveLength(1));
    dragTo(await entry("Sessão zero"), "2025-03-15");
    answer({ event: { ...single, syncRevision: 2 }, removedOverrides: 0 });
    await screen.findByText('"Sessão zero" foi para sex, 14 de mar, 20:00.');
    expect(shell.callsOf("db_update_event")).toHaveLength(1);
  });

  it("keeps the error of a failed move after the reload that follows it", async () => {
    events["cal-w1"] = [timedEvent("e", "Sessão zero", "2025-03-13T20:00:00", "2025-03-13T23:00:00")];
    shell.on("db_update_event", () => reject({ code: "CONFLICT", message: "Sessão zero foi alterado em outro lugar. Abra de novo para ver a versão atual." }));
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(<CalendarArea />);
    dragTo(await entry("Sessão zero"), "2025-03-14");
    await screen.findByText("Sessão zero foi alterado em outro lugar. Abra de novo para ver a versão atual.");
    await waitFor(() => expect(shell.callsOf("db_list_events").length).toBeGreaterThanOrEqual(4));
    expect(screen.getByRole("alert").textContent).toBe("Sessão zero foi alterado em outro lugar. Abra de novo para ver a versão atual.");
  });

  it("adds the other spaces' events in the main calendar, each switchable, and shows the error line only for the active calendar", async () => {
    events["cal-w1"] = [
      timedEvent("a", "Sessão zero", "2025-03-13T20:00:00", "2025-03-13T23:00:00"),
      timedEvent("bad", "Quebrado", "2025-03-14T20:00:00", "2025-03-14T23:00:00", { timezoneId: "Marte/Olimpo" }),
    ];
    events["cal-w2"] = [allDayEvent("b", "Feira de jogos", "2025-03-15", "2025-03-15")];
    vi.spyOn(console, "warn").mockImplementation(() => {});
    render(<CalendarArea />);
    const fair = await entry("Feira de jogos");
    expect(fair.getAttribute("aria-label")).toBe("Feira de jogos, Dia inteiro, Clube dos Dados Perdidos de São Bernardo do Campo");
    expect((fair as HTMLElement).style.backgroundColor).toBe("rgba(74, 127, 224, 0.25)");
    await entry("Sessão zero");
    expect(screen.queryByRole("alert")).toBeNull();

    const toggle = screen.getByRole("button", { name: "Clube dos Dados Perdidos de São Bernardo do Campo" });
    expect(toggle.getAttribute("title")).toBe("Tirar Clube dos Dados Perdidos de São Bernardo do Campo deste calendário");
    fireEvent.click(toggle);
    await waitFor(() => expect(screen.queryByRole("button", { name: /^Feira de jogos,/ })).toBeNull());
    expect(shell.callsOf("calendar_set_preferences")).toEqual([{ preferences: { timezoneId: SP, hiddenSpaceIds: ["w2"] } }]);
    expect(toggle.getAttribute("title")).toBe("Mostrar Clube dos Dados Perdidos de São Bernardo do Campo neste calendário");

    shell.on("db_list_events", ({ calendarId }) => (calendarId === "cal-w1" ? reject({ code: "STORAGE_ERROR", message: "" }) : []));
    vi.spyOn(console, "error").mockImplementation(() => {});
    act(() => window.dispatchEvent(new CustomEvent(AppEvents.calendarEventsChanged)));
    expect((await screen.findByRole("alert")).textContent).toBe("Não foi possível carregar os eventos.");
  });

  it("lists no other space when the active one is not the main calendar's", async () => {
    useAppStore.setState({ activeWorkspaceId: "w2" });
    events["cal-w1"] = [timedEvent("a", "Sessão zero", "2025-03-13T20:00:00", "2025-03-13T23:00:00")];
    render(<CalendarArea />);
    await waitFor(() => expect(shell.callsOf("db_list_space_calendars").length).toBeGreaterThan(0));
    await waitFor(() => expect(shell.callsOf("db_list_events").length).toBeGreaterThan(0));
    expect(shell.callsOf("db_list_events").every((c) => c.calendarId === "cal-w2")).toBe(true);
    expect(screen.queryByText("Calendário principal · Também aparecem aqui:")).toBeNull();
  });

  it("stores the colour chosen under Cor on the calendar, and says so when it cannot", async () => {
    shell.on("db_update_calendar", ({ payload }) => ({ ...calendarOf("w1", (payload as { color: string | null }).color), syncRevision: 4 }));
    render(<CalendarArea />);
    const button = await screen.findByRole("button", { name: "Cor" });
    expect(button.getAttribute("title")).toBe(
      "Cor do calendário de Mesa de Quinta: os eventos sem cor própria ficam nela, aqui e no calendário principal",
    );
    fireEvent.click(button);
    fireEvent.click(await screen.findByRole("radio", { name: "Verde" }));
    await waitFor(() => expect(screen.getByRole("radio", { name: "Verde" }).getAttribute("aria-checked")).toBe("true"));
    expect(shell.callsOf("db_update_calendar")).toEqual([
      { workspaceId: "w1", calendarId: "cal-w1", payload: { expectedSyncRevision: 3, color: "#4fb36b" } },
    ]);

    shell.on("db_update_calendar", () => reject({ code: "STORAGE_ERROR", message: " " }));
    fireEvent.click(screen.getByRole("radio", { name: "Cor da aparência" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Não foi possível trocar a cor do calendário.");
    expect(shell.callsOf("db_update_calendar")[1].payload).toEqual({ expectedSyncRevision: 4, color: null });
  });

  it("offers neither dragging nor the colour to a reader", async () => {
    useAppStore.setState({ workspaces: [space("w1", "Mesa de Quinta", { role: "VIEWER" })] });
    events["cal-w1"] = [timedEvent("a", "Sessão zero", "2025-03-13T20:00:00", "2025-03-13T23:00:00")];
    render(<CalendarArea />);
    const session = await entry("Sessão zero");
    expect(session.getAttribute("title")).not.toContain("Arraste");
    expect(screen.queryByRole("button", { name: "Cor" })).toBeNull();
    dragTo(session, "2025-03-14");
    expect(shell.callsOf("db_update_event")).toEqual([]);
  });
});

describe("otherSpaces", () => {
  const entryOf = (i: number, extra: Record<string, unknown> = {}) => ({
    workspaceId: `o${i}`,
    workspaceName: `Espaço ${i}`,
    isPersonal: false,
    role: "EDITOR",
    calendar: calendarOf(`o${i}`),
    ...extra,
  });

  it("colours each space by its calendar, else by its position, the tenth like the first", () => {
    const list = [
      { ...entryOf(0), isPersonal: true },
      ...Array.from({ length: 10 }, (_, i) => entryOf(i + 1)),
      entryOf(11, { calendar: calendarOf("o11", "#ABCDEF") }),
      entryOf(12, { calendar: calendarOf("o12", "red") }),
    ];
    const colours = otherSpaces(list, []).map((s) => s.color);
    expect(colours).toHaveLength(12);
    expect([colours[0], colours[8], colours[9], colours[10], colours[11]]).toEqual(["#4a7fe0", "#8c8577", "#4a7fe0", "#abcdef", "#d65fa8"]);
  });

  it("takes the rights from the record, else from the role, and hides what the preferences hide", () => {
    const [viewer, editor, limited, reader] = otherSpaces(
      [
        entryOf(1, { role: "VIEWER" }),
        entryOf(2),
        entryOf(3, { canEditEvents: false, canCreatePolls: true }),
        entryOf(4, { role: "VIEWER", canAddEvents: true }),
      ],
      ["o2"],
    );
    expect([viewer.canEditEvents, viewer.canAddEvents, viewer.canCreatePolls, viewer.shown]).toEqual([false, false, false, true]);
    expect([editor.canEditEvents, editor.canAddEvents, editor.shown]).toEqual([true, true, false]);
    expect([limited.canEditEvents, limited.canAddEvents, limited.canCreatePolls]).toEqual([false, false, true]);
    // A reader adds no events anywhere, whatever the record says: its space is not offered to the editor.
    expect(reader.canAddEvents).toBe(false);
  });
});
