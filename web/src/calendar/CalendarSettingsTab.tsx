// Configurações → Calendário: the main calendar, the week's first day, the
// viewer's and the active space's zones and holiday policy, the imports and
// link subscriptions, and the holidays. Each section reads and saves on its
// own; a failing one says so in its own line and leaves the others working.
import { useCallback, useEffect, useState } from "react";
import { errorMessageOr } from "../bridge/errors";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { SettingsSection } from "../settings/layout";
import { useAppStore } from "../store/appStore";
import { getCalendarPreferences, getSpaceCalendar, personalSpace, updateCalendar } from "./adapter";
import { savePreferences } from "./calendarSettings";
import { calendarParts } from "./layout";
import { holidayPolicyOptions } from "./dates/recurrence";
import { deviceTimeZone, offsetLabel, zoneLabel } from "./dates/time";
import { TimeZonePicker } from "./editor/TimeZonePicker";
import type { CalendarDto, CalendarPreferencesDto } from "./types";
import { setWeekStart, weekStart } from "./views/viewSettings";
import "./calendarSettings.css";

export interface CalendarSettingsTabProps {
  /** For tests: this moment (it gives the holidays' current year). */
  now?: number;
}

export function CalendarSettingsTab({ now }: CalendarSettingsTabProps) {
  const { CalendarImportsSection, LinkSubscriptionsSection, HolidaysSection } = calendarParts().imports;
  return (
    <div className="calendar-settings">
      <MainCalendarSection />
      <WeekStartSection />
      <TimeZoneSection />
      <CalendarImportsSection />
      <LinkSubscriptionsSection />
      <SettingsSection name="calendar.shares" />
      <HolidaysSection now={now} />
    </div>
  );
}

function ErrorLine({ text }: { text: string | null }) {
  return text ? (
    <p className="alert-line" role="alert">
      {text}
    </p>
  ) : null;
}

export function MainCalendarSection() {
  const spaces = useAppStore((s) => s.workspaces);
  const [prefs, setPrefs] = useState<CalendarPreferencesDto | null>(null);
  const [mainId, setMainId] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const read = useCallback(async () => {
    try {
      const [p, main] = await Promise.all([getCalendarPreferences(), personalSpace()]);
      setPrefs(p);
      setMainId(typeof main === "string" && main ? main : null);
      return true;
    } catch (e) {
      setError(errorMessageOr(e, "Não foi possível ler o calendário principal."));
      return false;
    }
  }, []);
  useEffect(() => {
    void read();
  }, [read]);

  const save = async (change: Partial<CalendarPreferencesDto>, after?: () => void) => {
    setBusy(true);
    setError(null);
    setDone(null);
    try {
      await savePreferences({ timezoneId: prefs?.timezoneId ?? null, ...change });
      if (await read()) after?.();
    } catch (e) {
      setError(errorMessageOr(e, "Não foi possível guardar a escolha."));
    } finally {
      setBusy(false);
    }
  };

  const hidden = prefs?.hiddenSpaceIds ?? [];
  const others = spaces.filter((s) => s.id !== mainId);
  return (
    <section className="settings-section" aria-labelledby="cal-main-title">
      <h4 id="cal-main-title">Calendário principal</h4>
      <p className="settings-text">
        O calendário do espaço principal reúne os eventos dos seus outros espaços. Cada evento continua no espaço dele: aqui você só
        escolhe onde enxergar tudo junto.
      </p>
      {prefs && spaces.length > 0 ? (
        <>
          <label className="settings-field">
            <span>Espaço principal</span>
            <select
              value={mainId ?? ""}
              disabled={busy}
              onChange={(e) => {
                const id = e.target.value;
                if (!id) return;
                const name = spaces.find((s) => s.id === id)?.name || "o espaço escolhido";
                void save({ personalSpaceId: id }, () => setDone(`Pronto: o calendário de ${name} agora reúne os dos outros espaços.`));
              }}
            >
              {mainId === null || !spaces.some((s) => s.id === mainId) ? <option value="">Escolha um espaço</option> : null}
              {spaces.map((s) => (
                <option key={s.id} value={s.id}>
                  {s.name}
                </option>
              ))}
            </select>
          </label>
          {!prefs.personalSpaceId && mainId ? (
            <p className="settings-hint">Escolhido automaticamente: o espaço mais antigo que você criou.</p>
          ) : null}
          {others.length > 0 ? (
            <fieldset className="settings-checks">
              <legend>Aparecem no calendário principal</legend>
              {others.map((s) => (
                <label key={s.id} className="check-row">
                  <input
                    type="checkbox"
                    checked={!hidden.includes(s.id)}
                    disabled={busy}
                    onChange={(e) =>
                      void save({
                        hiddenSpaceIds: e.target.checked ? hidden.filter((id) => id !== s.id) : [...hidden.filter((id) => id !== s.id), s.id],
                      })
                    }
                  />
                  <span className="settings-name">{s.name}</span>
                </label>
              ))}
            </fieldset>
          ) : null}
        </>
      ) : null}
      {done ? (
        <p className="settings-done" role="status">
          {done}
        </p>
      ) : null}
      <ErrorLine text={error} />
    </section>
  );
}

