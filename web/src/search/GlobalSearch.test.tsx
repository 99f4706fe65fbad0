import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { resetHolidayRefreshes } from "../calendar/dates/holidays";
import type { EventDto, HolidayDto } from "../calendar/types";
import { DataProvider } from "../data/DataProvider";
import { createShellDataAdapter } from "../data/shellAdapter";
import { resetAppStore, useAppStore } from "../store/appStore";
import { allDayEvent, SP, timedEvent } from "../calendar/calendarFixtures";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { SEARCH_DEBOUNCE_MS, GlobalSearch } from "./GlobalSearch";

const NOW = new Date("2025-03-12T15:00:00Z"); // a Wednesday, noon in São Paulo

const note = (noteId: string, title: string, extra: object = {}) => ({
  noteId,
  title,
  notebookId: "nb",
  notebookName: "Campanha das Terras Partidas do Norte",
  snippet: "o dragão dorme sob a montanha",
  matchType: "title",
  tags: [],
  updatedAt: "2025-03-01T00:00:00.000Z",
  ...extra,
});

let shell: FakeShell;
let notes: ReturnType<typeof note>[];
let events: EventDto[];
let catalog: { year: number; holidays: HolidayDto[] }[];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date", "setTimeout", "clearTimeout"] });
  vi.setSystemTime(NOW);
  resetAppStore();
  resetHolidayRefreshes();
  useAppStore.setState({ activeWorkspaceId: "w1", isSearchModalOpen: true, activeArea: "notes" });
  notes = [];
  events = [];
  catalog = [];
  shell = installFakeShell()
    .on("db_search_notes_basic", ({ query }) => ({ results: notes, total: notes.length, query }))
    .on("db_search_events", () => events)
    .on("calendar_get_preferences", () => ({ timezoneId: SP, hiddenSpaceIds: [], personalSpaceId: null }))
    .on("holidays_get_settings", () => ({ regions: ["BR-SP"], optionalAsHoliday: false, disabledRuleIds: [], cities: [] }))
    .on("holidays_list", ({ years }) => catalog.filter((y) => (years as number[]).includes(y.year)));
});

afterEach(() => {
  cleanup();
  shell.uninstall();
  vi.useRealTimers();
  vi.unstubAllEnvs();
});

function open() {
  render(
    <DataProvider adapter={createShellDataAdapter()}>
      <GlobalSearch />
    </DataProvider>,
  );
  return screen.getByRole("textbox", { name: "Pesquisar" });
}

/** Lets `ms` pass on the page's clock and every answer due arrive. */
async function pass(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
    for (let i = 0; i < 20; i++) await vi.advanceTimersByTimeAsync(0);
  });
}

/** Types and lets the wait pass, then lets the answers arrive. */
async function search(field: HTMLElement, text: string) {
  fireEvent.change(field, { target: { value: text } });
  await pass(SEARCH_DEBOUNCE_MS);
  expect(screen.queryByText("Pesquisando...")).toBeNull();
}

const group = (name: string) => screen.getByRole("list", { name });
const lines = (name: string) => within(group(name)).getAllByRole("button").map((b) => b.textContent);

