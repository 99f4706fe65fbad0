// The calendar area: the active space's calendar in the viewer's zone as a
// month, a week or a list; in the main calendar's space the other spaces'
// events too. It loads what the views draw (with the open polls' dates),
// moves dragged occurrences, opens the polls and the session report, and
// owns the notice line (with its undo) and the error line.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type WheelEvent } from "react";
import * as Popover from "@radix-ui/react-popover";
import { ChevronLeft, ChevronRight } from "lucide-react";
import { normalizeColor } from "../blocks/vocabulary";
import { errorMessageOr } from "../bridge/errors";
import { AppEvents, sendAppEvent, useAppEvent } from "../bridge/events";
import { mayAddEvents } from "../model/spaceRights";
import type { Workspace } from "../model/types";
import { useAppStore } from "../store/appStore";
import {
  getCalendarPreferences,
  getSpaceCalendar,
  listSpaceCalendars,
  setCalendarPreferences,
  updateCalendar,
  type SpaceCalendarDto,
} from "./adapter";
import { ColorPicker } from "./ColorPicker";
import { EventEditor, type EditorOutcome, type EditorSpace, type EventEditorProps, type SessionRecordSlotProps } from "./editor/EventEditor";
import type { EditorTarget } from "./editor/eventForm";
import { spaceColorPalette } from "./colors";
import { datesBetween, layoutDays, monthGrid, occurrenceTitle, visibleRange, weekOf, type CalendarView } from "./views/grid";
import { HolidayCalendar, loadHolidayCalendar } from "./dates/holidays";
import type { HolidayImportSpace } from "./importsPart";
import { calendarParts } from "./layout";
import { longDate, monthTitle, weekTitle } from "./views/labels";
import { ListView } from "./views/ListView";
import { MonthView } from "./views/MonthView";
import { moveOccurrence } from "./views/moveOccurrence";
import { MoveScopeDialog } from "./views/MoveScopeDialog";
import { loadOccurrences } from "./dates/occurrences";
import { arrowLabels, stepAnchor, wheelMonths, type WheelSum } from "./views/paging";
import { editScopeChoices, moveOccurrenceTiming, type EditScope, type OccurrenceMove } from "./dates/recurrence";
import { loadSubscriptions } from "./subscriptions";
import { datePart, deviceTimeZone, effectiveTimeZone, instantToLocal, offsetLabel, todayIn, zoneLabel } from "./dates/time";
import type { AreaOccurrence, CalendarDto, CalendarPreferencesDto, EventTimingDto, OtherSpaceRef } from "./types";
import { calendarView, setCalendarView, weekStart as readWeekStart } from "./views/viewSettings";
import { WeekView } from "./views/WeekView";
import "./calendar.css";

const TODAY_REFRESH_MS = 60_000;
const LOADING_BADGE_MS = 600;

export interface OtherSpace extends OtherSpaceRef {
  role: string;
  canEditEvents: boolean;
  canAddEvents: boolean;
  canCreatePolls: boolean;
  shown: boolean;
}

/** The other spaces of the main calendar, each with its colour and rights. */
export function otherSpaces(list: readonly SpaceCalendarDto[], hidden: readonly string[]): OtherSpace[] {
  return list
    .filter((s) => !s.isPersonal)
    .map((s, index) => {
      const notViewer = s.role !== "VIEWER";
      return {
        workspaceId: s.workspaceId,
        name: s.workspaceName,
        color: normalizeColor(s.calendar?.color) ?? spaceColorPalette[index % spaceColorPalette.length],
        calendar: s.calendar,
        role: s.role,
        canEditEvents: typeof s.canEditEvents === "boolean" ? s.canEditEvents : notViewer,
        canAddEvents: mayAddEvents(s),
        canCreatePolls: typeof s.canCreatePolls === "boolean" ? s.canCreatePolls : notViewer,
        shown: !hidden.includes(s.workspaceId),
      };
    });
}

export function mayChangeEvents(space: Workspace | null | undefined): boolean {
  return !!space && space.role !== "VIEWER" && space.canEditEvents !== false;
}