export function WeekStartSection() {
  const [value, setValue] = useState<0 | 1>(weekStart);
  const choose = (v: 0 | 1) => {
    setValue(v);
    setWeekStart(v);
  };
  return (
    <section className="settings-section">
      <fieldset className="settings-checks">
        <legend>
          <h4>A semana começa no</h4>
        </legend>
        <label className="check-row">
          <input type="radio" name="week-start" checked={value === 0} onChange={() => choose(0)} />
          <span>Domingo (como no iPhone, no Google e no Windows)</span>
        </label>
        <label className="check-row">
          <input type="radio" name="week-start" checked={value === 1} onChange={() => choose(1)} />
          <span>Segunda-feira</span>
        </label>
      </fieldset>
    </section>
  );
}

export function TimeZoneSection() {
  const spaceId = useAppStore((s) => s.activeWorkspaceId);
  const spaceName = useAppStore((s) => s.workspaces.find((w) => w.id === s.activeWorkspaceId)?.name) || "este espaço";
  const [prefs, setPrefs] = useState<CalendarPreferencesDto | null>(null);
  const [calendar, setCalendar] = useState<CalendarDto | null>(null);
  const [prefsError, setPrefsError] = useState<string | null>(null);
  const [calendarError, setCalendarError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    getCalendarPreferences().then(
      (p) => live && setPrefs(p),
      (e) => live && setPrefsError(errorMessageOr(e, "Não foi possível ler o fuso escolhido.")),
    );
    return () => {
      live = false;
    };
  }, []);

  const readCalendar = useCallback(async (id: string) => {
    try {
      const c = await getSpaceCalendar(id, deviceTimeZone());
      setCalendar(c);
    } catch (e) {
      setCalendar(null);
      setCalendarError(errorMessageOr(e, "Não foi possível abrir o calendário deste espaço."));
    }
  }, []);
  useEffect(() => {
    setCalendar(null);
    setCalendarError(null);
    if (spaceId) void readCalendar(spaceId);
  }, [spaceId, readCalendar]);

  const chooseZone = async (zone: string) => {
    setBusy(true);
    setPrefsError(null);
    try {
      setPrefs(await savePreferences({ timezoneId: zone || null }));
    } catch (e) {
      setPrefsError(errorMessageOr(e, "Não foi possível guardar o fuso."));
    } finally {
      setBusy(false);
    }
  };

  const changeCalendar = async (change: { timezoneId?: string; defaultHolidayPolicy?: string }) => {
    if (!spaceId || !calendar) return;
    setBusy(true);
    setCalendarError(null);
    try {
      const answer = await updateCalendar(spaceId, calendar.id, { expectedSyncRevision: calendar.syncRevision as number, ...change });
      setCalendar(answer);
      sendAppEvent(AppEvents.calendarPrefsChanged);
    } catch (e) {
      // A stale revision among others: the fresh calendar carries the revision of the next change.
      await readCalendar(spaceId);
      setCalendarError(errorMessageOr(e, "Não foi possível alterar o calendário deste espaço."));
    } finally {
      setBusy(false);
    }
  };

  const device = deviceTimeZone();
  return (
    <section className="settings-section" aria-labelledby="cal-zone-title">
      <h4 id="cal-zone-title">Fuso horário</h4>
      <p className="settings-text">
        O calendário aparece no seu fuso. Cada evento guarda o fuso em que foi marcado: uma sessão às 20h de São Paulo aparece para quem
        está em Lisboa no horário de lá.
      </p>
      {prefs ? (
        <TimeZonePicker
          className="settings-zone"
          label="Seu fuso"
          value={prefs.timezoneId ?? ""}
          systemOption={`Usar o do sistema: ${zoneLabel(device)} (${offsetLabel(device)})`}
          disabled={busy}
          onChange={(zone) => void chooseZone(zone)}
        />
      ) : null}
      <ErrorLine text={prefsError} />
      {calendar ? (
        <div className="settings-subsection">
          <h5 className="settings-name">Calendário de {spaceName}</h5>
          <TimeZonePicker
            className="settings-zone"
            label="Fuso do espaço (padrão dos eventos novos)"
            value={calendar.timezoneId}
            disabled={busy}
            onChange={(zone) => {
              if (zone && zone !== calendar.timezoneId) void changeCalendar({ timezoneId: zone });
            }}
          />
          <p className="settings-hint">Os eventos já marcados continuam no fuso em que foram criados.</p>
          <label className="settings-field">
            <span>Em feriados, por padrão</span>
            <select
              value={calendar.defaultHolidayPolicy ?? "IGNORE"}
              disabled={busy}
              onChange={(e) => void changeCalendar({ defaultHolidayPolicy: e.target.value })}
            >
              {holidayPolicyOptions
                .filter((o) => o.id !== "")
                .map((o) => (
                  <option key={o.id} value={o.id}>
                    {o.label}
                  </option>
                ))}
            </select>
          </label>
        </div>
      ) : null}
      <ErrorLine text={calendarError} />
    </section>
  );
}
