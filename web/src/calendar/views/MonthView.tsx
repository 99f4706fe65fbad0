// The month grid: a row per week with its bars across days, and in each day
// its number, holiday, poll marks and as many single entries as fit.
import { memo, useCallback, useLayoutEffect, useRef, useState } from "react";
import { daysBetween } from "../dates/time";
import { layoutBanners, occurrenceTitle, type DayItem, type WeekStart } from "./grid";
import { entryTimeOnDay, longDate, weekdayHeaders } from "./labels";
import type { AreaOccurrence } from "../types";
import { useOccurrenceDrag, DROP_DAY_ATTR, DROP_KIND_ATTR, type OccurrenceDrop } from "./useOccurrenceDrag";
import { Bar, BAR_ROW, DAY_DRAG_HINT, PollMarks, SessionMark, itemClasses, mayDrag, type CalendarViewProps } from "./viewParts";
import { accessibleName, holidayLabel, hoverText, itemColorStyle } from "./viewText";

export interface MonthViewProps extends CalendarViewProps {
  weeks: readonly string[][];
  /** Any date of the month shown. */
  month: string;
  weekStart: WeekStart;
}

const MAX_POLL_MARKS = 1;
const MAX_SLOTS = 3;
// Below the day's number: bar lanes and entries of BAR_ROW each, and the "+ … mais" line.
const DAY_HEAD_PX = 26;
const MORE_LINE_PX = 18;

/**
 * Lines of bars, poll marks and entries a day has room for: three, or fewer
 * when the window is too low for three (the rest go to "+ … mais").
 */
export function slotsFor(rowHeight: number): number {
  if (!(rowHeight > 0)) return MAX_SLOTS;
  return Math.max(1, Math.min(MAX_SLOTS, Math.floor((rowHeight - DAY_HEAD_PX - MORE_LINE_PX) / BAR_ROW)));
}

/** Lines a day has room for when nothing is left over for "+ … mais". */
function linesWithoutMore(rowHeight: number): number {
  if (!(rowHeight > 0)) return MAX_SLOTS;
  return Math.max(1, Math.min(MAX_SLOTS, Math.floor((rowHeight - DAY_HEAD_PX) / BAR_ROW)));
}

function useRowHeight(weeks: number) {
  const ref = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(0);
  useLayoutEffect(() => {
    const body = ref.current;
    if (!body) return;
    const measure = () => setHeight(body.clientHeight);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(body);
    return () => observer.disconnect();
  }, []);
  return [ref, weeks > 0 ? height / weeks : 0] as const;
}

