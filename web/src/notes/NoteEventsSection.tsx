// The events linked to the open note, each with its next date; a click opens
// that date in the calendar. Inside the desktop shell only.
import { useEffect, useState } from "react";
import { errorMessageOr } from "../bridge/errors";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { isShellPresent } from "../bridge/shell";
import { getCalendarPreferences, listNoteEvents, relationLabels, type RelationType } from "../calendar/adapter";
import { nextOccurrenceLabel, type NextOccurrenceLabel } from "../calendar/views/labels";
import { effectiveTimeZone, todayIn } from "../calendar/dates/time";
import type { CalendarPreferencesDto } from "../calendar/types";
import { useAppStore } from "../store/appStore";

type State = { phase: "reading" } | { phase: "failed"; message: string } | { phase: "read"; rows: NextOccurrenceLabel[] };

export function NoteEventsSection({ workspaceId, noteId }: { workspaceId: string; noteId: string }) {
  const [state, setState] = useState<State>({ phase: "reading" });
  const inShell = isShellPresent();

  useEffect(() => {
    if (!inShell) return;
    let live = true;
    setState({ phase: "reading" });
    Promise.all([listNoteEvents(workspaceId, noteId), getCalendarPreferences().catch((): CalendarPreferencesDto | null => null)]).then(
      ([links, prefs]) => {
        if (!live) return;
        const zone = effectiveTimeZone(prefs);
        const now = Date.now();
        const today = todayIn(zone, now);
        const rows = (Array.isArray(links) ? links : []).map((link) => nextOccurrenceLabel(link, today, zone, now));
        setState({ phase: "read", rows });
      },
      (error) => live && setState({ phase: "failed", message: errorMessageOr(error, "Não foi possível ler os eventos ligados.") }),
    );
    return () => {
      live = false;
    };
  }, [inShell, workspaceId, noteId]);

  if (!inShell) return null;
  const open = (row: NextOccurrenceLabel) => {
    sendAppEvent(AppEvents.flushSave);
    const store = useAppStore.getState();
    store.setPendingCalendarFocus({ eventId: row.link.event.id, date: row.date });
    store.setActiveArea("calendar");
  };

  return (
    <section className="inspector-events" aria-label="Eventos">
      <h3>Eventos</h3>
      {state.phase === "reading" ? null : state.phase === "failed" ? (
        <p role="alert">{state.message}</p>
      ) : state.rows.length === 0 ? (
        <p>Nenhum evento ligado a esta nota. Ligue pelo evento, no Calendário.</p>
      ) : (
        <ul aria-label="Eventos ligados">
          {state.rows.map((row) => (
            <li key={`${row.link.event.id}:${row.link.relationType}`}>
              <button type="button" className="inspector-event" onClick={() => open(row)}>
                <span className="inspector-event-title">{row.link.event.title}</span>
                <span className="inspector-event-when">
                  {relationLabels[row.link.relationType as RelationType] ?? row.link.relationType} · {row.label}
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
