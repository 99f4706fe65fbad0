// Reminders as the page handles them: the labels of the choices, the commands
// that store them, and the planning pass. The native side never expands a
// series, so the page works out every notification of the coming two days and
// hands the whole list over; the native queue is replaced by each pass.
import { invokeCommand } from "../../bridge/errors";
import { AppEvents, sendAppEvent } from "../../bridge/events";
import { isShellPresent } from "../../bridge/shell";
import { getCalendarPreferences } from "../adapter";
import { HolidayCalendar, loadHolidayCalendar } from "../dates/holidays";
import { timeLabel, weekdayAndDate } from "../views/labels";
import { expandEvent } from "../dates/occurrences";
import {
  MS_PER_HOUR,
  MS_PER_MINUTE,
  MS_PER_SECOND,
  addDays,
  datePart,
  effectiveTimeZone,
  formatInstant,
  instantToLocal,
  localToInstant,
  parseInstant,
  todayIn,
} from "../dates/time";
import type { CalendarPreferencesDto, EventDto, HolidayPolicy } from "../types";

export const maxRemindersPerEvent = 5;
export const timedReminderChoices: readonly number[] = [0, 5, 10, 15, 30, 60, 120, 1440, 2880, 10080];
/** Minutes before 00:00 of the first day: on the day at 09:00, and one day, two days and a week before at 09:00. */
export const allDayReminderChoices: readonly number[] = [-540, 900, 2340, 9540];

const PAST_WINDOW_MS = 60 * MS_PER_MINUTE;
const HORIZON_MS = 48 * MS_PER_HOUR;

export interface ReminderTargetDto {
  workspaceId: string;
  workspaceName: string;
  event: EventDto;
  calendarHolidayPolicy: HolidayPolicy | string | null;
  minutes: number[];
}

export interface PlannedReminderDto {
  key: string;
  fireAt: string;
  endsAt: string;
  title: string;
  body: string;
  workspaceId: string;
  eventId: string;
  date: string;
}

export interface ReminderDeviceChoice {
  minutes: number;
  offDevices: string[];
}

export interface EventReminderDevicesDto {
  reminders: ReminderDeviceChoice[];
  thisDevice: string;
}

export interface DeviceDto {
  deviceId: string;
  deviceName: string;
  lastUsedAt?: string;
  current: boolean;
}

// --- labels -----------------------------------------------------------------------

const plural = (n: number, one: string, many: string) => (n === 1 ? `1 ${one}` : `${n} ${many}`);

function daysWord(days: number): string {
  return days % 7 === 0 ? plural(days / 7, "semana", "semanas") : plural(days, "dia", "dias");
}

function clockWord(minutesAfterMidnight: number): string {
  const h = Math.floor(minutesAfterMidnight / 60);
  const m = minutesAfterMidnight % 60;
  return m === 0 ? `${h}h` : `${h}h${String(m).padStart(2, "0")}`;
}

/** "Na hora", "1 hora antes", "1 h 30 min antes"; for all-day events "No dia, às 9h", "1 dia antes, às 9h". */
export function reminderLabel(minutes: number, allDay: boolean): string {
  if (allDay) {
    const days = minutes <= 0 ? 0 : Math.ceil(minutes / 1440);
    const time = clockWord(days * 1440 - minutes);
    return days === 0 ? `No dia, às ${time}` : `${daysWord(days)} antes, às ${time}`;
  }
  if (minutes === 0) return "Na hora";
  if (minutes % 1440 === 0) return `${daysWord(minutes / 1440)} antes`;
  if (minutes % 60 === 0) return `${plural(minutes / 60, "hora", "horas")} antes`;
  if (minutes < 60) return `${plural(minutes, "minuto", "minutos")} antes`;
  return `${Math.floor(minutes / 60)} h ${minutes % 60} min antes`;
}

/** Largest first, each once: the order lists are shown and stored in. */
export function sortReminders(minutes: readonly number[]): number[] {
  return [...new Set(minutes)].sort((a, b) => b - a);
}

/** The minutes that make sense for the event's kind: an all-day choice is dropped from a timed event. */
export function remindersForKind(minutes: readonly number[], allDay: boolean): number[] {
  return sortReminders(minutes.filter((m) => m >= (allDay ? -1440 : 0)));
}

// --- commands ---------------------------------------------------------------------

export async function getEventReminders(workspaceId: string, eventId: string): Promise<number[]> {
  const answer = await invokeCommand<number[]>("db_get_event_reminders", { workspaceId, eventId });
  return Array.isArray(answer) ? sortReminders(answer) : [];
}

export async function setEventReminders(workspaceId: string, eventId: string, minutes: readonly number[]): Promise<number[]> {
  const answer = await invokeCommand<number[]>("db_set_event_reminders", { workspaceId, eventId, minutes: [...minutes] });
  sendAppEvent(AppEvents.remindersChanged);
  return Array.isArray(answer) ? sortReminders(answer) : [];
}

export function getEventReminderDevices(workspaceId: string, eventId: string): Promise<EventReminderDevicesDto> {
  return invokeCommand("db_get_event_reminder_devices", { workspaceId, eventId });
}

