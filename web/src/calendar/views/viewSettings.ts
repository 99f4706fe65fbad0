// The calendar's view settings, kept on this computer only.
import { AppEvents, sendAppEvent } from "../../bridge/events";
import { readStored, writeStored } from "../../lib/storage";
import type { CalendarView, WeekStart } from "./grid";

export const CalendarStorageKeys = {
  weekStart: "norvo.calendar.weekStart",
  view: "norvo.calendar.view",
} as const;

/** 1 (Monday) only for the stored text "1"; Sunday otherwise. */
export function weekStart(): WeekStart {
  return readStored(CalendarStorageKeys.weekStart) === "1" ? 1 : 0;
}

/** Stores the week start (a storage failure keeps the default) and tells the views. */
export function setWeekStart(value: WeekStart): void {
  writeStored(CalendarStorageKeys.weekStart, String(value));
  sendAppEvent(AppEvents.weekStartChanged);
}

export function calendarView(): CalendarView {
  const stored = readStored(CalendarStorageKeys.view);
  return stored === "week" || stored === "list" ? stored : "month";
}

export function setCalendarView(view: CalendarView): void {
  writeStored(CalendarStorageKeys.view, view);
}
