// The calendar's half of the global search: the events the native side finds,
// each placed at its next date by the page, and the coming holidays whose
// names hold the query, accents aside.
import { normalizeColor } from "../blocks/vocabulary";
import { errorMessageOr } from "../bridge/errors";
import { getCalendarPreferences, searchEvents } from "../calendar/adapter";
import { searchHolidays } from "../calendar/dates/holidays";
import { longDate, nextOccurrenceLabel } from "../calendar/views/labels";
import { deviceTimeZone, effectiveTimeZone, todayIn } from "../calendar/dates/time";
import type { HolidayDto } from "../calendar/types";

export interface EventResult {
  id: string;
  title: string;
  /** The day the calendar opens on. */
  date: string;
  label: string;
  color: string | null;
}

export interface CalendarSearchResults {
  events: EventResult[];
  holidays: HolidayDto[];
}

const MAX_HOLIDAYS = 10;

/** The zone the viewer reads days in; unreadable preferences count as none. */
async function viewerZone(): Promise<string> {
  try {
    return effectiveTimeZone(await getCalendarPreferences());
  } catch {
    return deviceTimeZone();
  }
}

async function findEvents(workspaceId: string, query: string, today: string, zone: string, now: number): Promise<EventResult[]> {
  try {
    const events = await searchEvents(workspaceId, query);
    return (Array.isArray(events) ? events : []).map((event) => {
      const next = nextOccurrenceLabel({ relationType: "", event }, today, zone, now);
      return { id: event.id, title: event.title ?? "", date: next.date, label: next.label, color: normalizeColor(event.color) ?? null };
    });
  } catch (error) {
    console.warn("Busca de eventos indisponível:", errorMessageOr(error, "falha desconhecida"));
    return [];
  }
}

async function findHolidays(query: string, today: string): Promise<HolidayDto[]> {
  try {
    return await searchHolidays(query, today, MAX_HOLIDAYS);
  } catch (error) {
    console.warn("Busca de feriados indisponível:", errorMessageOr(error, "falha desconhecida"));
    return [];
  }
}

/** Never fails: each half that cannot answer gives nothing. */
export async function searchCalendar(workspaceId: string, query: string): Promise<CalendarSearchResults> {
  const zone = await viewerZone();
  const now = Date.now();
  const today = todayIn(zone, now);
  const [events, holidays] = await Promise.all([findEvents(workspaceId, query, today, zone, now), findHolidays(query, today)]);
  return { events, holidays };
}

/** "Quinta-feira, 25 de dezembro de 2025 · nacional" */
export function holidayLine(holiday: HolidayDto): string {
  let where: string;
  if (holiday.kind === "OPTIONAL") where = "ponto facultativo";
  else if (holiday.region === "BR") where = "nacional";
  else where = holiday.region.replace(/^BR-/, "");
  return `${longDate(holiday.date)} · ${where}`;
}