describe("GlobalSearch", () => {
  it("finds notes through the native side after the typing stops, and opens the one chosen", async () => {
    notes = [note("n1", "Dragão vermelho"), note("n2", "Covil", { matchType: "content", notebookName: null })];
    useAppStore.setState({ activeArea: "calendar" });
    const field = open();
    await pass(50);
    expect(document.activeElement).toBe(field);

    for (const text of ["d", "dr", "dra", "dragão"]) {
      fireEvent.change(field, { target: { value: text } });
      await pass(SEARCH_DEBOUNCE_MS - 10);
    }
    expect(shell.callsOf("db_search_notes_basic")).toEqual([]);
    await pass(10);
    expect(lines("Notas")).toHaveLength(2);
    expect(shell.callsOf("db_search_notes_basic")).toEqual([{ workspaceId: "w1", query: "dragão", limit: 20 }]);
    expect(shell.callsOf("db_search_events")).toEqual([{ workspaceId: "w1", query: "dragão" }]);
    expect(lines("Notas")[0]).toBe("Dragão vermelhoCampanha das Terras Partidas do Norteo dragão dorme sob a montanha");
    expect(lines("Notas")[1]).toBe("Covilo dragão dorme sob a montanha");

    fireEvent.click(screen.getByRole("button", { name: /^Dragão vermelho/ }));
    const state = useAppStore.getState();
    expect([state.activeArea, state.activeNoteId, state.isSearchModalOpen]).toEqual(["notes", "n1", false]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("places each event at its next date in the short forms, or says when it passed", async () => {
    events = [
      timedEvent("weekly", "Mesa de quinta", "2025-01-02T20:00:00", "2025-01-02T23:00:00", { rrule: "FREQ=WEEKLY;BYDAY=TH", color: "#3366FF" }),
      timedEvent("once", "Sessão de quinta extra", "2025-03-20T19:30:00", "2025-03-20T22:00:00"),
      allDayEvent("past", "Quinta do vinho", "2025-02-10", "2025-02-10"),
      // This week's Thursday is cancelled: the next one is a week later.
      allDayEvent("skip", "Feira de quinta", "2025-03-06", "2025-03-06", {
        rrule: "FREQ=WEEKLY;BYDAY=TH",
        overrides: [{ id: "o", eventId: "skip", originalStart: "2025-03-13", overrideType: "CANCELLED" } as never],
      }),
      // Under way since last night: it reads with today's date.
      timedEvent("night", "Maratona de quinta", "2025-03-04T20:00:00", "2025-03-05T14:00:00", { rrule: "FREQ=WEEKLY;BYDAY=TU" }),
    ];
    const field = open();
    await search(field, "  quinta ");
    expect(shell.callsOf("db_search_events")).toEqual([{ workspaceId: "w1", query: "quinta" }]);
    expect(lines("Eventos")).toEqual([
      "Mesa de quintaPróxima: qui 13 de mar, 20:00",
      "Sessão de quinta extraqui 20 de mar, 19:30",
      "Quinta do vinhoJá passou: 10 de fev de 2025",
      "Feira de quintaPróxima: qui 20 de mar, dia inteiro",
      "Maratona de quintaPróxima: qua 12 de mar, até 14:00",
    ]);
    expect((group("Eventos").querySelector("svg") as SVGElement).style.color).toBe("rgb(51, 102, 255)");

    fireEvent.click(screen.getByRole("button", { name: /^Feira de quinta/ }));
    const state = useAppStore.getState();
    expect(state.pendingCalendarFocus).toEqual({ eventId: "skip", date: "2025-03-20" });
    expect([state.activeArea, state.isSearchModalOpen]).toEqual(["calendar", false]);
  });

  it("finds coming holidays without regard to accents, with where they hold", async () => {
    catalog = [
      {
        year: 2025,
        holidays: [
          { ruleId: "sp.revolucao", date: "2025-07-09", region: "BR-SP", kind: "HOLIDAY", name: "Revolução Constitucionalista", legalSource: "" },
          { ruleId: "br.natal", date: "2025-12-25", region: "BR", kind: "HOLIDAY", name: "Natal", legalSource: "" },
        ],
      },
    ] as never;
    const field = open();
    const cases: [string, string[]][] = [
      ["natal", ["NatalQuinta-feira, 25 de dezembro de 2025 · nacional"]],
      ["REVOLUCAO", ["Revolução ConstitucionalistaQuarta-feira, 9 de julho de 2025 · SP"]],
      // This year's Carnaval has passed; next year's is computed (no catalog for 2026).
      ["carnával", ["CarnavalSegunda-feira, 16 de fevereiro de 2026 · ponto facultativo", "CarnavalTerça-feira, 17 de fevereiro de 2026 · ponto facultativo"]],
    ];
    for (const [query, expected] of cases) {
      await search(field, query);
      expect(lines("Feriados"), query).toEqual(expected);
    }

    await search(field, "natal");
    fireEvent.click(screen.getByRole("button", { name: /^Natal/ }));
    expect(useAppStore.getState().pendingCalendarFocus).toEqual({ eventId: "", date: "2025-12-25" });
    expect(useAppStore.getState().activeArea).toBe("calendar");
  });

  it("shows nothing for blanks, and says when a query found nothing only once it was answered", async () => {
    const field = open();
    fireEvent.change(field, { target: { value: "   " } });
    await pass(SEARCH_DEBOUNCE_MS * 2);
    expect(shell.callsOf("db_search_notes_basic")).toEqual([]);
    expect(screen.queryByText(/Nada encontrado/)).toBeNull();

    fireEvent.change(field, { target: { value: "xyzzy " } });
    expect(screen.queryByText(/Nada encontrado/)).toBeNull();
    await search(field, "xyzzy ");
    expect(screen.getByText('Nada encontrado para "xyzzy ".')).toBeTruthy();

    // Clearing empties everything at once; reopening starts afresh.
    notes = [note("n1", "Xyzzy")];
    await search(field, "xyzzy");
    fireEvent.click(screen.getByRole("button", { name: "Limpar a pesquisa" }));
    expect(screen.queryByRole("list", { name: "Notas" })).toBeNull();
    await search(field, "xyzzy");
    act(() => useAppStore.getState().setSearchModalOpen(false));
    act(() => useAppStore.getState().setSearchModalOpen(true));
    expect((screen.getByRole("textbox", { name: "Pesquisar" }) as HTMLInputElement).value).toBe("");
    expect(screen.queryByRole("list", { name: "Notas" })).toBeNull();
  });

  it("lets each search fail alone", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    notes = [note("n1", "Dragão")];
    events = [timedEvent("e", "Dragão de quinta", "2025-03-13T20:00:00", "2025-03-13T22:00:00")];
    const field = open();

    // The native side refuses an event query over 200 characters; notes are still searched.
    shell.on("db_search_events", () => reject({ code: "VALIDATION_ERROR", message: "A busca pode ter até 200 caracteres." }));
    await search(field, "dragão ".repeat(40));
    expect(lines("Notas")).toHaveLength(1);
    expect(screen.queryByRole("list", { name: "Eventos" })).toBeNull();
    expect(warn).toHaveBeenCalledWith("Busca de eventos indisponível:", "A busca pode ter até 200 caracteres.");

    // Holidays unreadable: events still come.
    shell.on("db_search_events", () => events);
    shell.on("holidays_list", () => reject({ code: "STORAGE_ERROR", message: "disco cheio" }));
    await search(field, "dragão");
    expect(lines("Eventos")).toHaveLength(1);
    expect(warn).toHaveBeenCalledWith("Busca de feriados indisponível:", "disco cheio");

    // Unreadable preferences: the computer's zone is used.
    vi.stubEnv("TZ", "UTC");
    shell.on("calendar_get_preferences", () => reject({ code: "STORAGE_ERROR", message: "x" }));
    await search(field, "dragão!");
    expect(lines("Eventos")).toEqual(["Dragão de quintaqui 13 de mar, 23:00"]);

    // The note search failing leaves every list as it was.
    shell.on("db_search_notes_basic", () => reject({ code: "STORAGE_ERROR", message: "banco indisponível" }));
    await search(field, "outra coisa");
    expect(error).toHaveBeenCalledWith("Erro na busca global:", expect.objectContaining({ message: "banco indisponível" }));
    expect(lines("Notas")).toHaveLength(1);
    expect(lines("Eventos")).toHaveLength(1);
    expect(screen.queryByText(/Nada encontrado/)).toBeNull();
  });

  it("answers only the newest query when an older answer comes late", async () => {
    let release = () => {};
    shell.on("db_search_notes_basic", ({ query }) =>
      query === "lento"
        ? new Promise((resolve) => (release = () => resolve({ results: [note("old", "Lento")], total: 1, query })))
        : { results: [note("new", "Rápido")], total: 1, query },
    );
    const field = open();
    fireEvent.change(field, { target: { value: "lento" } });
    await pass(SEARCH_DEBOUNCE_MS);
    await search(field, "rápido");
    release();
    await pass(0);
    expect(lines("Notas")).toEqual(["RápidoCampanha das Terras Partidas do Norteo dragão dorme sob a montanha"]);
  });
});
