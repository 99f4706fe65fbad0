// The editor's "Avisar" section: the user's own reminders of the event and,
// with several devices on the account, where each one rings. The section only
// shows and asks; `useEventReminders` reads and stores.
import { useCallback, useEffect, useRef, useState } from "react";
import { X } from "lucide-react";
import { errorMessageOr } from "../../bridge/errors";
import { AppEvents, useAppEvent } from "../../bridge/events";
import {
  accountDevices,
  allDayReminderChoices,
  getEventReminderDevices,
  getEventReminders,
  maxRemindersPerEvent,
  reminderLabel,
  setEventReminders,
  setReminderDevices,
  sortReminders,
  testReminder,
  timedReminderChoices,
  type DeviceDto,
  type ReminderDeviceChoice,
} from "./reminders";

const TEST_SHOWN =
  "Pronto: o aviso de exemplo apareceu no canto da tela. Se não apareceu, confira as notificações nas configurações da sua área de trabalho.";
const TEST_REFUSED = "O sistema não deixou o Norvo mostrar o aviso.";

export interface ReminderDevicesChoice {
  devices: DeviceDto[];
  /** The devices on which each choice does not ring. */
  off: Record<number, string[]>;
}

export interface ReminderSectionProps {
  minutes: readonly number[];
  allDay: boolean;
  series: boolean;
  disabled?: boolean;
  saving?: boolean;
  devices: ReminderDevicesChoice | null;
  accountConnected: boolean;
  error?: string | null;
  onChange(minutes: number[]): void;
  onToggleDevice?(minutes: number, deviceId: string): void;
}

function deviceName(device: DeviceDto): string {
  return device.current ? "Este computador" : device.deviceName;
}

export function ReminderSection(props: ReminderSectionProps) {
  const { minutes, allDay, series, disabled = false, saving = false, devices, accountConnected, error, onChange, onToggleDevice } = props;
  const [test, setTest] = useState<{ ok: boolean; text: string } | null>(null);
  const [testing, setTesting] = useState(false);
  const chosen = sortReminders(minutes);
  // Two choices made before the page redraws both count: each builds on the
  // list the one before it gave, until the drawn list takes over again.
  const given = useRef({ minutes, list: chosen });
  if (given.current.minutes !== minutes) given.current = { minutes, list: chosen };
  const offered = (allDay ? allDayReminderChoices : timedReminderChoices).filter((m) => !chosen.includes(m));
  const full = chosen.length >= maxRemindersPerEvent;
  const addDisabled = disabled || saving || full || offered.length === 0;
  const first = full ? `Até ${maxRemindersPerEvent} avisos` : chosen.length === 0 ? "Sem aviso — adicionar…" : "Adicionar outro aviso…";

  const changeTo = (list: number[]) => {
    given.current.list = list;
    onChange(list);
  };
  const add = (value: string) => {
    const m = Number(value);
    const now = given.current.list;
    if (value === "" || !Number.isFinite(m) || now.includes(m) || now.length >= maxRemindersPerEvent) return;
    changeTo(sortReminders([...now, m]));
  };
  const remove = (m: number) => changeTo(given.current.list.filter((c) => c !== m));
  const runTest = async () => {
    setTesting(true);
    setTest(null);
    try {
      await testReminder();
      setTest({ ok: true, text: TEST_SHOWN });
    } catch (failure) {
      setTest({ ok: false, text: errorMessageOr(failure, TEST_REFUSED) });
    } finally {
      setTesting(false);
    }
  };

  const removeButton = (m: number, label: string) => (
    <button
      type="button"
      className="icon-button reminder-remove"
      aria-label={`Tirar o aviso ${label.toLowerCase()}`}
      title={`Tirar o aviso ${label.toLowerCase()}`}
      disabled={disabled || saving}
      onClick={() => remove(m)}
    >
      <X aria-hidden size={14} />
    </button>
  );

  return (
    <section className="reminder-section" aria-label="Avisar">
      <h3 className="editor-section-title">Avisar</h3>
      <p className="editor-hint">
        {accountConnected ? "Só você recebe, em todos os seus aparelhos." : "Só você recebe, neste computador."}
        {series ? " Vale para todas as datas da série." : ""}
      </p>
      {devices ? (
        <div className="reminder-rows">
          {chosen.map((m) => {
            const label = reminderLabel(m, allDay);
            const off = devices.off[m] ?? [];
            return (
              <div key={m} className="reminder-row">
                <span className="reminder-label">{label}</span>
                <span className="reminder-rings">Toca em:</span>
                <div className="reminder-devices" role="group" aria-label={`Onde o aviso ${label.toLowerCase()} toca`}>
                  {devices.devices.map((d) => {
                    const name = deviceName(d);
                    const rings = !off.includes(d.deviceId);
                    return (
                      <button
                        key={d.deviceId}
                        type="button"
                        className={`chip reminder-device${rings ? "" : " is-off"}`}
                        aria-pressed={rings}
                        title={rings ? `Não tocar em ${name}` : `Tocar também em ${name}`}
                        disabled={disabled || saving}
                        onClick={() => onToggleDevice?.(m, d.deviceId)}
                      >
                        {name}
                      </button>
                    );
                  })}
                </div>
                {removeButton(m, label)}
              </div>
            );
          })}
        </div>
      ) : chosen.length > 0 ? (
        <ul className="reminder-chips" aria-label="Seus avisos">
          {chosen.map((m) => {
            const label = reminderLabel(m, allDay);
            return (
              <li key={m} className="chip reminder-chip">
                <span>{label}</span>
                {removeButton(m, label)}
              </li>
            );
          })}
        </ul>
      ) : null}
      <div className="reminder-actions">
        <select
          aria-label="Adicionar aviso"
          className="input reminder-add"
          value=""
          disabled={addDisabled}
          onChange={(e) => add(e.target.value)}
        >
          <option value="">{first}</option>
          {offered.map((m) => (
            <option key={m} value={String(m)}>
              {reminderLabel(m, allDay)}
            </option>
          ))}
        </select>
        <button type="button" className="btn btn-secondary btn-small" disabled={testing} onClick={() => void runTest()}>
          Ver como o aviso aparece
        </button>
      </div>
      {test ? (
        <p className={test.ok ? "editor-hint" : "alert-line"} role={test.ok ? "status" : "alert"}>
          {test.text}
        </p>
      ) : null}
      {error ? (
        <p className="alert-line" role="alert">
          {error}
        </p>
      ) : null}
    </section>
  );
}

