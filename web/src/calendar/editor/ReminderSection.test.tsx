import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AppEvents, onAppEvent } from "../../bridge/events";
import { resetAppStore, useAppStore } from "../../store/appStore";
import { installFakeShell, reject, type FakeShell } from "../../testing/fakeShell";
import { ReminderPlanningTask } from "./ReminderPlanningTask";
import { ReminderSection, useEventReminders, type ReminderSectionProps } from "./ReminderSection";

let shell: FakeShell | null = null;
afterEach(() => {
  cleanup();
  shell?.uninstall();
  shell = null;
});

function section(extra: Partial<ReminderSectionProps> = {}) {
  const onChange = vi.fn();
  render(<ReminderSection minutes={[]} allDay={false} series={false} devices={null} accountConnected={false} onChange={onChange} {...extra} />);
  return onChange;
}

const addChoice = () => screen.getByRole("combobox", { name: "Adicionar aviso" }) as HTMLSelectElement;
const optionTexts = () => Array.from(addChoice().options).map((o) => o.textContent);

describe("ReminderSection", () => {
  it("offers the choices not taken, adds in sorted order and removes by chip", () => {
    const onChange = section({ minutes: [10, 60] });
    expect(screen.getByText("Só você recebe, neste computador.")).toBeTruthy();
    const chips = within(screen.getByRole("list", { name: "Seus avisos" })).getAllByRole("listitem");
    expect(chips.map((c) => c.textContent)).toEqual(["1 hora antes", "10 minutos antes"]);
    expect(optionTexts()).toEqual([
      "Adicionar outro aviso…",
      "Na hora",
      "5 minutos antes",
      "15 minutos antes",
      "30 minutos antes",
      "2 horas antes",
      "1 dia antes",
      "2 dias antes",
      "1 semana antes",
    ]);
    fireEvent.change(addChoice(), { target: { value: "1440" } });
    expect(onChange).toHaveBeenLastCalledWith([1440, 60, 10]);
    // Not drawn again since (the list is fixed here): the removal builds on the choice before it.
    fireEvent.click(screen.getByRole("button", { name: "Tirar o aviso 1 hora antes" }));
    expect(onChange).toHaveBeenLastCalledWith([1440, 10]);
  });

  it.each([
    [[], false, "Sem aviso — adicionar…", false],
    [[9540, 2340, 900, -540], true, "Adicionar outro aviso…", true],
    [[0, 5, 10, 15, 30], false, "Até 5 avisos", true],
  ])("with %j (all-day %s) the add choice reads %s; disabled %s", (minutes, allDay, first, disabled) => {
    section({ minutes, allDay, series: true, accountConnected: true });
    expect(optionTexts()[0]).toBe(first);
    expect(addChoice().disabled).toBe(disabled);
    expect(screen.getByText("Só você recebe, em todos os seus aparelhos. Vale para todas as datas da série.")).toBeTruthy();
  });

  it("shows where each reminder rings with several devices", () => {
    const onToggle = vi.fn();
    section({
      minutes: [60],
      accountConnected: true,
      devices: {
        devices: [
          { deviceId: "d1", deviceName: "Notebook da Ana", current: true },
          { deviceId: "d2", deviceName: "Celular da Ana", current: false },
        ],
        off: { 60: ["d2"] },
      },
      onToggleDevice: onToggle,
    });
    const group = screen.getByRole("group", { name: "Onde o aviso 1 hora antes toca" });
    const [here, phone] = within(group).getAllByRole("button");
    expect([here.textContent, here.title, here.getAttribute("aria-pressed")]).toEqual(["Este computador", "Não tocar em Este computador", "true"]);
    expect([phone.textContent, phone.title, phone.getAttribute("aria-pressed")]).toEqual(["Celular da Ana", "Tocar também em Celular da Ana", "false"]);
    fireEvent.click(phone);
    expect(onToggle).toHaveBeenCalledWith(60, "d2");
  });

  it("shows a sample notification, with the system's refusal or its own text", async () => {
    shell = installFakeShell().on("reminders_test", () => null);
    section();
    const button = screen.getByRole("button", { name: "Ver como o aviso aparece" });
    fireEvent.click(button);
    await screen.findByText(
      "Pronto: o aviso de exemplo apareceu no canto da tela. Se não apareceu, confira as notificações nas configurações da sua área de trabalho.",
    );
    shell.on("reminders_test", () => reject({ code: "STORAGE_ERROR", message: "" }));
    fireEvent.click(button);
    expect((await screen.findByRole("alert")).textContent).toBe("O sistema não deixou o Norvo mostrar o aviso.");
  });
});

