// Pieces the month, week and list views share: the props every view gets,
// bars across days, poll marks of a day, and the session mark.
import type { PointerEvent as ReactPointerEvent } from "react";
import { Check, Vote } from "lucide-react";
import { occurrenceKey, occurrenceTitle, type BarSegment, type DayItem, type DayMap } from "./grid";
import type { HolidayCalendar } from "../dates/holidays";
import { timeLabel } from "./labels";
import type { OccurrenceMove } from "../dates/recurrence";
import type { AreaOccurrence } from "../types";
import type { OccurrenceDrag } from "./useOccurrenceDrag";
import { accessibleName, hasSessionMark, hoverText, isMovable, isStruck, itemColorStyle, type PollMark, type PollMarksByDay } from "./viewText";

export interface CalendarViewProps {
  dayItems: DayMap;
  today: string;
  holidays: HolidayCalendar;
  pollMarks: PollMarksByDay;
  onDayClick(date: string): void;
  onOccurrenceClick(occurrence: AreaOccurrence): void;
  onPollClick(pollId: string | null): void;
  /** Present only while moving is offered. */
  onOccurrenceMove?: (occurrence: AreaOccurrence, shift: OccurrenceMove) => void;
  /** Changes when the list of subscriptions (which decides what may be dragged) changes. */
  sourcesKey?: string;
}

export const BAR_HEIGHT = 20;
export const BAR_GAP = 2;
export const BAR_ROW = BAR_HEIGHT + BAR_GAP;
export const DAY_DRAG_HINT = "Arraste para outro dia";

export function SessionMark({ occurrence }: { occurrence: AreaOccurrence }) {
  return hasSessionMark(occurrence) ? <Check className="cal-session-mark" aria-hidden /> : null;
}

export function mayDrag(occurrence: AreaOccurrence, offered: boolean): boolean {
  return offered && isMovable(occurrence);
}

export function itemClasses(base: string, item: DayItem, drag: OccurrenceDrag | null): string {
  const o = item.occurrence;
  const parts = [base];
  if (isStruck(o)) parts.push("is-struck");
  if (!itemColorStyle(o)) parts.push("is-plain");
  if (drag && drag.key === occurrenceKey(o)) parts.push("is-dragged");
  return parts.join(" ");
}

interface BarProps {
  segment: BarSegment;
  /** The days of the row the bar lies in. */
  rowDays: readonly string[];
  drag: OccurrenceDrag | null;
  offered: boolean;
  onPress(event: ReactPointerEvent, occurrence: AreaOccurrence, day: string): void;
  onOpen(occurrence: AreaOccurrence): void;
}

export function Bar({ segment, rowDays, drag, offered, onPress, onOpen }: BarProps) {
  const { item, start, span, lane, startsHere, endsHere } = segment;
  const o = item.occurrence;
  const day = rowDays[start];
  const inset = 3;
  const left = `calc(${(start / rowDays.length) * 100}% + ${startsHere ? inset : 0}px)`;
  const width = `calc(${(span / rowDays.length) * 100}% - ${(startsHere ? inset : 0) + (endsHere ? inset : 0)}px)`;
  const draggable = mayDrag(o, offered);
  const timed = !o.isAllDay && item.startLocal !== null && item.endLocal !== null;
  return (
    <button
      type="button"
      className={`${itemClasses("cal-bar", item, drag)}${startsHere ? " starts-here" : ""}${endsHere ? " ends-here" : ""}`}
      style={{ left, width, top: lane * BAR_ROW, height: BAR_HEIGHT, ...itemColorStyle(o) }}
      aria-label={accessibleName(item, day, { asBar: true })}
      title={hoverText(item, day, { asBar: true, dragHint: draggable ? DAY_DRAG_HINT : null })}
      onPointerDown={(e) => {
        const rect = e.currentTarget.getBoundingClientRect();
        const column = rect.width > 0 ? Math.floor(((e.clientX - rect.left) / rect.width) * span) : 0;
        onPress(e, o, rowDays[start + Math.min(span - 1, Math.max(0, column))]);
      }}
      onClick={() => onOpen(o)}
    >
      {timed && startsHere ? <span className="cal-time">{timeLabel(item.startLocal as string)}</span> : null}
      <SessionMark occurrence={o} />
      <span className="cal-title">{occurrenceTitle(o)}</span>
      {timed && endsHere ? <span className="cal-bar-end">até {timeLabel(item.endLocal as string)}</span> : null}
    </button>
  );
}

function markLabel(mark: PollMark): string {
  let text = `Enquete: ${mark.title}`;
  if (mark.time) text += `, às ${mark.time}`;
  text += mark.kind === "deadline" ? ", último dia para votar" : ", data proposta";
  if (mark.awaitsMe) text += ". Falta o seu voto";
  return text;
}

export function PollMarks({ marks, max, onClick }: { marks: readonly PollMark[] | undefined; max: number; onClick(pollId: string | null): void }) {
  if (!marks || marks.length === 0) return null;
  if (marks.length > max) {
    const polls = [...new Set(marks.map((m) => m.pollId))];
    const awaits = marks.some((m) => m.awaitsMe);
    const one = polls.length === 1;
    const label = one ? `Enquete: ${marks[0].title}, ${marks.length} horários propostos` : `${polls.length} enquetes neste dia`;
    return (
      <button type="button" className="cal-poll" aria-label={label} title={label} onClick={() => onClick(one ? polls[0] : null)}>
        <Vote aria-hidden />
        <span className="cal-title">{one ? `${marks[0].title} (${marks.length} horários)` : `${polls.length} enquetes`}</span>
        {awaits ? <span className="cal-poll-dot" aria-hidden /> : null}
      </button>
    );
  }
  return (
    <>
      {marks.map((mark) => (
        <button
          key={`${mark.pollId} ${mark.time}`}
          type="button"
          className="cal-poll"
          aria-label={markLabel(mark)}
          title={markLabel(mark)}
          onClick={() => onClick(mark.pollId)}
        >
          <Vote aria-hidden />
          {mark.time ? <span className="cal-time">{mark.time}</span> : null}
          <span className="cal-title">{mark.title}</span>
          {mark.awaitsMe ? <span className="cal-poll-dot" aria-hidden /> : null}
        </button>
      ))}
    </>
  );
}
