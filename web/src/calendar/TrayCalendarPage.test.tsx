import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { allDayEvent, SP, timedEvent } from "./calendarFixtures";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { resetHolidayRefreshes } from "./dates/holidays";
import { TrayCalendarPage } from "./TrayCalendarPage";
import type { EventDto } from "./types";

let shell: FakeShell;
let events: EventDto[];
let spaces: { id: string; name: string }[];

const at = (instant: string) => vi.setSystemTime(new Date(instant));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  at("2025-03-12T15:00:00Z"); // Wednesday, noon in São Paulo
  window.localStorage.clear();
  document.documentElement.removeAttribute("style");
  resetHolidayRefreshes();
  events = [];
  spaces = [
    { id: "w1", name: "Pessoal" },
    { id: "w2", name: "Clube dos Dados Perdidos de São Bernardo do Campo" },
  ];
  window.localStorage.setItem("norvo.lastWorkspaceId", "w2");
  shell = installFakeShell("calendario")
    .on("calendar_get_preferences", () => ({ timezoneId: SP, hiddenSpaceIds: [], personalSpaceId: null }))
    .on("db_list_workspaces", () => spaces)
    .on("db_get_workspace_calendar", ({ workspaceId }) => ({
      id: `cal-${workspaceId}`,
      workspaceId,
      name: "Calendário",
      color: null,
      timezoneId: SP,
      defaultHolidayPolicy: "IGNORE",
      syncRevision: 1,
    }))
    .on("holidays_get_settings", () => ({ regions: [], optionalAsHoliday: false, disabledRuleIds: [], cities: [] }))
    .on("holidays_list", () => [])
    .on("holidays_refresh", () => ({ updatedYears: [] }))
    .on("db_list_events", () => events)
    .on("tray_open_main", () => null)
    .on("tray_quit", () => null)
    .on("set_title_bar_colors", () => null);
});

afterEach(() => {
  cleanup();
  shell.uninstall();
  vi.useRealTimers();
});

const day = (name: RegExp | string) => screen.getByRole("button", { name });
const chosenDay = () => screen.getByRole("region", { name: "Dia escolhido" });
const chosenLines = () => within(chosenDay()).queryAllByRole("listitem").map((li) => li.textContent);
const nextLines = () => within(screen.getByRole("region", { name: "Próximos" })).getAllByRole("listitem").map((li) => li.textContent);
const settle = () => waitFor(() => expect(shell.callsOf("db_list_events").length).toBeGreaterThan(0));

