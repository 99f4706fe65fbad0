// The coming days as a list: each day with something on it, its holiday and
// poll marks, and its entries with their times. Nothing is dragged here.
import { memo } from "react";
import { occurrenceTitle } from "./grid";
import { longDate, shortDate } from "./labels";
import { PollMarks, SessionMark, type CalendarViewProps } from "./viewParts";
import { accessibleName, holidayLabel, hoverText, isStruck, itemColor, listTime, occurrenceNote } from "./viewText";

export interface ListViewProps extends CalendarViewProps {
  days: readonly string[];
}

const MAX_POLL_MARKS = 4;

export const ListView = memo(function ListView({ days, dayItems, today, holidays, pollMarks, onDayClick, onOccurrenceClick, onPollClick }: ListViewProps) {
  const shown = days.filter(
    (day) => (dayItems.get(day)?.length ?? 0) > 0 || holidays.entriesOn(day).length > 0 || (pollMarks.get(day)?.length ?? 0) > 0,
  );
  return (
    <section className="cal-list" aria-label="Lista de eventos">
      {shown.length === 0 ? <p className="cal-list-empty">Nenhum evento nos próximos dias.</p> : null}
      {shown.map((day) => {
        const label = holidayLabel(holidays, day);
        return (
          <div key={day} className="cal-list-day">
            <div className="cal-list-dayhead">
              <button
                type="button"
                className={day === today ? "cal-list-date is-today" : "cal-list-date"}
                aria-label={`Novo evento em ${longDate(day)}`}
                onClick={() => onDayClick(day)}
              >
                {longDate(day)}
              </button>
              {label ? <span className="cal-holiday">{label}</span> : null}
              <PollMarks marks={pollMarks.get(day)} max={MAX_POLL_MARKS} onClick={onPollClick} />
            </div>
            {(dayItems.get(day) ?? []).map((item) => {
              const o = item.occurrence;
              const color = itemColor(o);
              const location = o.location || o.event.location;
              const note = occurrenceNote(o);
              return (
                <button
                  key={`${o.event.id} ${o.occurrenceId}`}
                  type="button"
                  className={`cal-list-item${isStruck(o) ? " is-struck" : ""}`}
                  style={color ? { borderLeftColor: color } : undefined}
                  aria-label={accessibleName(item, day)}
                  title={hoverText(item, day)}
                  onClick={() => onOccurrenceClick(o)}
                >
                  <span className="cal-list-time">{listTime(item, day)}</span>
                  <span className="cal-list-main">
                    <span className="cal-list-title">
                      <SessionMark occurrence={o} />
                      {occurrenceTitle(o)}
                    </span>
                    {location ? <span className="cal-list-location">{location}</span> : null}
                  </span>
                  {note ? <span className="cal-list-note">{note}</span> : null}
                </button>
              );
            })}
          </div>
        );
      })}
      {shown.length > 0 ? <p className="cal-list-footer">Mostrando até {shortDate(days[days.length - 1])}.</p> : null}
    </section>
  );
});
