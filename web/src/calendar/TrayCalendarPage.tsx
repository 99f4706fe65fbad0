// The tray's small calendar window: a month of the space opened last, the
// chosen day's events and holidays, the next few events, and the two ways
// out (the full calendar, or quitting). It reads and never writes.
import { useEffect, useMemo, useRef, useState } from "react";
import { ChevronLeft, ChevronRight } from "lucide-react";
import { normalizeColor } from "../blocks/vocabulary";
import { AppEvents, useAppEvent, useNativeEvent } from "../bridge/events";
import { errorMessageOr, invokeCommand } from "../bridge/errors";
import { invoke } from "../bridge/shell";
import type { Workspace } from "../model/types";
import { readStored, StorageKeys } from "../lib/storage";
import { applyAppearance, readAppearance } from "../theme/appearance";
import { getCalendarPreferences, getSpaceCalendar } from "./adapter";
import { addMonths, datesBetween, layoutDays, monthGrid, occurrenceTitle, type DayItem, type WeekStart } from "./views/grid";
import { loadHolidayCalendar, type HolidayCalendar } from "./dates/holidays";
import { entryTimeOnDay, longDate, monthTitle } from "./views/labels";
import { loadOccurrences } from "./dates/occurrences";
import { addDays, deviceTimeZone, effectiveTimeZone, todayIn, yearOf } from "./dates/time";
import type { EventOccurrence } from "./types";
import { weekStart as readWeekStart } from "./views/viewSettings";
import "./trayCalendar.css";

const LETTERS = ["D", "S", "T", "Q", "Q", "S", "S"];
/** Days read after the grid's last cell, so "Próximos" has its week. */
const AFTER_GRID_DAYS = 7;
const NEXT_DAYS = 7;
const NEXT_MAX = 6;

const isShown = (o: EventOccurrence) => o.status !== "CANCELLED" && o.status !== "SKIPPED_HOLIDAY";
const monthOf = (date: string) => `${date.slice(0, 7)}-01`;

interface Place {
  zone: string;
  today: string;
  /** The first day of the month shown. */
  month: string;
  selected: string;
}

function atToday(zone: string): Place {
  const today = todayIn(zone);
  return { zone, today, month: monthOf(today), selected: today };
}

interface Read {
  zone: string;
  occurrences: EventOccurrence[];
  holidays: HolidayCalendar | null;
}

async function readCalendar(from: string, to: string): Promise<Read> {
  let zone: string;
  try {
    zone = effectiveTimeZone(await getCalendarPreferences());
  } catch {
    zone = deviceTimeZone();
  }
  const spaces = await invokeCommand<Workspace[]>("db_list_workspaces");
  const list = Array.isArray(spaces) ? spaces : [];
  const remembered = readStored(StorageKeys.lastWorkspaceId);
  const space = list.find((s) => s.id === remembered) ?? list[0];
  if (!space) return { zone, occurrences: [], holidays: null };
  const calendar = await getSpaceCalendar(space.id, zone);
  const holidays = await loadHolidayCalendar([...new Set([yearOf(from), yearOf(to)])]);
  const occurrences = await loadOccurrences(space.id, calendar, from, to, { viewerTimeZone: zone, holidays });
  return { zone, occurrences, holidays };
}

/** "13/03" */
const dayAndMonth = (date: string) => `${date.slice(8, 10)}/${date.slice(5, 7)}`;

function colorOf(item: DayItem) {
  const color = normalizeColor(item.occurrence.event.color);
  return color ? { color } : undefined;
}

