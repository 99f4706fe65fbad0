// The week: a head per day, a row of bars for what covers whole days, and a
// time grid where entries are dragged to another day or hour, or pulled by
// their bottom edge to a new length.
import { memo, useCallback, useLayoutEffect, useRef, useState, type CSSProperties, type RefObject } from "react";
import { snapMinutes } from "../dates/recurrence";
import { daysBetween } from "../dates/time";
import { layoutBanners, layoutTimedColumns, occurrenceKey, occurrenceTitle, type DayItem } from "./grid";
import { entryTimeOnDay, longDate, shortWeekday } from "./labels";
import type { AreaOccurrence } from "../types";
import { useOccurrenceDrag, DROP_DAY_ATTR, DROP_KIND_ATTR, type OccurrenceDrop } from "./useOccurrenceDrag";
import { Bar, BAR_GAP, BAR_ROW, PollMarks, SessionMark, itemClasses, mayDrag, type CalendarViewProps } from "./viewParts";
import { accessibleName, holidayLabel, hoverText, itemColorStyle } from "./viewText";

export interface WeekViewProps extends CalendarViewProps {
  days: readonly string[];
}

export const MIN_HOUR_HEIGHT = 44;
const MAX_POLL_MARKS = 2;
const SHORTEST_ITEM_PX = 18;
const SHORTEST_RESIZE_MINUTES = 15;
const GRIP_HINT = "Arraste para mudar o dia ou a hora; puxe a borda de baixo para mudar a duração";

/** The snapped minutes of a vertical drag of `px` pixels. */
export function minutesFromPixels(px: number, hourHeight: number): number {
  return snapMinutes((px / hourHeight) * 60);
}

/** Runs all day long in one day: shown with the bars rather than in the time grid. */
const coversWholeDay = (item: DayItem) => item.startMinute === 0 && item.endMinute === 1440;
const isWeekBar = (item: DayItem) => item.banner || coversWholeDay(item);