describe("TrayCalendarPage", () => {
  it("draws the month of the space opened last with dots, today filled, and the chosen day's entries", async () => {
    events = [
      timedEvent("mesa", "Mesa de quinta", "2025-03-06T20:00:00", "2025-03-06T23:00:00", {
        rrule: "FREQ=WEEKLY;BYDAY=TH",
        color: "#3366ff",
        overrides: [{ id: "o", eventId: "mesa", originalStart: "2025-03-20T20:00:00", overrideType: "CANCELLED" } as never],
      }),
      allDayEvent("feira", "Feira medieval de três dias", "2025-03-14", "2025-03-16"),
      timedEvent("noite", "Vigília", "2025-03-17T22:00:00", "2025-03-18T02:00:00"),
    ];
    render(<TrayCalendarPage />);
    expect(screen.getByRole("grid", { name: "Março de 2025" })).toBeTruthy();
    await waitFor(() => expect(day(/^Quinta-feira, 13 de março de 2025, com eventos$/)).toBeTruthy());
    expect(shell.callsOf("db_get_workspace_calendar")).toEqual([{ workspaceId: "w2", defaultTimezoneId: SP }]);
    // The whole grid and the week after it.
    expect(shell.callsOf("db_list_events")).toEqual([{ workspaceId: "w2", calendarId: "cal-w2", from: "2025-02-23", to: "2025-04-12" }]);

    const letters = screen.getAllByRole("columnheader").map((h) => h.textContent);
    expect(letters.join("")).toBe("DSTQQSS");
    const today = day(/^Quarta-feira, 12 de março de 2025/);
    expect(today.className).toContain("is-today");
    expect(within(chosenDay()).getByRole("heading").textContent).toBe("Hoje");
    expect(screen.getByText("Nenhum evento.")).toBeTruthy();
    // The cancelled Thursday has no dot; Carnaval (an optional day) counts as a holiday.
    expect(day("Quinta-feira, 20 de março de 2025").querySelector(".tray-dot")).toBeNull();
    expect(day("Terça-feira, 4 de março de 2025, feriado").className).toContain("is-holiday");
    expect(day(/^Sábado, 1 de março de 2025$/).className).not.toContain("is-outside");
    expect(day(/^Domingo, 23 de fevereiro de 2025$/).className).toContain("is-outside");

    expect(nextLines()).toEqual([
      "13/03 20:00Mesa de quinta",
      "14/03 Dia inteiroFeira medieval de três dias",
      "17/03 22:00Vigília",
    ]);

    const cases: [RegExp, string, string[]][] = [
      [/^Quinta-feira, 13 de março/, "Quinta-feira, 13 de março de 2025", ["20:00Mesa de quinta"]],
      [/^Sábado, 15 de março/, "Sábado, 15 de março de 2025", ["Dia inteiroFeira medieval de três dias"]],
      [/^Domingo, 16 de março/, "Domingo, 16 de março de 2025", ["Dia inteiroFeira medieval de três dias"]],
      [/^Segunda-feira, 17 de março/, "Segunda-feira, 17 de março de 2025", ["22:00Vigília"]],
      [/^Terça-feira, 18 de março/, "Terça-feira, 18 de março de 2025", ["até 02:00Vigília"]],
      [/^Quinta-feira, 20 de março/, "Quinta-feira, 20 de março de 2025", []],
    ];
    for (const [name, heading, lines] of cases) {
      fireEvent.click(day(name));
      expect(within(chosenDay()).getByRole("heading").textContent).toBe(heading);
      expect(chosenLines()).toEqual(lines);
    }
    fireEvent.click(day(/^Quinta-feira, 13 de março/));
    expect(day(/^Quinta-feira, 13 de março/).className).toContain("is-selected");
    expect((chosenDay().querySelector(".tray-title") as HTMLElement).style.color).toBe("rgb(51, 102, 255)");

    fireEvent.click(day("Terça-feira, 4 de março de 2025, feriado"));
    expect(within(chosenDay()).getByText("Carnaval")).toBeTruthy();
  });

  it("moves between months, choosing the 1st or today, and comes back with the title", async () => {
    at("2025-01-31T15:00:00Z");
    window.localStorage.setItem("norvo.calendar.weekStart", "1");
    render(<TrayCalendarPage />);
    await settle();
    expect(screen.getAllByRole("columnheader").map((h) => h.textContent).join("")).toBe("STQQSSD");
    fireEvent.click(screen.getByRole("button", { name: "Próximo mês" }));
    expect(screen.getByRole("grid", { name: "Fevereiro de 2025" })).toBeTruthy();
    expect(within(chosenDay()).getByRole("heading").textContent).toBe("Sábado, 1 de fevereiro de 2025");
    await waitFor(() => expect(shell.callsOf("db_list_events").at(-1)).toMatchObject({ from: "2025-01-27", to: "2025-03-09" }));

    fireEvent.click(screen.getByRole("button", { name: "Mês anterior" }));
    expect(within(chosenDay()).getByRole("heading").textContent).toBe("Hoje");
    fireEvent.click(screen.getByRole("button", { name: "Mês anterior" }));
    fireEvent.click(screen.getByRole("button", { name: "Mês anterior" }));
    expect(screen.getByRole("grid", { name: "Novembro de 2024" })).toBeTruthy();
    fireEvent.click(screen.getByTitle("Voltar para hoje"));
    expect(screen.getByRole("grid", { name: "Janeiro de 2025" })).toBeTruthy();
    expect(day(/^Sexta-feira, 31 de janeiro de 2025/).className).toContain("is-today");
  });

  it("comes back to the new today with fresh data and the stored appearance when shown again", async () => {
    at("2025-03-12T23:30:00Z"); // 20:30 in São Paulo
    render(<TrayCalendarPage />);
    await settle();
    fireEvent.click(day(/^Sábado, 15 de março/));
    const reads = shell.callsOf("db_list_events").length;

    // Hidden past midnight; meanwhile the main window chose a light theme and another event was added.
    at("2025-03-13T03:30:00Z");
    window.localStorage.setItem("norvo:aparencia", JSON.stringify({ themeId: "claro" }));
    events = [timedEvent("e", "Sessão", "2025-03-13T19:00:00", "2025-03-13T22:00:00")];
    await act(async () => shell.emit("calendario:reabrir"));
    expect(day(/^Quinta-feira, 13 de março de 2025/).className).toContain("is-today");
    expect(within(chosenDay()).getByRole("heading").textContent).toBe("Hoje");
    await waitFor(() => expect(chosenLines()).toEqual(["19:00Sessão"]));
    expect(shell.callsOf("db_list_events").length).toBe(reads + 1);
    expect(document.documentElement.style.colorScheme).toBe("light");

    // A change of appearance in the main window applies at once.
    window.localStorage.setItem("norvo:aparencia", JSON.stringify({ themeId: "conclave" }));
    window.dispatchEvent(new StorageEvent("storage", { key: "norvo:aparencia" }));
    expect(document.documentElement.style.colorScheme).toBe("dark");
  });

  it("shows an empty month without a space, and one error line when a read fails, keeping what it had", async () => {
    spaces = [];
    const { unmount } = render(<TrayCalendarPage />);
    await waitFor(() => expect(shell.callsOf("db_list_workspaces").length).toBe(1));
    await act(async () => {});
    expect(shell.callsOf("db_get_workspace_calendar")).toEqual([]);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("Nenhum evento.")).toBeTruthy();
    unmount();

    // The remembered space is gone: the first one is read.
    spaces = [{ id: "w1", name: "Pessoal" }];
    events = [timedEvent("e", "Sessão", "2025-03-12T19:00:00", "2025-03-12T22:00:00")];
    render(<TrayCalendarPage />);
    await waitFor(() => expect(chosenLines()).toEqual(["19:00Sessão"]));
    expect(shell.callsOf("db_get_workspace_calendar").at(-1)).toEqual({ workspaceId: "w1", defaultTimezoneId: SP });

    shell.on("db_list_events", () => reject({ code: "STORAGE_ERROR", message: "" }));
    fireEvent.click(screen.getByRole("button", { name: "Próximo mês" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Não foi possível ler o calendário.");
    shell.on("db_list_workspaces", () => reject({ code: "NO_ACTIVE_SESSION", message: "Nenhuma sessão ativa." }));
    fireEvent.click(screen.getByRole("button", { name: "Mês anterior" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Nenhuma sessão ativa."));
    expect(chosenLines()).toEqual(["19:00Sessão"]);
  });

  it("opens the full calendar or quits through the native side", async () => {
    render(<TrayCalendarPage />);
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Abrir o calendário" }));
    fireEvent.click(screen.getByRole("button", { name: "Fechar o Norvo" }));
    await waitFor(() => expect(shell.callsOf("tray_quit")).toHaveLength(1));
    expect(shell.callsOf("tray_open_main")).toEqual([{ calendar: true }]);
    expect(screen.getByRole("button", { name: "Fechar o Norvo" }).title).toBe("Fechar o Norvo (grava o que estiver pendente)");
  });
});