export const MonthView = memo(function MonthView(props: MonthViewProps) {
  const { weeks, month, weekStart, dayItems, today, holidays, pollMarks, onDayClick, onOccurrenceClick, onPollClick, onOccurrenceMove } = props;
  const offered = onOccurrenceMove !== undefined;
  const onDrop = useCallback(
    (drop: OccurrenceDrop) => {
      const dayShift = daysBetween(drop.fromDay, drop.toDay);
      if (dayShift !== 0) onOccurrenceMove?.(drop.occurrence, { dayShift });
    },
    [onOccurrenceMove],
  );
  const { drag, start, consumeClick } = useOccurrenceDrag(offered ? onDrop : null);
  const open = (o: AreaOccurrence) => {
    if (!consumeClick()) onOccurrenceClick(o);
  };
  const monthKey = month.slice(0, 7);
  const [bodyRef, rowHeight] = useRowHeight(weeks.length);
  const slots = slotsFor(rowHeight);
  const roomy = linesWithoutMore(rowHeight);

  return (
    <div className={`cal-month${drag ? " is-dragging" : ""}`} role="grid" aria-label="Mês">
      <div className="cal-month-head" role="row">
        {weekdayHeaders(weekStart).map((name) => (
          <div key={name} role="columnheader" className="cal-month-weekday">
            {name}
          </div>
        ))}
      </div>
      <div className="cal-month-body" ref={bodyRef} style={{ gridTemplateRows: `repeat(${weeks.length}, minmax(0, 1fr))` }}>
        {weeks.map((week) => {
          const { segments, lanesByDay } = layoutBanners(week, dayItems);
          return (
            <div key={week[0]} className="cal-month-week" role="row">
              {week.map((day, index) => {
                const items = dayItems.get(day) ?? [];
                const singles = items.filter((i) => !i.banner);
                const marks = pollMarks.get(day);
                const reserved = Math.min(lanesByDay[index], slots);
                const markLine = marks && marks.length > 0 ? 1 : 0;
                const hiddenBars = segments.filter((s) => s.lane >= slots && s.start <= index && index < s.start + s.span);
                const everything = hiddenBars.length === 0 && reserved + markLine + singles.length <= roomy;
                const fit = everything ? singles.length : Math.max(0, slots - reserved - markLine);
                const shown = singles.slice(0, fit);
                const hiddenSingles = singles.slice(fit);
                const more = hiddenSingles.length + hiddenBars.length;
                const label = holidayLabel(holidays, day);
                let name = longDate(day);
                if (label) name += `, ${label}`;
                if (items.length > 0) name += `, ${items.length} ${items.length === 1 ? "evento" : "eventos"}`;
                const classes = ["cal-month-day"];
                if (day.slice(0, 7) !== monthKey) classes.push("is-outside");
                if (drag && drag.toDay === day && day !== drag.fromDay) classes.push("is-drop-over");
                const openMore = () => {
                  const target: DayItem | undefined = hiddenSingles[0] ?? hiddenBars[0]?.item ?? singles[singles.length - 1];
                  if (target) onOccurrenceClick(target.occurrence);
                };
                return (
                  <div key={day} role="gridcell" aria-label={name} className={classes.join(" ")} {...{ [DROP_KIND_ATTR]: "day", [DROP_DAY_ATTR]: day }}>
                    <button
                      type="button"
                      className="cal-day-number"
                      title="Novo evento neste dia"
                      aria-label={`Novo evento em ${longDate(day)}`}
                      onClick={() => onDayClick(day)}
                    >
                      <span className={day === today ? "cal-day-digit is-today" : "cal-day-digit"}>{Number(day.slice(8, 10))}</span>
                      {label ? (
                        <span className="cal-holiday" title={label}>
                          {label}
                        </span>
                      ) : null}
                    </button>
                    {reserved > 0 ? <div className="cal-lane-space" style={{ height: reserved * BAR_ROW - 2 }} /> : null}
                    <PollMarks marks={marks} max={MAX_POLL_MARKS} onClick={onPollClick} />
                    {shown.map((item) => {
                      const o = item.occurrence;
                      const draggable = mayDrag(o, offered);
                      return (
                        <button
                          key={`${o.event.id} ${o.occurrenceId}`}
                          type="button"
                          className={itemClasses("cal-item", item, drag)}
                          style={itemColorStyle(o)}
                          aria-label={accessibleName(item, day)}
                          title={hoverText(item, day, { dragHint: draggable ? DAY_DRAG_HINT : null })}
                          onPointerDown={(e) => start(e, o, day, "move", "day")}
                          onClick={() => open(o)}
                        >
                          {o.isAllDay ? null : <span className="cal-time">{entryTimeOnDay(item, day)}</span>}
                          <SessionMark occurrence={o} />
                          <span className="cal-title">{occurrenceTitle(o)}</span>
                        </button>
                      );
                    })}
                    {more > 0 ? (
                      <button type="button" className="cal-more" onClick={openMore}>
                        + {more} mais
                      </button>
                    ) : null}
                  </div>
                );
              })}
              <div className="cal-bar-layer">
                {segments
                  .filter((s) => s.lane < slots)
                  .map((segment) => (
                    <Bar
                      key={`${segment.item.occurrence.event.id} ${segment.item.occurrence.occurrenceId}`}
                      segment={segment}
                      rowDays={week}
                      drag={drag}
                      offered={offered}
                      onPress={(e, o, day) => start(e, o, day, "move", "day")}
                      onOpen={open}
                    />
                  ))}
              </div>
            </div>
          );
        })}
      </div>
    </div>
  );
});
