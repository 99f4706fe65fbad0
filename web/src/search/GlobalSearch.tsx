// One dialog that searches the open space for notes, events and holidays
// (Ctrl+K or the rail's button) and jumps to the one chosen.
import { useEffect, useRef, useState } from "react";
import { CalendarDays, FileText, List, Search, Tag, X } from "lucide-react";
import { AppEvents, sendAppEvent } from "../bridge/events";
import type { HolidayDto } from "../calendar/types";
import { useDataAdapter } from "../data/DataProvider";
import type { SearchResult } from "../model/types";
import { useAppStore } from "../store/appStore";
import { holidayLine, searchCalendar, type EventResult } from "./calendarSearch";
import "./search.css";
import { useFocusTrap } from "../lib/useFocusTrap";

export const SEARCH_DEBOUNCE_MS = 250;
const FOCUS_DELAY_MS = 50;
const NOTE_LIMIT = 20;

interface Results {
  notes: SearchResult[];
  events: EventResult[];
  holidays: HolidayDto[];
  /** The trimmed query these results answer. */
  query: string;
}

const NONE: Results = { notes: [], events: [], holidays: [], query: "" };

function NoteIcon({ matchType }: { matchType: string }) {
  if (matchType === "tag") return <Tag aria-hidden className="search-icon" />;
  if (matchType === "property") return <List aria-hidden className="search-icon is-property" />;
  return <FileText aria-hidden className="search-icon" />;
}

export function GlobalSearch() {
  const adapter = useDataAdapter();
  const open = useAppStore((s) => s.isSearchModalOpen);
  const workspaceId = useAppStore((s) => s.activeWorkspaceId);
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<Results>(NONE);
  const [searching, setSearching] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const panel = useRef<HTMLElement>(null);
  // Only the newest search may replace the lists.
  const round = useRef(0);

  useEffect(() => {
    if (!open) return;
    setQuery("");
    setResults(NONE);
    setSearching(false);
    const timer = window.setTimeout(() => field.current?.focus(), FOCUS_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [open]);

  useEffect(() => {
    const trimmed = query.trim();
    const mine = ++round.current;
    if (!open || trimmed === "" || !workspaceId) {
      setResults(NONE);
      setSearching(false);
      return;
    }
    const timer = window.setTimeout(() => {
      setSearching(true);
      Promise.all([adapter.search(workspaceId, trimmed, NOTE_LIMIT), searchCalendar(workspaceId, trimmed)]).then(
        ([notes, calendar]) => {
          if (round.current !== mine) return;
          setResults({ notes: Array.isArray(notes?.results) ? notes.results : [], ...calendar, query: trimmed });
          setSearching(false);
        },
        (error: unknown) => {
          console.error("Erro na busca global:", error);
          if (round.current === mine) setSearching(false);
        },
      );
    }, SEARCH_DEBOUNCE_MS);
    return () => window.clearTimeout(timer);
  }, [open, query, workspaceId, adapter]);

  useFocusTrap(panel, open, () => useAppStore.getState().setSearchModalOpen(false));

  if (!open) return null;

  const close = () => useAppStore.getState().setSearchModalOpen(false);
  const openNote = (noteId: string) => {
    sendAppEvent(AppEvents.flushSave);
    const store = useAppStore.getState();
    store.setActiveArea("notes");
    store.setActiveNoteId(noteId);
    close();
  };
  const openDay = (eventId: string, date: string) => {
    sendAppEvent(AppEvents.flushSave);
    const store = useAppStore.getState();
    store.setPendingCalendarFocus({ eventId, date });
    store.setActiveArea("calendar");
    close();
  };

  const trimmed = query.trim();
  const empty = results.notes.length === 0 && results.events.length === 0 && results.holidays.length === 0;
  // "Nothing found" only once the typed query has been answered, not while it waits.
  const nothing = !searching && trimmed !== "" && empty && results.query === trimmed;

  return (
    <div className="modal-cover search-cover" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <section ref={panel} className="search-panel" role="dialog" aria-modal="true" aria-label="Pesquisa Global">
        <div className="search-field">
          <Search aria-hidden className="search-field-icon" />
          <input
            ref={field}
            type="text"
            value={query}
            aria-label="Pesquisar"
            placeholder="Pesquisar notas, #tags, propriedades, eventos e feriados..."
            onChange={(e) => setQuery(e.target.value)}
          />
          {query !== "" ? (
            <button type="button" className="icon-button" aria-label="Limpar a pesquisa" onClick={() => (setQuery(""), field.current?.focus())}>
              <X aria-hidden />
            </button>
          ) : null}
          <kbd className="search-key">ESC</kbd>
        </div>
        <div className="search-results">
          {searching ? <p className="search-status">Pesquisando...</p> : null}
          {nothing ? <p className="search-status">Nada encontrado para "{query}".</p> : null}
          {results.notes.length > 0 ? (
            <ul className="search-list" aria-label="Notas">
              {results.notes.map((note) => (
                <li key={note.noteId}>
                  <button type="button" className="search-item" onClick={() => openNote(note.noteId)}>
                    <NoteIcon matchType={note.matchType} />
                    <span className="search-text">
                      <span className="search-line">
                        <span className="search-title" title={note.title}>{note.title}</span>
                        {note.notebookName ? <span className="search-badge" title={note.notebookName}>{note.notebookName}</span> : null}
                      </span>
                      {note.snippet ? <span className="search-sub">{note.snippet}</span> : null}
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          ) : null}
          {results.events.length > 0 ? (
            <div className="search-group">
              <h3>Eventos</h3>
              <ul className="search-list" aria-label="Eventos">
                {results.events.map((event) => (
                  <li key={event.id}>
                    <button type="button" className="search-item" onClick={() => openDay(event.id, event.date)}>
                      <CalendarDays aria-hidden className="search-icon" style={event.color ? { color: event.color } : undefined} />
                      <span className="search-text">
                        <span className="search-title" title={event.title}>{event.title}</span>
                        <span className="search-sub">{event.label}</span>
                      </span>
                    </button>
                  </li>
                ))}
              </ul>
            </div>
          ) : null}
          {results.holidays.length > 0 ? (
            <div className="search-group">
              <h3>Feriados</h3>
              <ul className="search-list" aria-label="Feriados">
                {results.holidays.map((holiday) => (
                  <li key={`${holiday.date} ${holiday.ruleId} ${holiday.region}`}>
                    <button type="button" className="search-item" onClick={() => openDay("", holiday.date)}>
                      <CalendarDays aria-hidden className="search-icon is-holiday" />
                      <span className="search-text">
                        <span className="search-title" title={holiday.name}>{holiday.name}</span>
                        <span className="search-sub">{holidayLine(holiday)}</span>
                      </span>
                    </button>
                  </li>
                ))}
              </ul>
            </div>
          ) : null}
        </div>
      </section>
    </div>
  );
}