export const READER_TEXT = "Você só pode ler este espaço: quem administra deu a você o papel de Leitor.";
export const NO_ADD_TEXT = "Neste espaço, só quem administra adiciona eventos.";
export const NO_CHANGE_TEXT = "Neste espaço, só quem administra muda e apaga eventos.";

function startKey(o: AreaOccurrence): string {
  return o.isAllDay ? `${o.startDate}T00:00:00Z` : (o.startUtc as string);
}

function byStart(a: AreaOccurrence, b: AreaOccurrence): number {
  const ka = startKey(a);
  const kb = startKey(b);
  if (ka !== kb) return ka < kb ? -1 : 1;
  return a.event.id < b.event.id ? -1 : a.event.id > b.event.id ? 1 : 0;
}

const VIEWS: { id: CalendarView; label: string }[] = [
  { id: "month", label: "Mês" },
  { id: "week", label: "Semana" },
  { id: "list", label: "Lista" },
];

interface Notice {
  text: string;
  undo?: () => Promise<unknown>;
}

interface PendingMove {
  occurrence: AreaOccurrence;
  timing: EventTimingDto;
}

function sameFields(a: object | null | undefined, b: object | null | undefined): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => (a as Record<string, unknown>)[k] === (b as Record<string, unknown>)[k]);
}

function sameSpaces(a: readonly EditorSpace[] | undefined, b: readonly EditorSpace[] | undefined): boolean {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  return a.every((s, i) => s.workspaceId === b[i].workspaceId && s.name === b[i].name && s.color === b[i].color && sameFields(s.calendar, b[i].calendar));
}

function sameEditorProps(a: EventEditorProps, b: EventEditorProps): boolean {
  return (
    a.target === b.target &&
    a.workspaceId === b.workspaceId &&
    a.spaceName === b.spaceName &&
    a.viewerZone === b.viewerZone &&
    a.holidays === b.holidays &&
    a.readOnlyReason === b.readOnlyReason &&
    a.onClose === b.onClose &&
    a.renderSessionRecord === b.renderSessionRecord &&
    sameFields(a.calendar, b.calendar) &&
    sameSpaces(a.spaces, b.spaces)
  );
}

// The open editor is drawn again only when what it is given changes. On a
// signed-in page the area reads its events, polls and sources again every
// few moments (the sync's rounds, the account's reminders); a redraw of a
// field between a value written into it and that value's input event puts
// the drawn value back, and the event then finds nothing changed: the value
// was lost without a trace.
const OpenEventEditor = memo(EventEditor, sameEditorProps);

function useLatch(active: boolean, delay: number): boolean {
  const [on, setOn] = useState(false);
  useEffect(() => {
    if (!active) {
      setOn(false);
      return;
    }
    const timer = setTimeout(() => setOn(true), delay);
    return () => clearTimeout(timer);
  }, [active, delay]);
  return on;
}