export async function setReminderDevices(
  workspaceId: string,
  eventId: string,
  minutes: number,
  offDevices: readonly string[],
): Promise<ReminderDeviceChoice[]> {
  const answer = await invokeCommand<ReminderDeviceChoice[]>("db_set_reminder_devices", {
    workspaceId,
    eventId,
    minutes,
    offDevices: [...offDevices],
  });
  sendAppEvent(AppEvents.remindersChanged);
  return Array.isArray(answer) ? answer : [];
}

/** The account's devices, or null when no account answers (no account yet, or a refusal). */
export async function accountDevices(): Promise<DeviceDto[] | null> {
  try {
    const answer = await invokeCommand<unknown>("account_devices");
    return Array.isArray(answer) ? (answer as DeviceDto[]) : null;
  } catch {
    return null;
  }
}

export function testReminder(): Promise<unknown> {
  return invokeCommand("reminders_test");
}

// --- planning ---------------------------------------------------------------------

export interface PlanningContext {
  now: number | Date;
  personZone: string;
  holidays?: HolidayCalendar | null;
}

function capitalised(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

function dayWord(date: string, fireDate: string): string {
  if (date === fireDate) return "hoje";
  if (date === addDays(fireDate, 1)) return "amanhã";
  return weekdayAndDate(date);
}

const midnight = (date: string, zone: string) => parseInstant(localToInstant(`${date}T00:00:00`, zone).utc);

/** Every notification due from an hour ago to 48 hours ahead, sorted by time, then key. */
export function planReminders(targets: readonly ReminderTargetDto[], context: PlanningContext): PlannedReminderDto[] {
  const now = typeof context.now === "number" ? context.now : context.now.getTime();
  const zone = context.personZone;
  const today = todayIn(zone, Math.floor(now / MS_PER_SECOND) * MS_PER_SECOND);
  const items: PlannedReminderDto[] = [];
  for (const target of targets) {
    const event = target.event;
    const choices = Array.isArray(target.minutes) ? target.minutes : [];
    if (choices.length === 0 || !event || event.status === "CANCELLED") continue;
    const aheadDays = Math.ceil(Math.max(0, ...choices) / 1440);
    let occurrences;
    try {
      occurrences = expandEvent(event, {
        from: addDays(today, -2),
        to: addDays(today, 3 + aheadDays),
        viewerTimeZone: zone,
        holidays: context.holidays ?? null,
        calendarHolidayPolicy: target.calendarHolidayPolicy,
        overrides: event.overrides ?? [],
      });
    } catch (error) {
      // One bad record must not silence every other reminder.
      console.warn(`Avisos do evento ${event.id} deixados de fora:`, error instanceof Error ? error.message : String(error));
      continue;
    }
    for (const o of occurrences) {
      if (o.status === "CANCELLED" || o.status === "SKIPPED_HOLIDAY") continue;
      const start = o.isAllDay ? midnight(o.startDate as string, zone) : parseInstant(o.startUtc as string);
      const end = o.isAllDay ? midnight(addDays(o.endDate as string, 1), zone) : parseInstant(o.endUtc as string);
      if (end <= now) continue;
      const startLocal = instantToLocal(formatInstant(start), zone);
      const date = o.isAllDay ? (o.startDate as string) : datePart(startLocal);
      const title = o.title || event.title || "";
      const location = (o.location ?? event.location ?? "").trim();
      for (const m of choices) {
        const fire = start - m * MS_PER_MINUTE;
        if (fire < now - PAST_WINDOW_MS || fire > now + HORIZON_MS) continue;
        const fireDate = datePart(instantToLocal(formatInstant(fire), zone));
        const when = o.isAllDay
          ? `${capitalised(dayWord(date, fireDate))}, dia inteiro`
          : m === 0
            ? `Começa agora (${timeLabel(startLocal)})`
            : `Começa ${dayWord(date, fireDate)} às ${timeLabel(startLocal)}`;
        items.push({
          key: `${event.id}|${o.occurrenceId}|${m}|${formatInstant(start)}`,
          fireAt: formatInstant(fire),
          endsAt: formatInstant(end),
          title,
          body: [when, location, target.workspaceName ?? ""].filter((part) => part !== "").join(" · "),
          workspaceId: target.workspaceId,
          eventId: event.id,
          date,
        });
      }
    }
  }
  return items.sort((a, b) => (a.fireAt !== b.fireAt ? (a.fireAt < b.fireAt ? -1 : 1) : a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
}

/** One planning pass: read the targets, plan them, replace the native queue. Inside the desktop shell only. */
export async function runReminderPlanning(now: number | Date = Date.now()): Promise<void> {
  if (!isShellPresent()) return;
  const targets = await invokeCommand<ReminderTargetDto[]>("db_list_reminder_targets");
  const list = Array.isArray(targets) ? targets : [];
  if (list.length === 0) {
    await invokeCommand("reminders_plan", { items: [] });
    return;
  }
  const ms = typeof now === "number" ? now : now.getTime();
  const year = new Date(ms).getUTCFullYear();
  const [prefs, holidays] = await Promise.all([
    getCalendarPreferences().catch((): CalendarPreferencesDto | null => null),
    loadHolidayCalendar([year - 1, year, year + 1]).catch((): HolidayCalendar | null => null),
  ]);
  const items = planReminders(list, { now: ms, personZone: effectiveTimeZone(prefs), holidays });
  await invokeCommand("reminders_plan", { items });
}
