import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppEvents, onAppEvent } from "../bridge/events";
import type { Workspace } from "../model/types";
import { resetAppStore, useAppStore } from "../store/appStore";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import type { CalendarDto, CalendarPreferencesDto, HolidaySettingsDto } from "../calendar/types";
import { CitiesPicker } from "./CitiesPicker";
import { HolidaysSection } from "./HolidaysSection";

const space = (id: string, name: string): Workspace => ({
  id,
  name,
  slug: id,
  ownerId: "u",
  role: "ADMIN",
  createdAt: "2026-01-01T00:00:00.000Z",
  updatedAt: "2026-01-01T00:00:00.000Z",
});
const LONG = "Mesa de quinta-feira dos aventureiros da Costa da Espada";

let shell: FakeShell;
let prefs: CalendarPreferencesDto;
let calendar: CalendarDto;
beforeEach(() => {
  localStorage.clear();
  resetAppStore();
  useAppStore.setState({ workspaces: [space("s1", "Meu Espaço"), space("s2", LONG), space("s3", "Terceiro")], activeWorkspaceId: "s2" });
  prefs = { timezoneId: null, hiddenSpaceIds: [], personalSpaceId: null };
  calendar = {
    id: "c2",
    workspaceId: "s2",
    name: "Calendário",
    color: null,
    timezoneId: "America/Sao_Paulo",
    defaultHolidayPolicy: "IGNORE",
    syncRevision: 4,
  };
  shell = installFakeShell()
    .on("calendar_get_preferences", () => prefs)
    .on("calendar_set_preferences", ({ preferences }) => (prefs = { ...prefs, ...(preferences as object) }))
    .on("db_personal_space", () => prefs.personalSpaceId ?? "s1")
    .on("db_get_workspace_calendar", () => calendar);
});
afterEach(() => {
  cleanup();
  shell.uninstall();
  vi.useRealTimers();
});

describe("holidays", () => {
  const NOW = Date.UTC(2026, 5, 15, 12);
  let stored: HolidaySettingsDto;
  beforeEach(() => {
    stored = { regions: [], optionalAsHoliday: false, disabledRuleIds: [], cities: [] };
    shell
      .on("holidays_get_settings", () => stored)
      .on("holidays_set_settings", ({ settings }) => (stored = settings as HolidaySettingsDto))
      .on("holidays_chosen_cities", () => [])
      .on("holidays_list", () => [
        {
          year: 2026,
          catalogVersion: "2026.3",
          fetchedAt: "2026-06-01T13:07:00Z",
          municipalVersion: "m1",
          holidays: [
            { ruleId: "carnaval", date: "2026-02-16", name: "Carnaval", kind: "OPTIONAL", legalSource: "Ponto facultativo federal", region: "BR" },
            { ruleId: "carnaval", date: "2026-02-17", name: "Carnaval", kind: "OPTIONAL", legalSource: "Ponto facultativo federal", region: "BR" },
            { ruleId: "sp.revolucao", date: "2026-07-09", name: "Revolução Constitucionalista", kind: "HOLIDAY", legalSource: "Lei SP", region: "BR-SP" },
          ],
        },
      ]);
  });

  it("a ticked state is stored and its holidays listed; a rule switched off strikes all its days", async () => {
    let told = 0;
    const stop = onAppEvent(AppEvents.holidaysChanged, () => (told += 1));
    render(<HolidaysSection now={NOW} />);
    expect(await screen.findByText(/^Última atualização: .+ \(catálogo 2026\.3\)$/)).toBeTruthy();
    expect(shell.callsOf("holidays_list")).toEqual([{ years: [2026, 2027] }]);
    expect(screen.queryByText("Revolução Constitucionalista")).toBeNull();
    fireEvent.click(screen.getByRole("checkbox", { name: "São Paulo (SP)" }));
    await screen.findByText("Revolução Constitucionalista");
    expect(stored.regions).toEqual(["BR-SP"]);
    fireEvent.click(screen.getAllByRole("checkbox", { name: /Carnaval \(ponto facultativo\)/ })[0]);
    await waitFor(() => expect(stored.disabledRuleIds).toEqual(["carnaval"]));
    const carnaval = screen.getAllByText("Carnaval (ponto facultativo)").map((e) => e.closest("li"));
    expect(carnaval.map((li) => li?.className)).toEqual(["is-off", "is-off"]);
    expect(carnaval[0]?.getAttribute("title")).toBe("Ponto facultativo federal");
    stop();
    expect(told).toBe(2);
  });

  it("a failed save says so and shows the stored settings again", async () => {
    shell.on("holidays_set_settings", () => reject({ code: "VALIDATION_ERROR", message: "" }));
    render(<HolidaysSection now={NOW} />);
    const bahia = await screen.findByRole("checkbox", { name: "Bahia (BA)" });
    fireEvent.click(bahia);
    await screen.findByText("Não foi possível guardar a escolha.");
    await waitFor(() => expect((screen.getByRole("checkbox", { name: "Bahia (BA)" }) as HTMLInputElement).checked).toBe(false));
  });

  it("refreshes once for two quick clicks and shows the native side's message when offline", async () => {
    let finish: (() => void) | null = null;
    shell.on(
      "holidays_refresh",
      () =>
        new Promise((_, fail) => {
          finish = () => fail(new Error("x"));
        }).catch(() => reject({ code: "STORAGE_ERROR", message: "Sem conexão com o catálogo de feriados." })),
    );
    shell.on("holidays_list", () => []);
    render(<HolidaysSection now={NOW} />);
    expect(await screen.findByText("Ainda não baixados: valem só os nacionais, calculados pelo Norvo.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Atualizar feriados" }));
    fireEvent.click(screen.getByRole("button", { name: /Atualiz/ }));
    expect(await screen.findByRole("button", { name: "Atualizando..." })).toBeTruthy();
    await waitFor(() => expect(finish).not.toBeNull());
    act(() => finish!());
    await screen.findByText("Sem conexão com o catálogo de feriados.");
    expect(shell.callsOf("holidays_refresh")).toEqual([{ years: [2026, 2027] }]);
  });

  it("says whether the refresh brought anything new", async () => {
    shell.on("holidays_refresh", () => ({ catalogVersion: "2026.4", updatedYears: [2027], unchangedYears: [2026], missingYears: [], fetchedAt: "x" }));
    render(<HolidaysSection now={NOW} />);
    fireEvent.click(await screen.findByRole("button", { name: "Atualizar feriados" }));
    await screen.findByText("Feriados atualizados (catálogo 2026.4).");
    shell.on("holidays_refresh", () => ({ catalogVersion: "2026.4", updatedYears: [], unchangedYears: [2026, 2027], missingYears: [], fetchedAt: "x" }));
    fireEvent.click(screen.getByRole("button", { name: "Atualizar feriados" }));
    await screen.findByText("Os feriados já estavam atualizados.");
  });
});

