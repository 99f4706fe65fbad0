import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppEvents, onAppEvent } from "../bridge/events";
import type { Workspace } from "../model/types";
import { resetAppStore, useAppStore } from "../store/appStore";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { CalendarSettingsTab, MainCalendarSection, TimeZoneSection, WeekStartSection } from "./CalendarSettingsTab";
import type { CalendarDto, CalendarPreferencesDto } from "./types";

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

describe("main calendar", () => {
  it("says when the main space was chosen automatically; choosing one stores it with the current zone", async () => {
    prefs.timezoneId = "Europe/Lisbon";
    render(<MainCalendarSection />);
    const select = (await screen.findByLabelText("Espaço principal")) as HTMLSelectElement;
    expect(select.value).toBe("s1");
    expect(screen.getByText("Escolhido automaticamente: o espaço mais antigo que você criou.")).toBeTruthy();
    fireEvent.change(select, { target: { value: "s2" } });
    await screen.findByText(`Pronto: o calendário de ${LONG} agora reúne os dos outros espaços.`);
    expect(shell.callsOf("calendar_set_preferences")).toEqual([{ preferences: { timezoneId: "Europe/Lisbon", personalSpaceId: "s2" } }]);
    expect(screen.queryByText("Escolhido automaticamente: o espaço mais antigo que você criou.")).toBeNull();
    expect(within(screen.getByRole("group", { name: "Aparecem no calendário principal" })).getAllByRole("checkbox")).toHaveLength(2);
  });

  it("switching a space off adds it to the hidden ones without touching the main space", async () => {
    render(<MainCalendarSection />);
    fireEvent.click(await screen.findByRole("checkbox", { name: "Terceiro" }));
    await waitFor(() => expect((screen.getByRole("checkbox", { name: "Terceiro" }) as HTMLInputElement).checked).toBe(false));
    expect(shell.callsOf("calendar_set_preferences")).toEqual([{ preferences: { timezoneId: null, hiddenSpaceIds: ["s3"] } }]);
  });

  it("keeps the choice and says so when it cannot be saved", async () => {
    shell.on("calendar_set_preferences", () => reject({ code: "STORAGE_ERROR", message: " " }));
    render(<MainCalendarSection />);
    fireEvent.click(await screen.findByRole("checkbox", { name: "Terceiro" }));
    await screen.findByText("Não foi possível guardar a escolha.");
  });
});

describe("week start", () => {
  it("stores Monday on this computer and tells the views", () => {
    let told = 0;
    const stop = onAppEvent(AppEvents.weekStartChanged, () => (told += 1));
    render(<WeekStartSection />);
    expect((screen.getByRole("radio", { name: "Domingo (como no iPhone, no Google e no Windows)" }) as HTMLInputElement).checked).toBe(true);
    fireEvent.click(screen.getByRole("radio", { name: "Segunda-feira" }));
    stop();
    expect(localStorage.getItem("norvo.calendar.weekStart")).toBe("1");
    expect(told).toBe(1);
  });
});

describe("zones", () => {
  it("stores the chosen zone, and no zone for the system option", async () => {
    render(<TimeZoneSection />);
    const mine = (await screen.findByLabelText("Seu fuso")) as HTMLSelectElement;
    expect(mine.options[0].textContent).toMatch(/^Usar o do sistema: .+ \(UTC[+\u2212]\d\d:\d\d\)$/);
    fireEvent.change(mine, { target: { value: "Europe/Lisbon" } });
    await waitFor(() => expect(shell.callsOf("calendar_set_preferences")).toHaveLength(1));
    fireEvent.change(mine, { target: { value: "" } });
    await waitFor(() => expect(shell.callsOf("calendar_set_preferences")).toHaveLength(2));
    expect(shell.callsOf("calendar_set_preferences").map((c) => c.preferences)).toEqual([{ timezoneId: "Europe/Lisbon" }, { timezoneId: null }]);
  });

  it("changes the space calendar with its revision; a stale one shows the message and reads the calendar again", async () => {
    render(<TimeZoneSection />);
    expect(await screen.findByText(`Calendário de ${LONG}`)).toBeTruthy();
    shell.on("db_update_calendar", ({ payload }) => {
      if ((payload as { expectedSyncRevision: number }).expectedSyncRevision === 4) {
        calendar = { ...calendar, syncRevision: 5 };
        reject({ code: "CONFLICT", message: "Calendário foi alterado em outro lugar. Abra de novo para ver a versão atual." });
      }
      return (calendar = { ...calendar, ...(payload as object), syncRevision: 6 });
    });
    const policy = screen.getByLabelText("Em feriados, por padrão") as HTMLSelectElement;
    expect([...policy.options].map((o) => o.value)).not.toContain("");
    fireEvent.change(policy, { target: { value: "MOVE_AFTER" } });
    await screen.findByText("Calendário foi alterado em outro lugar. Abra de novo para ver a versão atual.");
    fireEvent.change(screen.getByLabelText("Em feriados, por padrão"), { target: { value: "MOVE_AFTER" } });
    await waitFor(() => expect((screen.getByLabelText("Em feriados, por padrão") as HTMLSelectElement).value).toBe("MOVE_AFTER"));
    expect(shell.callsOf("db_update_calendar").map((c) => c.payload)).toEqual([
      { expectedSyncRevision: 4, defaultHolidayPolicy: "MOVE_AFTER" },
      { expectedSyncRevision: 5, defaultHolidayPolicy: "MOVE_AFTER" },
    ]);
  });
});

describe("the tab", () => {
  it("shows its sections in order, each with its own failure line", async () => {
    shell
      .on("db_personal_space", () => reject({ code: "STORAGE_ERROR", message: "" }))
      .on("holidays_get_settings", () => ({ regions: [], optionalAsHoliday: false, disabledRuleIds: [], cities: [] }))
      .on("holidays_list", () => [])
      .on("holidays_chosen_cities", () => [])
      .on("calendar_subscriptions", () => [])
      .on("db_list_calendar_imports", () => []);
    render(<CalendarSettingsTab now={Date.UTC(2026, 5, 1)} />);
    await screen.findByText("Não foi possível ler o calendário principal.");
    expect(await screen.findByLabelText("Seu fuso")).toBeTruthy();
    const headings = screen.getAllByRole("heading", { level: 4 }).map((h) => h.textContent);
    expect(headings).toEqual([
      "Calendário principal",
      "A semana começa no",
      "Fuso horário",
      "Trazer eventos de outro calendário",
      "Agendas que se atualizam",
      "Feriados",
    ]);
  });
});