export function TrayCalendarPage() {
  const [place, setPlace] = useState<Place>(() => atToday(deviceTimeZone()));
  const [firstDay, setFirstDay] = useState<WeekStart>(readWeekStart);
  const [data, setData] = useState<Read>(() => ({ zone: place.zone, occurrences: [], holidays: null }));
  const [error, setError] = useState<string | null>(null);
  const [reload, setReload] = useState(0);
  const round = useRef(0);

  const weeks = useMemo(() => monthGrid(place.month, firstDay), [place.month, firstDay]);
  const from = weeks[0][0];
  const to = addDays(weeks[weeks.length - 1][6], AFTER_GRID_DAYS);

  useEffect(() => {
    const mine = ++round.current;
    readCalendar(from, to).then(
      (read) => {
        if (round.current !== mine) return;
        setData(read);
        setError(null);
        // The preferred zone may name another day as today.
        setPlace((p) => {
          if (read.zone === p.zone) return p;
          const moved = atToday(read.zone);
          return p.selected === p.today ? moved : { ...moved, month: p.month, selected: p.selected };
        });
      },
      (failure: unknown) => {
        if (round.current === mine) setError(errorMessageOr(failure, "Não foi possível ler o calendário."));
      },
    );
  }, [from, to, reload]);

  useNativeEvent("calendario:reabrir", () => {
    applyAppearance(readAppearance());
    setFirstDay(readWeekStart());
    setPlace((p) => atToday(p.zone));
    setReload((n) => n + 1);
  });
  useAppEvent(AppEvents.holidaysChanged, () => setReload((n) => n + 1));
  useEffect(() => {
    const onStorage = (e: StorageEvent) => {
      if (e.key === StorageKeys.appearance) applyAppearance(readAppearance());
    };
    window.addEventListener("storage", onStorage);
    return () => window.removeEventListener("storage", onStorage);
  }, []);

  const dayMap = useMemo(
    () => layoutDays(data.occurrences.filter(isShown), datesBetween(from, to), data.zone),
    [data, from, to],
  );
  const holidaysOn = (day: string) => data.holidays?.entriesOn(day) ?? [];

  const showMonth = (month: string) =>
    setPlace((p) => ({ ...p, month, selected: monthOf(p.today) === month ? p.today : month }));

  const { today, selected, month } = place;
  const chosenItems = dayMap.get(selected) ?? [];
  const chosenHolidays = holidaysOn(selected);
  const next: { day: string; item: DayItem }[] = [];
  for (let i = 1; i <= NEXT_DAYS && next.length < NEXT_MAX; i++) {
    const day = addDays(selected, i);
    for (const item of dayMap.get(day) ?? []) {
      if (item.firstDay === day && next.length < NEXT_MAX) next.push({ day, item });
    }
  }
  const monthKey = month.slice(0, 7);

  return (
    <div className="tray-calendar select-none">
      <header className="tray-header">
        <button type="button" className="icon-button" aria-label="Mês anterior" title="Mês anterior" onClick={() => showMonth(addMonths(month, -1))}>
          <ChevronLeft aria-hidden />
        </button>
        <button type="button" className="tray-month" title="Voltar para hoje" onClick={() => setPlace((p) => ({ ...p, month: monthOf(p.today), selected: p.today }))}>
          {monthTitle(month)}
        </button>
        <button type="button" className="icon-button" aria-label="Próximo mês" title="Próximo mês" onClick={() => showMonth(addMonths(month, 1))}>
          <ChevronRight aria-hidden />
        </button>
      </header>

      <div className="tray-grid" role="grid" aria-label={monthTitle(month)}>
        <div className="tray-week" role="row">
          {Array.from({ length: 7 }, (_, i) => (
            <span key={i} role="columnheader" className="tray-letter">
              {LETTERS[(i + firstDay) % 7]}
            </span>
          ))}
        </div>
        {weeks.map((week) => (
          <div key={week[0]} className="tray-week" role="row">
            {week.map((day) => {
              const busy = (dayMap.get(day)?.length ?? 0) > 0;
              const holiday = holidaysOn(day).length > 0;
              let name = longDate(day);
              if (busy) name += ", com eventos";
              if (holiday) name += ", feriado";
              const classes = ["tray-day"];
              if (day === today) classes.push("is-today");
              else if (day === selected) classes.push("is-selected");
              if (day.slice(0, 7) !== monthKey) classes.push("is-outside");
              if (holiday && day !== today) classes.push("is-holiday");
              return (
                <span key={day} role="gridcell" className="tray-cell">
                  <button type="button" className={classes.join(" ")} aria-label={name} aria-pressed={day === selected} onClick={() => setPlace((p) => ({ ...p, selected: day }))}>
                    {Number(day.slice(8, 10))}
                    {busy ? <span className="tray-dot" aria-hidden /> : null}
                  </button>
                </span>
              );
            })}
          </div>
        ))}
      </div>

      <div className="tray-lists">
        <section className="tray-day-list" aria-label="Dia escolhido">
          <h2>{selected === today ? "Hoje" : longDate(selected)}</h2>
          {chosenHolidays.length > 0 ? <p className="tray-holidays">{chosenHolidays.map((h) => h.name).join(", ")}</p> : null}
          {chosenItems.length === 0 ? (
            <p className="tray-empty">Nenhum evento.</p>
          ) : (
            <ul>
              {chosenItems.map((item) => (
                <li key={`${item.occurrence.event.id} ${item.occurrence.occurrenceId}`}>
                  <span className="tray-time">{entryTimeOnDay(item, selected)}</span>
                  <span className="tray-title" style={colorOf(item)} title={occurrenceTitle(item.occurrence)}>
                    {occurrenceTitle(item.occurrence)}
                  </span>
                </li>
              ))}
            </ul>
          )}
        </section>
        {next.length > 0 ? (
          <section className="tray-next" aria-label="Próximos">
            <h3>Próximos</h3>
            <ul>
              {next.map(({ day, item }) => (
                <li key={`${item.occurrence.event.id} ${item.occurrence.occurrenceId}`}>
                  <span className="tray-time">
                    {dayAndMonth(day)} {entryTimeOnDay(item, day)}
                  </span>
                  <span className="tray-title" style={colorOf(item)} title={occurrenceTitle(item.occurrence)}>
                    {occurrenceTitle(item.occurrence)}
                  </span>
                </li>
              ))}
            </ul>
          </section>
        ) : null}
        {error ? (
          <p className="alert-line" role="alert">
            {error}
          </p>
        ) : null}
      </div>

      <footer className="tray-footer">
        <button type="button" className="btn btn-small" onClick={() => void invoke("tray_open_main", { calendar: true })}>
          Abrir o calendário
        </button>
        <button type="button" className="btn btn-secondary btn-small" title="Fechar o Norvo (grava o que estiver pendente)" onClick={() => void invoke("tray_quit")}>
          Fechar o Norvo
        </button>
      </footer>
    </div>
  );
}