describe("cities", () => {
  it("searches after a pause from two letters on, drops a late answer, and adds the chosen city", async () => {
    const answers: ((list: unknown) => void)[] = [];
    shell
      .on("holidays_chosen_cities", () => [{ region: "BR-SP-3509502", ibge: "3509502", name: "Campinas", uf: "SP", holidays: 3 }])
      .on("holidays_search_cities", () => new Promise((resolve) => answers.push(resolve)));
    const onChange = vi.fn();
    render(<CitiesPicker cities={["BR-SP-3509502"]} onChange={onChange} />);
    expect(await screen.findByRole("button", { name: "Tirar Campinas" })).toBeTruthy();
    const field = screen.getByLabelText("Procurar cidade");
    fireEvent.change(field, { target: { value: " s " } });
    await new Promise((r) => setTimeout(r, 300));
    expect(shell.callsOf("holidays_search_cities")).toEqual([]);

    fireEvent.change(field, { target: { value: "São" } });
    await waitFor(() => expect(answers).toHaveLength(1));
    fireEvent.change(field, { target: { value: "São Jo" } });
    await waitFor(() => expect(answers).toHaveLength(2));
    expect(shell.callsOf("holidays_search_cities")).toEqual([
      { query: "São", uf: null },
      { query: "São Jo", uf: null },
    ]);
    act(() => answers[1]([{ region: "BR-SC-4216602", name: "São José", uf: "SC", holidays: 0 }]));
    await screen.findByText("São José (SC) · sem feriados na fonte");
    act(() => answers[0]([{ region: "BR-SP-3550308", name: "São Paulo", uf: "SP", holidays: 2 }]));
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.queryByText("São Paulo (SP)")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "São José (SC) · sem feriados na fonte" }));
    expect(onChange).toHaveBeenCalledWith(["BR-SP-3509502", "BR-SC-4216602"]);
    expect((screen.getByLabelText("Procurar cidade") as HTMLInputElement).value).toBe("");
  });

  it("hides the search at twenty cities and tells how to get the list when nothing is found", async () => {
    shell.on("holidays_chosen_cities", () => []).on("holidays_search_cities", () => []);
    const full = Array.from({ length: 20 }, (_, i) => `BR-SP-35000${String(i).padStart(2, "0")}`);
    const { rerender } = render(<CitiesPicker cities={full} onChange={() => {}} />);
    expect(screen.queryByLabelText("Procurar cidade")).toBeNull();
    rerender(<CitiesPicker cities={[]} onChange={() => {}} />);
    fireEvent.change(screen.getByLabelText("Procurar cidade"), { target: { value: "Xy" } });
    expect(await screen.findByText(/Nenhuma cidade encontrada\. Se for a primeira vez, clique em/)).toBeTruthy();
  });
});