export function CalendarArea() {
  const { imports, play, shareRequests: ShareRequestsBanner } = calendarParts();
  const { CalendarExportButton, CalendarImportButton, ImportedHolidaysBanner } = imports;
  const {
    PollsButton,
    PollsDialog,
    ReportButton,
    SessionRecordSection,
    SessionReportDialog,
    mayManagePolls,
    pollEventTarget,
    pollMarksByDay,
    pollSpacesOf,
    pollsButtonState,
    usePolls,
    useSessionFeatures,
  } = play;
  const activeSpaceId = useAppStore((s) => s.activeWorkspaceId);
  const workspaces = useAppStore((s) => s.workspaces);
  const space = workspaces.find((w) => w.id === activeSpaceId) ?? null;
  const spaceName = space?.name ?? "";
  const spacesKey = workspaces.map((w) => `${w.id}\u0000${w.name}`).join("\u0001");

  const [prefsEvent, setPrefsEvent] = useState(0);
  const [holidaysEvent, setHolidaysEvent] = useState(0);
  const [reload, setReload] = useState(0);
  const [prefs, setPrefs] = useState<CalendarPreferencesDto | null>(null);
  const [hidden, setHidden] = useState<string[]>([]);
  const [zone, setZone] = useState(deviceTimeZone);
  const [today, setToday] = useState(() => todayIn(zone));
  const [view, setView] = useState<CalendarView>(calendarView);
  const [weekStart, setWeekStartValue] = useState(readWeekStart);
  const [anchor, setAnchor] = useState(today);
  const [calendar, setCalendar] = useState<CalendarDto | null>(null);
  const [occurrences, setOccurrences] = useState<AreaOccurrence[]>([]);
  const [loading, setLoading] = useState(false);
  const [holidays, setHolidays] = useState(() => HolidayCalendar.computedOnly());
  const [spaceCalendars, setSpaceCalendars] = useState<SpaceCalendarDto[]>([]);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [actionError, setActionError] = useState<string | null>(null);
  const [pendingMove, setPendingMove] = useState<PendingMove | null>(null);
  const [editorTarget, setEditorTarget] = useState<EditorTarget<AreaOccurrence> | null>(null);
  const [loadedKey, setLoadedKey] = useState("");
  const [moving, setMoving] = useState(false);
  const [sourcesKey, setSourcesKey] = useState("");
  const showLoading = useLatch(loading, LOADING_BADGE_MS);
  const currentSpace = useRef(activeSpaceId);
  currentSpace.current = activeSpaceId;

  const raiseReload = useCallback(() => {
    setReload((n) => n + 1);
    sendAppEvent(AppEvents.remindersChanged);
  }, []);

  useAppEvent(AppEvents.calendarPrefsChanged, () => setPrefsEvent((n) => n + 1));
  useAppEvent(AppEvents.calendarEventsChanged, raiseReload);
  useAppEvent(AppEvents.holidaysChanged, () => setHolidaysEvent((n) => n + 1));
  useAppEvent(AppEvents.weekStartChanged, () => setWeekStartValue(readWeekStart()));

  useEffect(() => {
    setToday(todayIn(zone));
    const timer = setInterval(() => setToday(todayIn(zone)), TODAY_REFRESH_MS);
    return () => clearInterval(timer);
  }, [zone]);

  // Preferences: the hidden spaces and the zone the calendar is shown in.
  useEffect(() => {
    let live = true;
    getCalendarPreferences().then(
      (p) => {
        if (!live) return;
        setPrefs(p);
        setHidden(Array.isArray(p?.hiddenSpaceIds) ? p.hiddenSpaceIds : []);
        setZone(effectiveTimeZone(p));
      },
      (error) => live && console.warn("Preferência de fuso indisponível:", errorMessageOr(error, "falha desconhecida")),
    );
    return () => {
      live = false;
    };
  }, [prefsEvent]);

  // The active space's calendar. Read again for the same space (a new zone,
  // changed preferences), the one shown stays until the answer: the event
  // editor is drawn only with a calendar, and one that went away for a
  // moment would come back empty, dropping what was being typed.
  const calendarSpace = useRef<string | null>(null);
  useEffect(() => {
    if (calendarSpace.current !== activeSpaceId) {
      calendarSpace.current = null;
      setCalendar(null);
      setOccurrences([]);
    }
    if (!activeSpaceId) return;
    let live = true;
    getSpaceCalendar(activeSpaceId, zone).then(
      (c) => {
        if (!live) return;
        calendarSpace.current = activeSpaceId;
        setCalendar(c);
      },
      (error) => {
        if (!live) return;
        console.error("Erro ao abrir o calendário:", error);
        setLoadError(errorMessageOr(error, "Não foi possível abrir o calendário deste espaço."));
      },
    );
    return () => {
      live = false;
    };
  }, [activeSpaceId, zone, prefsEvent]);

  // Where imported events come from; a missing list names none.
  useEffect(() => {
    let live = true;
    loadSubscriptions().then(
      (list) => live && setSourcesKey(list.map((s) => `${s.importId}\u0000${s.name}\u0000${s.shareOwner ?? ""}`).join("\u0001")),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [reload]);

  useEffect(() => {
    if (!calendar) return;
    let live = true;
    listSpaceCalendars().then(
      (list) => live && setSpaceCalendars(Array.isArray(list) ? list : []),
      (error) => {
        if (!live) return;
        console.warn("Calendários dos outros espaços indisponíveis:", errorMessageOr(error, "falha desconhecida"));
        setSpaceCalendars([]);
      },
    );
    return () => {
      live = false;
    };
  }, [activeSpaceId, calendar, spacesKey, reload]);

  const mainMode = spaceCalendars.some((s) => s.isPersonal && s.workspaceId === activeSpaceId);
  const others = useMemo(() => (mainMode ? otherSpaces(spaceCalendars, hidden) : []), [mainMode, spaceCalendars, hidden]);
  const othersKey = others.map((o) => `${o.workspaceId}:${o.calendar?.id}:${o.calendar?.syncRevision}:${o.shown}`).join("|");

  // The polls of the active space and, in the main calendar, of the other spaces shown.
  const mayManage = mayManagePolls(space);
  const pollSpaces = useMemo(
    () => pollSpacesOf(activeSpaceId ? { workspaceId: activeSpaceId, name: spaceName, mayManagePolls: mayManage } : null, others, mainMode),
    [activeSpaceId, spaceName, mayManage, others, mainMode],
  );
  const { polls, refresh: refreshPolls } = usePolls(pollSpaces, reload, calendar !== null);
  const pollMarks = useMemo(() => pollMarksByDay(polls), [polls]);
  const sessionFeatures = useSessionFeatures(activeSpaceId, calendar, reload);
  const [pollsOpen, setPollsOpen] = useState<{ pollId: string | null } | null>(null);
  const [reportOpen, setReportOpen] = useState(false);
  const openPolls = useCallback((pollId: string | null) => setPollsOpen({ pollId }), []);

  const { from, to } = useMemo(() => visibleRange(view, anchor, weekStart), [view, anchor, weekStart]);
  const days = useMemo(() => datesBetween(from, to), [from, to]);

  const yearsKey = useMemo(() => {
    const years: number[] = [];
    for (let y = Number(from.slice(0, 4)); y <= Number(to.slice(0, 4)) + 1; y++) years.push(y);
    return years.join(",");
  }, [from, to]);
  useEffect(() => {
    let live = true;
    loadHolidayCalendar(yearsKey.split(",").map(Number)).then(
      (h) => live && setHolidays(h),
      (error) => live && console.warn("Feriados guardados indisponíveis:", errorMessageOr(error, "falha desconhecida")),
    );
    return () => {
      live = false;
    };
  }, [yearsKey, holidaysEvent]);

  // The occurrences of the range: the active calendar's and the shown other spaces'.
  useEffect(() => {
    if (!calendar || !activeSpaceId) {
      setLoading(false);
      return;
    }
    let live = true;
    setLoading(true);
    const options = { viewerTimeZone: zone, holidays };
    const mine = loadOccurrences(activeSpaceId, calendar, from, to, options);
    const theirs = others
      .filter((o) => o.shown && o.calendar)
      .map((other) =>
        loadOccurrences(other.workspaceId, other.calendar, from, to, options).then(
          (list) => {
            const ref: OtherSpaceRef = { workspaceId: other.workspaceId, name: other.name, color: other.color, calendar: other.calendar };
            for (const o of list as AreaOccurrence[]) o.space = ref;
            return list as AreaOccurrence[];
          },
          (error) => {
            console.warn(`Eventos de "${other.name}" indisponíveis:`, errorMessageOr(error, "falha desconhecida"));
            return [] as AreaOccurrence[];
          },
        ),
      );
    Promise.all([mine, Promise.all(theirs)])
      .then(
        ([own, rest]) => {
          if (!live) return;
          setOccurrences([...(own as AreaOccurrence[]), ...rest.flat()].sort(byStart));
          setLoadedKey(`${activeSpaceId}|${from}|${to}`);
          setLoadError(null);
        },
        (error) => {
          if (!live) return;
          console.error("Erro ao carregar eventos:", error);
          setLoadError(errorMessageOr(error, "Não foi possível carregar os eventos."));
        },
      )
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
    // `others` is read through othersKey, which names everything of it the load uses.
  }, [activeSpaceId, calendar, from, to, zone, holidays, reload, othersKey]);

  const dayItems = useMemo(() => layoutDays(occurrences, days, zone), [occurrences, days, zone]);

  // --- navigation -------------------------------------------------------------

  const step = (direction: 1 | -1) => setAnchor((a) => stepAnchor(view, a, direction, today));
  const chooseView = (next: CalendarView) => {
    setView(next);
    setCalendarView(next);
  };
  const wheel = useRef<WheelSum>({ sum: 0, last: -Infinity });
  const onWheel = (e: WheelEvent) => {
    const months = wheelMonths(wheel.current, e, e.timeStamp || performance.now());
    if (months === 0) return;
    setAnchor((a) => {
      let next = a;
      for (let i = 0; i < Math.abs(months); i++) next = stepAnchor("month", next, months > 0 ? 1 : -1, today);
      return next;
    });
  };

  const title =
    view === "month" ? monthTitle(anchor) : view === "week" ? weekTitle(weekOf(anchor, weekStart)) : `A partir de ${longDate(anchor)}`;
  const [previous, next] = arrowLabels[view];

  // --- moving -------------------------------------------------------------------

  const mayChange = mayChangeEvents(space);
  // A drop while a move runs is ignored here rather than the drag withdrawn from the views:
  // withdrawing it would redraw every entry at the start and at the end of each move.
  const offered = calendar !== null && mayChange;
  const movingNow = useRef(false);

  const runMove = async (occurrence: AreaOccurrence, timing: EventTimingDto, scope: EditScope) => {
    movingNow.current = true;
    setMoving(true);
    setActionError(null);
    try {
      const outcome = await moveOccurrence(occurrence.space?.workspaceId ?? (activeSpaceId as string), occurrence, timing, scope, zone);
      setNotice({ text: outcome.notice, undo: outcome.undo });
    } catch (error) {
      console.error("Erro ao mover o evento:", error);
      setActionError(errorMessageOr(error, "Não foi possível mover o evento."));
    } finally {
      movingNow.current = false;
      setPendingMove(null);
      setMoving(false);
      raiseReload();
    }
  };

  const onOccurrenceMove = (occurrence: AreaOccurrence, shift: OccurrenceMove) => {
    if (movingNow.current) return;
    let timing: EventTimingDto | null;
    try {
      timing = moveOccurrenceTiming(occurrence, shift, zone);
    } catch (error) {
      setActionError(errorMessageOr(error, "Não foi possível mover o evento para esse horário."));
      return;
    }
    if (!timing) return;
    if (!occurrence.event.rrule) void runMove(occurrence, timing, "all");
    else setPendingMove({ occurrence, timing });
  };

  const undo = async () => {
    const action = notice?.undo;
    if (!action) return;
    setNotice((n) => (n ? { text: n.text } : n));
    setActionError(null);
    try {
      await action();
      setNotice({ text: "Mudança desfeita." });
    } catch (error) {
      setNotice(null);
      setActionError(errorMessageOr(error, "Não foi possível desfazer."));
    } finally {
      raiseReload();
    }
  };

  // --- other spaces and the calendar's colour ------------------------------------

  const toggleSpace = async (id: string) => {
    const nextHidden = hidden.includes(id) ? hidden.filter((h) => h !== id) : [...hidden, id];
    setHidden(nextHidden);
    setActionError(null);
    try {
      const saved = await setCalendarPreferences({ timezoneId: prefs?.timezoneId ?? null, hiddenSpaceIds: nextHidden });
      setPrefs(saved);
      if (Array.isArray(saved?.hiddenSpaceIds)) setHidden(saved.hiddenSpaceIds);
    } catch (error) {
      setActionError(errorMessageOr(error, "Não foi possível guardar a escolha dos espaços."));
    }
  };

  const chooseColor = async (value: string) => {
    if (!calendar || !activeSpaceId) return;
    const spaceId = activeSpaceId;
    setActionError(null);
    try {
      const changed = await updateCalendar(spaceId, calendar.id, { expectedSyncRevision: calendar.syncRevision as number, color: value || null });
      if (currentSpace.current === spaceId) setCalendar(changed);
    } catch (error) {
      setActionError(errorMessageOr(error, "Não foi possível trocar a cor do calendário."));
    }
  };

  // The views redraw only when what they show changes, not on every change of the area.
  const latestMove = useRef(onOccurrenceMove);
  latestMove.current = onOccurrenceMove;
  const move = useCallback((o: AreaOccurrence, shift: OccurrenceMove) => latestMove.current(o, shift), []);
  // --- the event editor ------------------------------------------------------------

  const mayAdd = mayAddEvents(space);
  const addHint = space?.role === "VIEWER" ? READER_TEXT : NO_ADD_TEXT;
  const latestOpen = useRef({ mayAdd, calendar });
  latestOpen.current = { mayAdd, calendar };
  const onDayClick = useCallback((day: string) => {
    if (latestOpen.current.mayAdd && latestOpen.current.calendar) setEditorTarget({ kind: "create", date: day });
  }, []);
  const onOccurrenceClick = useCallback((occurrence: AreaOccurrence) => setEditorTarget({ kind: "edit", occurrence }), []);
  const newEvent = () => {
    if (!calendar || !mayAdd) return;
    setEditorTarget({ kind: "create", date: anchor >= from && anchor <= to ? anchor : today });
  };
  useAppEvent(AppEvents.createEvent, newEvent);

  // A focus asked for elsewhere (a note, the search, a reminder): go to the day, open the date once it is loaded.
  const focus = useAppStore((s) => s.pendingCalendarFocus);
  useEffect(() => {
    if (focus?.date) setAnchor(focus.date);
  }, [focus]);
  useEffect(() => {
    if (!focus) return;
    if (!focus.date) {
      useAppStore.getState().setPendingCalendarFocus(null);
      return;
    }
    if (loading || loadedKey !== `${activeSpaceId}|${from}|${to}` || focus.date < from || focus.date > to) return;
    const found = occurrences.find(
      (o) => o.event.id === focus.eventId && (o.isAllDay ? o.startDate : datePart(instantToLocal(o.startUtc as string, zone))) === focus.date,
    );
    useAppStore.getState().setPendingCalendarFocus(null);
    if (found) setEditorTarget({ kind: "edit", occurrence: found });
  }, [focus, loading, loadedKey, activeSpaceId, from, to, occurrences, zone]);

  // One function for the editor's whole life, so that the area's redraws do not reach it.
  const closeEditor = useCallback(
    (outcome: EditorOutcome) => {
      setEditorTarget(null);
      if (!outcome.saved) return;
      setNotice(outcome.notice ? { text: outcome.notice } : null);
      raiseReload();
    },
    [raiseReload],
  );

  const editorProps = (target: EditorTarget<AreaOccurrence>) => {
    const occurrence = target.kind === "edit" ? target.occurrence : null;
    const other = occurrence?.space ? others.find((o) => o.workspaceId === occurrence.space?.workspaceId) : undefined;
    const workspaceId = occurrence?.space?.workspaceId ?? (activeSpaceId as string);
    const editorCalendar = (other?.calendar as CalendarDto | undefined) ?? (occurrence?.space ? ({ ...calendar, ...occurrence.space.calendar } as CalendarDto) : (calendar as CalendarDto));
    let readOnlyReason: string | null = null;
    if (occurrence) {
      const allowed = occurrence.space ? (other?.canEditEvents ?? false) : mayChange;
      const reader = occurrence.space ? other?.role === "VIEWER" : space?.role === "VIEWER";
      if (!allowed) readOnlyReason = reader ? READER_TEXT : NO_CHANGE_TEXT;
    }
    const spaces: EditorSpace[] | undefined =
      !occurrence && mainMode && calendar
        ? [
            { workspaceId: activeSpaceId as string, name: spaceName, calendar, color: normalizeColor(calendar.color) },
            ...others.filter((o) => o.canAddEvents).map((o) => ({ workspaceId: o.workspaceId, name: o.name, calendar: o.calendar as CalendarDto, color: o.color })),
          ]
        : undefined;
    return {
      workspaceId,
      calendar: editorCalendar,
      spaceName: occurrence?.space?.name ?? spaceName,
      spaces,
      viewerZone: zone,
      holidays,
      target,
      readOnlyReason,
    };
  };
  const sessionRecord = useCallback(
    (slot: SessionRecordSlotProps) => (
      <SessionRecordSection spaceId={slot.workspaceId} event={slot.event} occurrence={slot.occurrence} onEventChange={slot.onEventChange} />
    ),
    [SessionRecordSection],
  );
  const editorKey = (target: EditorTarget<AreaOccurrence>) =>
    target.kind === "create" ? `new:${target.date}` : `${target.occurrence.event.id}:${target.occurrence.occurrenceId}`;

  const weeks = useMemo(() => monthGrid(anchor, weekStart), [anchor, weekStart]);
  const viewProps = {
    dayItems,
    today,
    holidays,
    pollMarks,
    onDayClick,
    onOccurrenceClick,
    onPollClick: openPolls,
    onOccurrenceMove: offered ? move : undefined,
    sourcesKey,
  };
  const calendarColor = normalizeColor(calendar?.color);
  const errorText = actionError ?? loadError;
  // Imported holiday calendars are looked for where the user could take them out.
  const holidaySpaces = useMemo<HolidayImportSpace[]>(() => {
    const list: HolidayImportSpace[] = [];
    if (activeSpaceId && calendar && mayChange) list.push({ workspaceId: activeSpaceId, calendarId: calendar.id });
    for (const o of others) if (o.shown && o.canEditEvents && o.calendar?.id) list.push({ workspaceId: o.workspaceId, calendarId: o.calendar.id });
    return list;
  }, [activeSpaceId, calendar, mayChange, others]);
  const showNotice = useCallback((text: string) => setNotice({ text }), []);

  return (
    <section className="calendar-area" aria-label="Calendário">
      <header className="cal-header">
        <div className="cal-nav">
          <button type="button" className="icon-button" aria-label={previous} title={previous} onClick={() => step(-1)}>
            <ChevronLeft aria-hidden />
          </button>
          <button type="button" className="icon-button" aria-label={next} title={next} onClick={() => step(1)}>
            <ChevronRight aria-hidden />
          </button>
          <button type="button" className="btn btn-secondary btn-small" onClick={() => setAnchor(today)}>
            Hoje
          </button>
          <h1 className="cal-heading">{title}</h1>
          {showLoading ? <span className="badge">Carregando…</span> : null}
        </div>
        <div className="cal-tools">
          <span className="cal-zone" title="Fuso em que o calendário aparece (Configurações → Calendário)">
            {zoneLabel(zone)} · {offsetLabel(zone)}
          </span>
          <div className="segmented cal-views" role="group" aria-label="Visão">
            {VIEWS.map((v) => (
              <button key={v.id} type="button" aria-pressed={view === v.id} onClick={() => chooseView(v.id)}>
                {v.label}
              </button>
            ))}
          </div>
          {calendar && mayChange ? (
            <Popover.Root>
              <Popover.Trigger asChild>
                <button
                  type="button"
                  className="btn btn-secondary btn-small cal-color-button"
                  title={`Cor do calendário de ${spaceName}: os eventos sem cor própria ficam nela, aqui e no calendário principal`}
                >
                  <span className={`cal-swatch${calendarColor ? "" : " is-accent"}`} style={calendarColor ? { backgroundColor: calendarColor } : undefined} aria-hidden />
                  Cor
                </button>
              </Popover.Trigger>
              <Popover.Portal>
                <Popover.Content side="bottom" align="end" sideOffset={6} className="popover cal-color-panel">
                  <h3>Cor do calendário</h3>
                  <p>
                    Cor do calendário de {spaceName}. Os eventos sem cor própria ficam nela, aqui e no calendário principal. Quem recebe o
                    calendário compartilhado escolhe a cor só para si.
                  </p>
                  <ColorPicker value={calendarColor ?? ""} onChange={(c) => void chooseColor(c)} label="Cor do calendário" noneLabel="Cor da aparência" />
                </Popover.Content>
              </Popover.Portal>
            </Popover.Root>
          ) : null}
          <CalendarImportButton workspaceId={activeSpaceId} workspaceName={spaceName} calendar={calendar} onChanged={raiseReload} />
          <CalendarExportButton workspaceId={activeSpaceId} spaceName={spaceName} calendar={calendar} onNotice={showNotice} onError={setActionError} />
          <PollsButton state={pollsButtonState(polls, pollSpaces, calendar !== null)} onOpen={() => openPolls(null)} />
          <ReportButton shown={sessionFeatures.report} onOpen={() => setReportOpen(true)} />
          <button
            type="button"
            className="btn btn-small cal-new-event"
            disabled={!calendar || !mayAdd}
            title={space && !mayAdd ? addHint : undefined}
            onClick={newEvent}
          >
            Novo evento
          </button>
        </div>
      </header>

      {others.length > 0 ? (
        <div className="cal-strip">
          <span className="cal-strip-label" title="Troque o espaço principal em Configurações → Calendário">
            Calendário principal · Também aparecem aqui:
          </span>
          {others.map((o) => (
            <button
              key={o.workspaceId}
              type="button"
              className={`cal-strip-space${o.shown ? "" : " is-hidden"}`}
              aria-pressed={o.shown}
              title={o.shown ? `Tirar ${o.name} deste calendário` : `Mostrar ${o.name} neste calendário`}
              onClick={() => void toggleSpace(o.workspaceId)}
            >
              <span className="cal-strip-dot" style={o.shown ? { backgroundColor: o.color ?? undefined, borderColor: o.color ?? undefined } : { borderColor: o.color ?? undefined }} aria-hidden />
              <span className="cal-strip-name">{o.name}</span>
            </button>
          ))}
        </div>
      ) : null}

      <ImportedHolidaysBanner spaces={holidaySpaces} reloadKey={reload} onNotice={showNotice} />
      <ShareRequestsBanner />

      {notice ? (
        <div className="cal-notice" role="status">
          <span>{notice.text}</span>
          {notice.undo ? (
            <button type="button" className="btn btn-small" onClick={() => void undo()}>
              Desfazer
            </button>
          ) : null}
          <button type="button" className="btn btn-secondary btn-small" onClick={() => setNotice(null)}>
            Fechar
          </button>
        </div>
      ) : null}
      {errorText ? (
        <div className="cal-error alert-line" role="alert">
          {errorText}
        </div>
      ) : null}

      <div className="cal-view" onWheel={view === "month" ? onWheel : undefined}>
        {view === "month" ? (
          <MonthView {...viewProps} weeks={weeks} month={anchor} weekStart={weekStart} />
        ) : view === "week" ? (
          <WeekView {...viewProps} days={days} />
        ) : (
          <ListView {...viewProps} days={days} />
        )}
      </div>

      {pendingMove ? (
        <MoveScopeDialog
          title={occurrenceTitle(pendingMove.occurrence)}
          choices={editScopeChoices(pendingMove.occurrence, pendingMove.timing)}
          busy={moving}
          onChoose={(scope) => void runMove(pendingMove.occurrence, pendingMove.timing, scope)}
          onCancel={() => setPendingMove(null)}
        />
      ) : null}
      {pollsOpen && activeSpaceId ? (
        <PollsDialog
          spaces={pollSpaces}
          polls={polls}
          today={today}
          initialPollId={pollsOpen.pollId}
          onClose={() => setPollsOpen(null)}
          onChanged={refreshPolls}
          onCreateEvent={(request) => {
            setPollsOpen(null);
            setEditorTarget(pollEventTarget(request, activeSpaceId, others));
          }}
        />
      ) : null}
      {reportOpen && activeSpaceId ? (
        <SessionReportDialog spaceId={activeSpaceId} spaceName={spaceName} anchor={anchor} onClose={() => setReportOpen(false)} />
      ) : null}
      {editorTarget && calendar ? (
        <OpenEventEditor key={editorKey(editorTarget)} {...editorProps(editorTarget)} onClose={closeEditor} renderSessionRecord={sessionRecord} />
      ) : null}
    </section>
  );
}