function useHourHeight(): [RefObject<HTMLDivElement>, number] {
  const ref = useRef<HTMLDivElement>(null);
  const [hourHeight, setHourHeight] = useState(MIN_HOUR_HEIGHT);
  const scrolled = useRef(false);
  useLayoutEffect(() => {
    const area = ref.current;
    if (!area) return;
    const measure = () => {
      const height = Math.max(MIN_HOUR_HEIGHT, Math.floor(area.clientHeight / 24));
      setHourHeight(height);
      if (!scrolled.current) {
        scrolled.current = true;
        area.scrollTop = 7 * height - 12;
      }
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(area);
    return () => observer.disconnect();
  }, []);
  return [ref, hourHeight];
}

export const WeekView = memo(function WeekView(props: WeekViewProps) {
  const { days, dayItems, today, holidays, pollMarks, onDayClick, onOccurrenceClick, onPollClick, onOccurrenceMove } = props;
  const offered = onOccurrenceMove !== undefined;
  const [scrollRef, hourHeight] = useHourHeight();
  const onDrop = useCallback(
    (drop: OccurrenceDrop) => {
      const dayShift = daysBetween(drop.fromDay, drop.toDay);
      if (drop.kind === "day") {
        if (drop.mode === "move" && dayShift !== 0) onOccurrenceMove?.(drop.occurrence, { dayShift });
        return;
      }
      const minutes = minutesFromPixels(drop.dy, hourHeight);
      if (drop.mode === "resize") {
        if (minutes !== 0) onOccurrenceMove?.(drop.occurrence, { dayShift: 0, resizeMinutes: minutes });
      } else if (dayShift !== 0 || minutes !== 0) {
        onOccurrenceMove?.(drop.occurrence, { dayShift, minuteShift: minutes });
      }
    },
    [hourHeight, onOccurrenceMove],
  );
  const { drag, start, consumeClick } = useOccurrenceDrag(offered ? onDrop : null);
  const open = (o: AreaOccurrence) => {
    if (!consumeClick()) onOccurrenceClick(o);
  };
  const { segments, lanesByDay } = layoutBanners(days, dayItems, isWeekBar);
  const lanes = Math.max(0, ...lanesByDay);
  const dropOver = (day: string) => (drag && drag.toDay === day && day !== drag.fromDay ? " is-drop-over" : "");
  const pxOf = (minutes: number) => (minutes / 60) * hourHeight;

  const hourLabels = [];
  for (let h = 1; h < 24; h++) {
    hourLabels.push(
      <div key={h} className="cal-hour-label" style={{ top: h * hourHeight }}>
        {`${String(h).padStart(2, "0")}:00`}
      </div>,
    );
  }

  return (
    <section className={`cal-week${drag ? " is-dragging" : ""}`} aria-label="Semana">
      <div className="cal-week-head">
        <div className="cal-week-corner" />
        {days.map((day) => {
          const label = holidayLabel(holidays, day);
          return (
            <div key={day} className={`cal-week-dayhead${dropOver(day)}`} {...{ [DROP_KIND_ATTR]: "day", [DROP_DAY_ATTR]: day }}>
              <button type="button" className="cal-week-daybutton" aria-label={`Novo evento em ${longDate(day)}`} onClick={() => onDayClick(day)}>
                <span className="cal-week-weekday">{shortWeekday(day)}</span>
                <span className={day === today ? "cal-week-daynum is-today" : "cal-week-daynum"}>{Number(day.slice(8, 10))}</span>
              </button>
              {label ? (
                <span className="cal-holiday" title={label}>
                  {label}
                </span>
              ) : null}
              <PollMarks marks={pollMarks.get(day)} max={MAX_POLL_MARKS} onClick={onPollClick} />
            </div>
          );
        })}
      </div>
      {segments.length > 0 ? (
        <div className="cal-week-bars">
          <div className="cal-week-corner" />
          <div className="cal-week-barrow" style={{ height: lanes * BAR_ROW - BAR_GAP + 4 }}>
            {days.map((day) => (
              <div key={day} className={`cal-week-barcell${dropOver(day)}`} {...{ [DROP_KIND_ATTR]: "day", [DROP_DAY_ATTR]: day }} />
            ))}
            <div className="cal-bar-layer">
              {segments.map((segment) => (
                <Bar
                  key={occurrenceKey(segment.item.occurrence)}
                  segment={segment}
                  rowDays={days}
                  drag={drag}
                  offered={offered}
                  onPress={(e, o, day) => start(e, o, day, "move", "day")}
                  onOpen={open}
                />
              ))}
            </div>
          </div>
        </div>
      ) : null}
      <div className="cal-week-scroll" ref={scrollRef}>
        <div className="cal-week-grid" style={{ height: 24 * hourHeight, backgroundSize: `100% ${hourHeight}px` }}>
          <div className="cal-hours">{hourLabels}</div>
          {days.map((day) => (
            <div key={day} className={`cal-week-column${dropOver(day)}`} {...{ [DROP_KIND_ATTR]: "time-day", [DROP_DAY_ATTR]: day }}>
              {layoutTimedColumns(dayItems.get(day) ?? []).map((entry) => {
                const o = entry.occurrence;
                const key = occurrenceKey(o);
                const draggable = mayDrag(o, offered);
                const height = Math.max(SHORTEST_ITEM_PX, pxOf(entry.endMinute - entry.startMinute));
                const style: CSSProperties = {
                  top: pxOf(entry.startMinute),
                  height,
                  left: `calc(${(entry.column / entry.columns) * 100}% + 2px)`,
                  width: `calc(${100 / entry.columns}% - 4px)`,
                  ...itemColorStyle(o),
                };
                if (drag && drag.key === key && drag.kind === "time-day") {
                  const snapped = pxOf(minutesFromPixels(drag.dy, hourHeight));
                  if (drag.mode === "resize") {
                    style.height = Math.max(height + snapped, pxOf(SHORTEST_RESIZE_MINUTES));
                  } else {
                    const shift = drag.toDay ? daysBetween(drag.fromDay, drag.toDay) : 0;
                    // Offsets rather than a transform: a transform gives the entry a layer of its own,
                    // and dropping that layer repaints the whole grid.
                    style.top = pxOf(entry.startMinute) + snapped;
                    style.left = `calc(${(entry.column / entry.columns) * 100}% + ${2 + shift * drag.columnWidth}px)`;
                    style.opacity = drag.toDay ? 0.85 : 0.4;
                    style.zIndex = 5;
                  }
                }
                return (
                  <button
                    key={key}
                    type="button"
                    className={itemClasses("cal-item cal-timed", entry, drag)}
                    style={style}
                    aria-label={accessibleName(entry, day)}
                    title={hoverText(entry, day, { dragHint: draggable ? GRIP_HINT : null })}
                    onPointerDown={(e) => start(e, o, day, "move", "time-day")}
                    onClick={() => open(o)}
                  >
                    <span className="cal-timed-title">
                      <SessionMark occurrence={o} />
                      <span className="cal-title">{occurrenceTitle(o)}</span>
                    </span>
                    {entry.startLocal ? <span className="cal-time">{entryTimeOnDay(entry, day)}</span> : null}
                    {draggable && entry.endMinute < 1440 ? (
                      <span
                        className="cal-grip"
                        aria-hidden
                        onPointerDown={(e) => start(e, o, day, "resize", "time-day")}
                      />
                    ) : null}
                  </button>
                );
              })}
            </div>
          ))}
        </div>
      </div>
    </section>
  );
});
