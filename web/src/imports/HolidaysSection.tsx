// The holidays that count for the user: states, cities, optional days,
// single holidays switched off, and the download of the holiday catalog.
import { useCallback, useEffect, useRef, useState } from "react";
import { RefreshCw } from "lucide-react";
import { errorMessageOr } from "../bridge/errors";
import { AppEvents, sendAppEvent } from "../bridge/events";
import {
  BRAZIL_STATES,
  EMPTY_HOLIDAY_SETTINGS,
  fetchedAtText,
  holidayDay,
  holidayScope,
  listHolidayYears,
  listedHolidays,
  readHolidaySettings,
  refreshHolidays,
  saveHolidaySettings,
  toggled,
} from "../calendar/calendarSettings";
import { CitiesPicker } from "./CitiesPicker";
import type { HolidaySettingsDto, HolidayYearDto } from "../calendar/types";

export function HolidaysSection({ now }: { now?: number }) {
  const year = new Date(now ?? Date.now()).getFullYear();
  const [settings, setSettings] = useState<HolidaySettingsDto>(EMPTY_HOLIDAY_SETTINGS);
  const [years, setYears] = useState<HolidayYearDto[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const [refreshLine, setRefreshLine] = useState<{ kind: "ok" | "error"; text: string } | null>(null);
  const refreshRunning = useRef(false);

  const read = useCallback(async () => {
    try {
      const [stored, list] = await Promise.all([readHolidaySettings(), listHolidayYears([year, year + 1])]);
      setSettings({ ...EMPTY_HOLIDAY_SETTINGS, ...stored });
      setYears(Array.isArray(list) ? list : []);
    } catch (e) {
      setError(errorMessageOr(e, "Não foi possível ler os feriados guardados."));
    }
  }, [year]);
  useEffect(() => {
    void read();
  }, [read]);

  const save = async (next: HolidaySettingsDto, readAfter = false) => {
    setSettings(next);
    setSaving(true);
    setError(null);
    try {
      const stored = await saveHolidaySettings(next);
      setSettings({ ...EMPTY_HOLIDAY_SETTINGS, ...stored });
      if (readAfter) await read();
    } catch (e) {
      setError(errorMessageOr(e, "Não foi possível guardar a escolha."));
      try {
        setSettings({ ...EMPTY_HOLIDAY_SETTINGS, ...(await readHolidaySettings()) });
      } catch {
        // the line above already says the choice was not kept
      }
    } finally {
      setSaving(false);
    }
  };

  const refresh = async () => {
    if (refreshRunning.current) return;
    refreshRunning.current = true;
    setRefreshing(true);
    setRefreshLine(null);
    try {
      const result = await refreshHolidays([year, year + 1]);
      await read();
      sendAppEvent(AppEvents.holidaysChanged);
      setRefreshLine({
        kind: "ok",
        text:
          Array.isArray(result?.updatedYears) && result.updatedYears.length > 0
            ? `Feriados atualizados (catálogo ${result.catalogVersion}).`
            : "Os feriados já estavam atualizados.",
      });
    } catch (e) {
      setRefreshLine({ kind: "error", text: errorMessageOr(e, "Não foi possível atualizar os feriados.") });
    } finally {
      refreshRunning.current = false;
      setRefreshing(false);
    }
  };

  const current = years.find((y) => y.year === year);
  const listed = listedHolidays(current, settings);
  const disabled = new Set(settings.disabledRuleIds);

  return (
    <section className="settings-section" aria-labelledby="cal-holidays-title">
      <h4 id="cal-holidays-title">Feriados</h4>
      <p className="settings-text">
        Escolha os estados e as cidades cujos feriados valem para você; pode marcar mais de um. Os feriados nacionais sempre valem.
      </p>
      <div className="holiday-states" role="group" aria-label="Estados">
        {BRAZIL_STATES.map((s) => {
          const region = `BR-${s.uf}`;
          return (
            <label key={s.uf} className="check-row">
              <input
                type="checkbox"
                checked={settings.regions.includes(region)}
                disabled={saving}
                onChange={(e) => void save({ ...settings, regions: toggled(settings.regions, region, e.target.checked) })}
              />
              <span>{`${s.name} (${s.uf})`}</span>
            </label>
          );
        })}
      </div>
      <CitiesPicker cities={settings.cities} disabled={saving} onChange={(cities) => void save({ ...settings, cities }, true)} />
      <label className="check-row">
        <input
          type="checkbox"
          checked={settings.optionalAsHoliday}
          disabled={saving}
          onChange={(e) => void save({ ...settings, optionalAsHoliday: e.target.checked })}
        />
        <span>Contar pontos facultativos (Carnaval e Corpus Christi) como feriado.</span>
      </label>
      <div className="holiday-refresh">
        <button type="button" className="btn btn-secondary" aria-busy={refreshing} onClick={() => void refresh()}>
          <RefreshCw aria-hidden size={14} className={refreshing ? "is-spinning" : ""} /> {refreshing ? "Atualizando..." : "Atualizar feriados"}
        </button>
        <span className="settings-hint">
          {current
            ? `Última atualização: ${fetchedAtText(current.fetchedAt)} (catálogo ${current.catalogVersion})`
            : "Ainda não baixados: valem só os nacionais, calculados pelo Norvo."}
        </span>
      </div>
      <p className="settings-hint">Para buscar e atualizar os feriados, o Norvo precisa de conexão com a internet.</p>
      {refreshLine ? (
        <p className={refreshLine.kind === "error" ? "alert-line" : "settings-done"} role={refreshLine.kind === "error" ? "alert" : "status"}>
          {refreshLine.text}
        </p>
      ) : null}
      {error ? (
        <p className="alert-line" role="alert">
          {error}
        </p>
      ) : null}
      {listed.length > 0 ? (
        <div className="holiday-year">
          <h5>Feriados de {year}</h5>
          <p className="settings-hint">Desmarque um feriado que não vale para você (ou que esteja errado).</p>
          <ul className="holiday-list">
            {listed.map((h, i) => {
              const off = disabled.has(h.ruleId);
              return (
                <li key={`${h.ruleId}\u0000${h.date}\u0000${i}`} className={off ? "is-off" : ""} title={h.legalSource}>
                  <label className="check-row">
                    <input
                      type="checkbox"
                      checked={!off}
                      disabled={saving}
                      onChange={(e) =>
                        void save({ ...settings, disabledRuleIds: toggled(settings.disabledRuleIds, h.ruleId, !e.target.checked) })
                      }
                    />
                    <span className="holiday-day">{holidayDay(h.date)}</span>
                    <span className="holiday-name">{h.kind === "OPTIONAL" ? `${h.name} (ponto facultativo)` : h.name}</span>
                    <span className="holiday-scope">{holidayScope(h.region)}</span>
                  </label>
                </li>
              );
            })}
          </ul>
        </div>
      ) : null}
    </section>
  );
}
