// Dates and times as the calendar writes them in Portuguese. Fixed tables
// rather than the platform's formatter: the forms (short months and weekdays
// without their point, the capital letters) must not depend on its version.
import type { DayItem, WeekStart } from "./grid";
import { expandEvent } from "../dates/occurrences";
import { addDays, datePart, instantToLocal, localToInstant, parseInstant, weekdayOf } from "../dates/time";
import type { EventDto } from "../types";

const MONTHS = [
  "janeiro",
  "fevereiro",
  "março",
  "abril",
  "maio",
  "junho",
  "julho",
  "agosto",
  "setembro",
  "outubro",
  "novembro",
  "dezembro",
];
const SHORT_MONTHS = ["jan", "fev", "mar", "abr", "mai", "jun", "jul", "ago", "set", "out", "nov", "dez"];
const WEEKDAYS = ["domingo", "segunda-feira", "terça-feira", "quarta-feira", "quinta-feira", "sexta-feira", "sábado"];
const SHORT_WEEKDAYS = ["dom", "seg", "ter", "qua", "qui", "sex", "sáb"];

function capitalised(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

const yearOf = (date: string) => Number(date.slice(0, 4));
const monthIndex = (date: string) => Number(date.slice(5, 7)) - 1;
const dayNumber = (date: string) => Number(date.slice(8, 10));

/** "Março de 2025" */
export function monthTitle(date: string): string {
  return capitalised(`${MONTHS[monthIndex(date)]} de ${yearOf(date)}`);
}

/** "10 de mar" */
export function shortDate(date: string): string {
  return `${dayNumber(date)} de ${SHORT_MONTHS[monthIndex(date)]}`;
}

/** "Segunda-feira, 10 de março de 2025" */
export function longDate(date: string): string {
  return capitalised(`${WEEKDAYS[weekdayOf(date)]}, ${dayNumber(date)} de ${MONTHS[monthIndex(date)]} de ${yearOf(date)}`);
}

/** "Seg" */
export function shortWeekday(date: string): string {
  return capitalised(SHORT_WEEKDAYS[weekdayOf(date)]);
}

/** "10 a 16 de mar de 2025", "24 de fev a 2 de mar de 2025" */
export function weekTitle(days: readonly string[]): string {
  const first = days[0];
  const last = days[days.length - 1];
  const head = first.slice(0, 7) === last.slice(0, 7) ? String(dayNumber(first)) : shortDate(first);
  return `${head} a ${shortDate(last)} de ${yearOf(last)}`;
}

/** "20:00" of a local date-time. */
export function timeLabel(local: string): string {
  return local.slice(11, 16);
}

/** The seven short weekdays from the week start. */
export function weekdayHeaders(weekStart: WeekStart): string[] {
  return Array.from({ length: 7 }, (_, i) => capitalised(SHORT_WEEKDAYS[(i + weekStart) % 7]));
}

/** What a day shows of an entry's time: its start, its end, or neither. */
export function entryTimeOnDay(item: DayItem, day: string): string {
  if (item.occurrence.isAllDay || !item.startLocal || !item.endLocal) return "Dia inteiro";
  if (item.firstDay === day) return timeLabel(item.startLocal);
  if (item.lastDay === day) return `até ${timeLabel(item.endLocal)}`;
  return "o dia todo";
}

/** "Dia inteiro", "10 de mar a 12 de mar", "10 de mar, 20:00 até 11 de mar, 02:00" */
export function entryRange(item: DayItem): string {
  if (item.occurrence.isAllDay || !item.startLocal || !item.endLocal) {
    return item.firstDay === item.lastDay ? "Dia inteiro" : `${shortDate(item.firstDay)} a ${shortDate(item.lastDay)}`;
  }
  const start = item.startLocal;
  const end = item.endLocal;
  return `${shortDate(datePart(start))}, ${timeLabel(start)} até ${shortDate(datePart(end))}, ${timeLabel(end)}`;
}

/** "sex, 7 de nov" */
export function weekdayAndDate(date: string): string {
  return `${SHORT_WEEKDAYS[weekdayOf(date)]}, ${shortDate(date)}`;
}

// --- the next date of an event linked to a note --------------------------------

export interface NoteEventLink {
  relationType: string;
  event: EventDto;
}

export interface NextOccurrenceLabel {
  link: NoteEventLink;
  date: string;
  label: string;
}

const NEXT_DAYS = 365;
const NEXT_LIMIT = 50;

/**
 * "Próxima: seg 10 de mar, 20:00" or "Já passou: 10 de mar de 2025". The next
 * date is one not over at `now` (by default the start of `today` in `zone`):
 * the expansion also hands over what merely overlaps today in the viewer's
 * zone, such as yesterday's all-day event of a zone behind it, or last
 * night's session. One still under way that began before today reads with
 * today's date, as the day's entry does ("até 12:00" when it ends today, "o
 * dia todo" when it goes on): the label never names a day already gone.
 */
export function nextOccurrenceLabel(
  link: NoteEventLink,
  today: string,
  zone: string,
  now: number = parseInstant(localToInstant(`${today}T00:00:00`, zone).utc),
): NextOccurrenceLabel {
  const event = link.event;
  let next = null;
  try {
    next =
      expandEvent(event, { from: today, to: addDays(today, NEXT_DAYS), viewerTimeZone: zone, overrides: event.overrides ?? [], limit: NEXT_LIMIT }).find(
        (o) =>
          o.status !== "CANCELLED" &&
          o.status !== "SKIPPED_HOLIDAY" &&
          (o.isAllDay
            ? ((o.endDate ?? o.startDate) as string) >= today
            : parseInstant(o.endUtc as string) > now || parseInstant(o.startUtc as string) >= now),
      ) ?? null;
  } catch {
    next = null;
  }
  if (next) {
    const start = next.isAllDay ? null : instantToLocal(next.startUtc as string, zone);
    const begun = (next.isAllDay ? (next.startDate as string) : datePart(start as string)) < today;
    const date = begun ? today : next.isAllDay ? (next.startDate as string) : datePart(start as string);
    let when: string;
    if (next.isAllDay) {
      when = "dia inteiro";
    } else if (!begun) {
      when = timeLabel(start as string);
    } else {
      const end = instantToLocal(next.endUtc as string, zone);
      when = datePart(end) === today ? `até ${timeLabel(end)}` : "o dia todo";
    }
    const prefix = event.rrule ? "Próxima: " : "";
    return { link, date, label: `${prefix}${SHORT_WEEKDAYS[weekdayOf(date)]} ${shortDate(date)}, ${when}` };
  }
  let date: string;
  try {
    date = event.isAllDay ? (event.startDate as string) : datePart(instantToLocal(event.startUtc as string, zone));
  } catch {
    date = event.startDate || datePart(event.startLocal ?? "") || today;
  }
  return { link, date, label: `Já passou: ${shortDate(date)} de ${yearOf(date)}` };
}
