// Moving through time: the arrows of each view and the month paged by the wheel.
import { addMonths, LIST_DAYS, type CalendarView } from "./grid";
import { addDays } from "../dates/time";

/** The anchor after one arrow press; a month landing on today's month lands on today. */
export function stepAnchor(view: CalendarView, anchor: string, direction: 1 | -1, today: string): string {
  if (view === "month") {
    const target = addMonths(anchor, direction);
    return target.slice(0, 7) === today.slice(0, 7) ? today : target;
  }
  return addDays(anchor, (view === "week" ? 7 : LIST_DAYS) * direction);
}

export const arrowLabels: Record<CalendarView, [string, string]> = {
  month: ["Mês anterior", "Próximo mês"],
  week: ["Semana anterior", "Próxima semana"],
  list: ["Período anterior", "Próximo período"],
};

export interface WheelSum {
  sum: number;
  /** When the last counted movement came, in ms. */
  last: number;
}

const LINE_PIXELS = 40;
const PAUSE_MS = 400;
const STEP = 100;

/**
 * Adds one wheel movement to the running sum and answers how many months to
 * move (negative: back). Movements more sideways than up or down don't count.
 */
export function wheelMonths(state: WheelSum, movement: { deltaX: number; deltaY: number; deltaMode: number }, now: number): number {
  const { deltaX, deltaY } = movement;
  if (deltaY === 0 || Math.abs(deltaY) < Math.abs(deltaX)) return 0;
  if (now - state.last > PAUSE_MS) state.sum = 0;
  state.last = now;
  state.sum += movement.deltaMode === 1 ? deltaY * LINE_PIXELS : deltaY;
  const months = Math.trunc(state.sum / STEP);
  state.sum -= months * STEP;
  return months;
}