export interface EventReminders {
  minutes: number[];
  /** The list as last chosen, ahead of the drawn one. */
  latest(): number[];
  devices: ReminderDevicesChoice | null;
  accountConnected: boolean;
  error: string | null;
  change(minutes: number[]): void;
  toggleDevice(minutes: number, deviceId: string): void;
}

function sameList(a: readonly unknown[] | null | undefined, b: readonly unknown[]): boolean {
  return Array.isArray(a) && a.length === b.length && a.every((x, i) => x === b[i]);
}

function sameOff(a: Record<number, string[]>, b: Record<number, string[]>): boolean {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((k) => sameList(b[Number(k)], a[Number(k)]));
}

function offMap(list: readonly ReminderDeviceChoice[] | null | undefined): Record<number, string[]> {
  const map: Record<number, string[]> = {};
  for (const r of Array.isArray(list) ? list : []) map[r.minutes] = Array.isArray(r.offDevices) ? [...r.offDevices] : [];
  return map;
}

/**
 * What the section shows for one event. Without an event id the list stays
 * here until the editor creates the event and stores it.
 */
export function useEventReminders(workspaceId: string, eventId: string | null): EventReminders {
  const [minutes, setMinutesState] = useState<number[]>([]);
  const latestMinutes = useRef<number[]>([]);
  const setMinutes = useCallback((list: number[]) => {
    latestMinutes.current = list;
    setMinutesState(list);
  }, []);
  // Each change made here counts one: a read or an answer that set out
  // before the latest change is older than what the person chose, and
  // would put back a list without it.
  const changes = useRef(0);
  const [deviceList, setDeviceList] = useState<DeviceDto[] | null>(null);
  const [off, setOff] = useState<Record<number, string[]>>({});
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  useEffect(() => {
    let current = true;
    void accountDevices().then((list) => current && setDeviceList(list));
    return () => {
      current = false;
    };
  }, []);

  const several = (deviceList?.length ?? 0) > 1;
  // Read again on every change of the reminders anywhere (the account's
  // reminders come in with the sync's rounds on a signed-in page) without
  // drawing the editor again unless the list did change: a redraw between a
  // value written into one of its fields and that value's input event puts
  // the drawn value back.
  const reads = useRef(0);
  const read = useCallback(() => {
    if (!eventId) return;
    const at = changes.current;
    const readNo = ++reads.current;
    const current = () => live.current && readNo === reads.current && at === changes.current;
    getEventReminders(workspaceId, eventId).then(
      (list) => {
        if (current() && !sameList(list, latestMinutes.current)) setMinutes(list);
      },
      () => current() && setError("Não foi possível ler os seus avisos deste evento."),
    );
    if (several) {
      getEventReminderDevices(workspaceId, eventId).then(
        (answer) => {
          if (!live.current || readNo !== reads.current) return;
          const next = offMap(answer?.reminders);
          setOff((o) => (sameOff(o, next) ? o : next));
        },
        () => {},
      );
    }
  }, [workspaceId, eventId, several, setMinutes]);
  useEffect(() => {
    read();
    return () => {
      reads.current++;
    };
  }, [read]);
  useAppEvent(AppEvents.remindersChanged, read);

  const change = useCallback(
    (next: number[]) => {
      setError(null);
      const sorted = sortReminders(next);
      const at = ++changes.current;
      if (!eventId) {
        setMinutes(sorted);
        return;
      }
      const before = latestMinutes.current;
      setMinutes(sorted);
      setEventReminders(workspaceId, eventId, sorted).then(
        (stored) => live.current && at === changes.current && setMinutes(stored),
        (failure) => {
          if (!live.current || at !== changes.current) return;
          setMinutes(before);
          setError(errorMessageOr(failure, "Não foi possível gravar o aviso."));
        },
      );
    },
    [workspaceId, eventId, setMinutes],
  );

  const toggleDevice = useCallback(
    (m: number, deviceId: string) => {
      if (!eventId) return;
      setError(null);
      const before = off[m] ?? [];
      const next = before.includes(deviceId) ? before.filter((d) => d !== deviceId) : [...before, deviceId];
      setOff((o) => ({ ...o, [m]: next }));
      setReminderDevices(workspaceId, eventId, m, next).then(
        (answer) => live.current && setOff(offMap(answer)),
        (failure) => {
          if (!live.current) return;
          setOff((o) => ({ ...o, [m]: before }));
          setError(errorMessageOr(failure, "Não foi possível mudar onde o aviso toca."));
        },
      );
    },
    [workspaceId, eventId, off],
  );

  const latest = useCallback(() => latestMinutes.current, []);
  return {
    minutes,
    latest,
    devices: eventId && deviceList && several ? { devices: deviceList, off } : null,
    accountConnected: deviceList !== null,
    error,
    change,
    toggleDevice,
  };
}
