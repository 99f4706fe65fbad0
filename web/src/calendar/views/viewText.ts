// What every view says about an occurrence: its note, the holiday label of a
// day, its times, accessible name and hover text, its colour, and whether it
// may be dragged.
import type { CSSProperties } from "react";
import { normalizeColor } from "../../blocks/vocabulary";
import { occurrenceTitle, type DayItem } from "./grid";
import type { HolidayCalendar } from "../dates/holidays";
import { entryRange, entryTimeOnDay, timeLabel } from "./labels";
import { calendarParts } from "../layout";
import { shareOwnerOfImport, subscriptionNameOfImport } from "../subscriptions";
import type { AreaOccurrence, EventOccurrence } from "../types";

export { occurrenceTitle };

export interface PollMark {
  pollId: string;
  title: string;
  /** "HH:MM" or empty. */
  time: string;
  kind: "option" | "deadline";
  awaitsMe: boolean;
}

export type PollMarksByDay = ReadonlyMap<string, readonly PollMark[]>;

const holidayNames = (o: EventOccurrence) => o.holidays.map((h) => h.name).join(", ");

export function occurrenceNote(o: EventOccurrence): string | null {
  if (o.status === "CANCELLED") {
    return o.needsHolidayOverride ? `Cancelada: cai no feriado ${holidayNames(o)}.` : "Ocorrência cancelada.";
  }
  if (o.status === "SKIPPED_HOLIDAY") return `Não acontece: cai no feriado ${holidayNames(o)}.`;
  if (o.status === "HOLIDAY_DECISION_PENDING") return `Cai no feriado ${holidayNames(o)}.`;
  if (o.movedByHoliday === "BEFORE") return `Antecipada por causa do feriado ${holidayNames(o)}.`;
  if (o.movedByHoliday === "AFTER") return `Adiada por causa do feriado ${holidayNames(o)}.`;
  if (o.origin === "OVERRIDE") return "Esta ocorrência foi mudada só nesta data.";
  return null;
}

export function holidayLabel(holidays: HolidayCalendar, day: string): string | null {
  const entries = holidays.entriesOn(day);
  if (entries.length === 0) return null;
  return entries.map((h) => (h.kind === "OPTIONAL" ? `${h.name} (ponto facultativo)` : h.name)).join(", ");
}

/** The list view's time column. */
export function listTime(item: DayItem, day: string): string {
  if (item.occurrence.isAllDay || !item.startLocal || !item.endLocal) return "Dia inteiro";
  if (item.firstDay !== day) return entryTimeOnDay(item, day);
  return `${timeLabel(item.startLocal)}\u2013${timeLabel(item.endLocal)}`;
}

export function isStruck(o: EventOccurrence): boolean {
  return o.status === "CANCELLED" || o.status === "SKIPPED_HOLIDAY";
}

export function isMovable(o: EventOccurrence): boolean {
  return !isStruck(o) && o.event.status !== "CANCELLED" && subscriptionNameOfImport(o.event.importId) === null;
}

/** The summary of the occurrence's play-session record, when it has one. */
export function sessionSummary(o: EventOccurrence): string | null {
  return calendarParts().play.sessionSummary(o.event.sessionRecords, o.occurrenceId);
}

export function hasSessionMark(o: EventOccurrence): boolean {
  const records = o.event.sessionRecords;
  if (!Array.isArray(records)) return false;
  return records.some((r) => (r as { originalStart?: unknown } | null)?.originalStart === o.occurrenceId);
}

/** The event's colour, else its other space's, else its calendar's; only sound "#rrggbb" colours count. */
export function itemColor(o: AreaOccurrence): string | null {
  return normalizeColor(o.event.color) ?? normalizeColor(o.space?.color) ?? normalizeColor(o.calendarColor) ?? null;
}

export function itemColorStyle(o: AreaOccurrence): CSSProperties | undefined {
  const color = itemColor(o);
  return color ? { backgroundColor: `${color}40`, borderColor: `${color}99` } : undefined;
}

function isLongBar(item: DayItem, asBar: boolean): boolean {
  return asBar && item.firstDay !== item.lastDay;
}

export interface ItemTextOptions {
  /** Drawn as a bar across days. */
  asBar?: boolean;
}

export function accessibleName(item: DayItem, day: string, options: ItemTextOptions = {}): string {
  const o = item.occurrence;
  let text = `${occurrenceTitle(o)}, ${isLongBar(item, options.asBar === true) ? entryRange(item) : entryTimeOnDay(item, day)}`;
  if (o.space) text += `, ${o.space.name}`;
  const note = occurrenceNote(o);
  if (note) text += `. ${note}`;
  if (hasSessionMark(o)) text += ". Sessão registrada";
  return text;
}

export function hoverText(item: DayItem, day: string, options: ItemTextOptions & { dragHint?: string | null } = {}): string {
  const o = item.occurrence;
  const location = (o.location || o.event.location || "").trim();
  const time = isLongBar(item, options.asBar === true) ? entryRange(item) : listTime(item, day);
  const owner = shareOwnerOfImport(o.event.importId);
  const lines = [
    occurrenceTitle(o),
    [time, location, o.space?.name ?? ""].filter((part) => part !== "").join(" · "),
    owner ? `Compartilhado por ${owner}` : "",
    occurrenceNote(o) ?? "",
    sessionSummary(o) ?? "",
    options.dragHint ?? "",
  ];
  return lines.filter((line) => line !== "").join("\n");
}
