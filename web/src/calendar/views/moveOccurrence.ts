// Saving a dragged occurrence: the event itself, this date only, this date and
// the following ones, or the whole series; with the notice to show and, where
// the change can be taken back, its undo.
import { CalendarEngineError } from "../errors";
import { changeOccurrence, eventFields, splitSeries, undoOccurrenceChange, updateEvent } from "../adapter";
import { occurrenceTitle } from "./grid";
import { timeLabel, weekdayAndDate } from "./labels";
import { CUSTOM_RULE_HINT, rruleForShiftedSeries, shiftTimingToSeries, type EditScope } from "../dates/recurrence";
import { datePart, instantToLocal } from "../dates/time";
import type { EventOccurrence, EventOverrideDto, EventTimingDto } from "../types";

export interface MoveOutcome {
  notice: string;
  undo?: () => Promise<unknown>;
}

/** What the notice adds when changing the series' time dropped changed dates. */
export function removedOverridesSuffix(count: number | null | undefined): string {
  const n = typeof count === "number" && Number.isFinite(count) ? count : 0;
  if (n <= 0) return "";
  if (n === 1) return " Uma mudança feita numa ocorrência isolada foi desfeita porque a hora da série mudou.";
  return ` ${n} mudanças feitas em ocorrências isoladas foram desfeitas porque a hora da série mudou.`;
}

/** "sex, 7 de nov" for a day, "sex, 7 de nov, 20:00" for a time read in the viewer's zone. */
export function whenText(timing: EventTimingDto, viewerZone: string): string {
  if (timing.isAllDay) return weekdayAndDate(timing.startDate as string);
  const local = instantToLocal(timing.startUtc as string, viewerZone);
  return `${weekdayAndDate(datePart(local))}, ${timeLabel(local)}`;
}

function startDateOf(timing: Pick<EventTimingDto, "isAllDay" | "startDate" | "startLocal">): string {
  return timing.isAllDay ? (timing.startDate as string) : datePart(timing.startLocal as string);
}

function formerTiming(former: EventOverrideDto, occurrence: EventOccurrence) {
  const { isAllDay, timezoneId } = occurrence.event;
  return isAllDay
    ? { isAllDay: true, timezoneId, startDate: former.startDate ?? null, endDate: former.endDate ?? null }
    : { isAllDay: false, timezoneId, startLocal: former.startLocal ?? null, endLocal: former.endLocal ?? null };
}

function shiftedRule(occurrence: EventOccurrence, newDate: string): string {
  const rule = rruleForShiftedSeries(occurrence.event, datePart(occurrence.occurrenceId), newDate);
  if (!rule) throw new CalendarEngineError(CUSTOM_RULE_HINT);
  return rule;
}

export async function moveOccurrence(
  spaceId: string,
  occurrence: EventOccurrence,
  timing: EventTimingDto,
  scope: EditScope,
  viewerZone: string,
): Promise<MoveOutcome> {
  const event = occurrence.event;
  const title = occurrenceTitle(occurrence);

  if (!event.rrule) {
    const before = eventFields(event);
    const result = await updateEvent(spaceId, event, { ...before, timing, rrule: null });
    return {
      notice: `"${title}" foi para ${whenText(timing, viewerZone)}.${removedOverridesSuffix(result.removedOverrides)}`,
      undo: () => updateEvent(spaceId, result.event, before),
    };
  }

  if (scope === "this") {
    const id = occurrence.occurrenceId;
    const former = (event.overrides ?? []).find((o) => o.originalStart === id && o.overrideType === "MODIFIED");
    await changeOccurrence(spaceId, event.id, id, {
      timing,
      title: occurrence.title,
      description: occurrence.description,
      location: occurrence.location,
    });
    const undo = former
      ? () =>
          changeOccurrence(spaceId, event.id, id, {
            timing: formerTiming(former, occurrence),
            title: former.title ?? null,
            description: former.description ?? null,
            location: former.location ?? null,
            ...(former.source ? { source: former.source } : {}),
          })
      : () => undoOccurrenceChange(spaceId, event.id, id);
    return { notice: `Esta ocorrência de "${title}" foi para ${whenText(timing, viewerZone)}.`, undo };
  }

  const first = event.isAllDay ? event.startDate : event.startLocal;
  if (scope === "following" && occurrence.occurrenceId !== first) {
    const rule = shiftedRule(occurrence, startDateOf(timing));
    const result = await splitSeries(spaceId, event, occurrence.occurrenceId, { ...eventFields(event), timing, rrule: rule });
    return {
      notice: `"${title}" vai para ${whenText(timing, viewerZone)} desta ocorrência em diante.${removedOverridesSuffix(result.removedOverrides)}`,
    };
  }

  const seriesTiming = shiftTimingToSeries(occurrence, timing);
  const rule = shiftedRule(occurrence, startDateOf(seriesTiming));
  const result = await updateEvent(spaceId, event, { ...eventFields(event), timing: seriesTiming, rrule: rule });
  return {
    notice: `A série "${title}" mudou: agora começa ${whenText(seriesTiming, viewerZone)}.${removedOverridesSuffix(result.removedOverrides)}`,
  };
}