function Harness({ eventId }: { eventId: string | null }) {
  const r = useEventReminders("w1", eventId);
  return (
    <ReminderSection
      minutes={r.minutes}
      allDay={false}
      series={false}
      devices={r.devices}
      accountConnected={r.accountConnected}
      error={r.error}
      onChange={r.change}
      onToggleDevice={r.toggleDevice}
    />
  );
}

describe("useEventReminders", () => {
  it("stores a change at once, puts the list back when it fails, and announces what it stored", async () => {
    let stored = [30];
    shell = installFakeShell()
      .on("account_devices", () => reject({ code: "VALIDATION_ERROR", message: "Comando indisponível nesta versão: account_devices" }))
      .on("db_get_event_reminders", () => stored)
      .on("db_set_event_reminders", ({ minutes }) => (stored = minutes as number[]));
    const changed = vi.fn();
    const off = onAppEvent(AppEvents.remindersChanged, changed);
    render(<Harness eventId="e1" />);
    await screen.findByText("30 minutos antes");
    expect(screen.getByText("Só você recebe, neste computador.")).toBeTruthy();
    fireEvent.change(addChoice(), { target: { value: "60" } });
    await waitFor(() => expect(shell!.callsOf("db_set_event_reminders")).toEqual([{ workspaceId: "w1", eventId: "e1", minutes: [60, 30] }]));
    await waitFor(() => expect(changed).toHaveBeenCalled());

    shell.on("db_set_event_reminders", () => reject({ code: "VALIDATION_ERROR", message: "" }));
    fireEvent.click(screen.getByRole("button", { name: "Tirar o aviso 30 minutos antes" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Não foi possível gravar o aviso.");
    expect(screen.getByText("30 minutos antes")).toBeTruthy();
    off();
  });

  it("reads the device switches with several devices and puts a failed toggle back", async () => {
    shell = installFakeShell()
      .on("account_devices", () => [
        { deviceId: "d1", deviceName: "Notebook", current: true },
        { deviceId: "d2", deviceName: "Celular", current: false },
      ])
      .on("db_get_event_reminders", () => [60])
      .on("db_get_event_reminder_devices", () => ({ reminders: [{ minutes: 60, offDevices: [] }], thisDevice: "d1" }))
      .on("db_set_reminder_devices", () => reject({ code: "VALIDATION_ERROR", message: "Este aviso não existe mais." }));
    render(<Harness eventId="e1" />);
    const phone = await screen.findByRole("button", { name: "Celular" });
    fireEvent.click(phone);
    expect(phone.getAttribute("aria-pressed")).toBe("false");
    expect((await screen.findByRole("alert")).textContent).toBe("Este aviso não existe mais.");
    expect(phone.getAttribute("aria-pressed")).toBe("true");
    expect(shell.callsOf("db_set_reminder_devices")).toEqual([{ workspaceId: "w1", eventId: "e1", minutes: 60, offDevices: ["d2"] }]);
  });
});

describe("ReminderPlanningTask", () => {
  it("plans at once while a space is open in the shell, and not without a space", async () => {
    resetAppStore();
    shell = installFakeShell().on("db_list_reminder_targets", () => []).on("reminders_plan", () => null);
    const { unmount } = render(<ReminderPlanningTask />);
    await act(async () => {});
    expect(shell.callsOf("reminders_plan")).toEqual([]);
    act(() => useAppStore.setState({ activeWorkspaceId: "w1" }));
    await waitFor(() => expect(shell!.callsOf("reminders_plan")).toEqual([{ items: [] }]));
    unmount();
  });
});
