// One function per calendar command, with the few checks the page makes
// before sending: a rule is checked with the native side's own subset, and an
// occurrence's timing gets its instants. Rejections are not caught here.
import { invokeCommand } from "../bridge/errors";
import { CalendarEngineError } from "./errors";
import { ruleEndingBefore, validateRrule } from "./dates/recurrence";
import { deviceTimeZone, localToInstant, parseInstant, requireKnownTimeZone } from "./dates/time";
import type { CalendarDto, CalendarPreferencesDto, EventDto, EventTimingDto } from "./types";

export type RelationType = "PREPARATION" | "SUMMARY" | "LOGISTICS" | "REFERENCE";

export const relationLabels: Record<RelationType, string> = {
  PREPARATION: "Preparação",
  SUMMARY: "Ata / resumo",
  LOGISTICS: "Logística",
  REFERENCE: "Referência",
};

export interface EventFieldsDto {
  title: string;
  description: string;
  location: string;
  timing: EventTimingDto;
  rrule: string | null;
  holidayPolicy?: string | null;
  /** Left out for a new event, which gets "BUSY" and "CONFIRMED". */
  availability?: string;
  status?: string;
  color?: string | null;
}

export interface UpdateEventResultDto {
  event: EventDto;
  removedOverrides: number;
}

export interface SplitEventSeriesResultDto {
  previous: EventDto;
  created: EventDto | null;
  removedOverrides: number;
}

export interface SpaceCalendarDto {
  workspaceId: string;
  workspaceName: string;
  isPersonal: boolean;
  role: string;
  canEditEvents?: boolean | null;
  canAddEvents?: boolean | null;
  canCreatePolls?: boolean | null;
  calendar: CalendarDto;
}

export interface NoteEventDto {
  relationType: RelationType | string;
  event: EventDto;
}

export interface CalendarChanges {
  expectedSyncRevision: number;
  name?: string;
  color?: string | null;
  timezoneId?: string;
  defaultHolidayPolicy?: string;
}

/** The fields of an event as it is stored, ready to be sent back changed. */
export function eventFields(event: EventDto): EventFieldsDto {
  return {
    title: event.title ?? "",
    description: event.description ?? "",
    location: event.location ?? "",
    timing: {
      isAllDay: event.isAllDay === true,
      timezoneId: event.timezoneId,
      startLocal: event.startLocal ?? null,
      endLocal: event.endLocal ?? null,
      startUtc: event.startUtc ?? null,
      endUtc: event.endUtc ?? null,
      startDate: event.startDate ?? null,
      endDate: event.endDate ?? null,
    },
    rrule: event.rrule ?? null,
    holidayPolicy: event.holidayPolicy ?? null,
    availability: event.availability ?? "BUSY",
    status: event.status ?? "CONFIRMED",
    color: event.color ?? null,
  };
}

type TimingInput = Pick<EventTimingDto, "isAllDay" | "timezoneId"> & Partial<EventTimingDto>;

/** An override's timing: all-day keeps its dates; timed gets its instants from its local times. */
export function overrideTiming(timing: TimingInput): Partial<EventTimingDto> {
  const zone = timing.timezoneId;
  requireKnownTimeZone(zone);
  if (timing.isAllDay) {
    return { isAllDay: true, timezoneId: zone, startDate: timing.startDate ?? null, endDate: timing.endDate ?? null };
  }
  const startUtc = localToInstant(timing.startLocal as string, zone).utc;
  const endUtc = localToInstant(timing.endLocal as string, zone).utc;
  if (parseInstant(endUtc) < parseInstant(startUtc)) throw new CalendarEngineError("Evento termina antes de começar");
  return { isAllDay: false, timezoneId: zone, startLocal: timing.startLocal ?? null, endLocal: timing.endLocal ?? null, startUtc, endUtc };
}

function checkRule(fields: EventFieldsDto): void {
  if (fields.rrule) validateRrule(fields.rrule, fields.timing.isAllDay);
}

export function getSpaceCalendar(workspaceId: string, defaultTimezoneId: string = deviceTimeZone()): Promise<CalendarDto> {
  return invokeCommand("db_get_workspace_calendar", { workspaceId, defaultTimezoneId });
}

export function updateCalendar(workspaceId: string, calendarId: string, payload: CalendarChanges): Promise<CalendarDto> {
  return invokeCommand("db_update_calendar", { workspaceId, calendarId, payload });
}

export function listEvents(workspaceId: string, calendarId: string, from: string, to: string): Promise<EventDto[]> {
  return invokeCommand("db_list_events", { workspaceId, calendarId, from, to });
}

export function searchEvents(workspaceId: string, query: string): Promise<EventDto[]> {
  return invokeCommand("db_search_events", { workspaceId, query });
}

export async function createEvent(workspaceId: string, calendarId: string, fields: EventFieldsDto): Promise<EventDto> {
  checkRule(fields);
  return invokeCommand("db_create_event", { workspaceId, calendarId, fields });
}

export async function updateEvent(
  workspaceId: string,
  event: Pick<EventDto, "id" | "syncRevision">,
  fields: EventFieldsDto,
): Promise<UpdateEventResultDto> {
  checkRule(fields);
  return invokeCommand("db_update_event", {
    workspaceId,
    eventId: event.id,
    payload: { expectedSyncRevision: event.syncRevision, fields },
  });
}

export function trashEvent(workspaceId: string, eventId: string): Promise<unknown> {
  return invokeCommand("db_trash_event", { workspaceId, eventId });
}

export function cancelOccurrence(workspaceId: string, eventId: string, originalStart: string, source = "USER"): Promise<unknown> {
  return invokeCommand("db_set_event_override", {
    workspaceId,
    eventId,
    payload: { originalStart, overrideType: "CANCELLED", source },
  });
}

export interface OccurrenceChange {
  timing: TimingInput;
  title?: string | null;
  description?: string | null;
  location?: string | null;
  source?: string;
}

export function changeOccurrence(workspaceId: string, eventId: string, originalStart: string, change: OccurrenceChange): Promise<unknown> {
  const payload: Record<string, unknown> = { originalStart, overrideType: "MODIFIED", timing: overrideTiming(change.timing) };
  for (const key of ["title", "description", "location", "source"] as const) {
    if (change[key] !== undefined) payload[key] = change[key];
  }
  return invokeCommand("db_set_event_override", { workspaceId, eventId, payload });
}

export function undoOccurrenceChange(workspaceId: string, eventId: string, originalStart: string): Promise<unknown> {
  return invokeCommand("db_delete_event_override", { workspaceId, eventId, originalStart });
}

type SeriesEvent = Pick<EventDto, "id" | "syncRevision" | "rrule" | "isAllDay" | "timezoneId">;

/** Ends the series before `splitAt` and carries the rest into a new series made of `fields`. */
export async function splitSeries(
  workspaceId: string,
  event: SeriesEvent,
  splitAt: string,
  fields: EventFieldsDto,
): Promise<SplitEventSeriesResultDto> {
  checkRule(fields);
  const previousRrule = ruleEndingBefore(event, splitAt);
  return invokeCommand("db_split_event_series", {
    workspaceId,
    eventId: event.id,
    payload: { expectedSyncRevision: event.syncRevision, splitAt, previousRrule, fields },
  });
}

/** Ends the series before `splitAt`, keeping nothing after it. */
export async function endSeriesAt(workspaceId: string, event: SeriesEvent, splitAt: string): Promise<SplitEventSeriesResultDto> {
  const previousRrule = ruleEndingBefore(event, splitAt);
  return invokeCommand("db_split_event_series", {
    workspaceId,
    eventId: event.id,
    payload: { expectedSyncRevision: event.syncRevision, splitAt, previousRrule },
  });
}

export function linkNoteEvent(workspaceId: string, eventId: string, noteId: string, relationType: RelationType): Promise<EventDto> {
  return invokeCommand("db_link_note_event", { workspaceId, eventId, noteId, relationType });
}

export function unlinkNoteEvent(workspaceId: string, eventId: string, noteId: string, relationType: RelationType): Promise<EventDto> {
  return invokeCommand("db_unlink_note_event", { workspaceId, eventId, noteId, relationType });
}

export function listNoteEvents(workspaceId: string, noteId: string): Promise<NoteEventDto[]> {
  return invokeCommand("db_list_note_events", { workspaceId, noteId });
}

/** The space's live notes, only their id and title. */
export async function listNotesToLink(workspaceId: string): Promise<{ id: string; title: string }[]> {
  const answer = await invokeCommand<{ id: string; title: string }[]>("db_list_notes", {
    workspaceId,
    notebookId: null,
    isFavorite: null,
    isTrashed: false,
  });
  return (Array.isArray(answer) ? answer : []).map((n) => ({ id: n.id, title: n.title }));
}

export function listSpaceCalendars(): Promise<SpaceCalendarDto[]> {
  return invokeCommand("db_list_space_calendars");
}

export function personalSpace(): Promise<string | null> {
  return invokeCommand("db_personal_space");
}

export function getCalendarPreferences(): Promise<CalendarPreferencesDto> {
  return invokeCommand("calendar_get_preferences");
}

/** Stores the preferences; fields left out keep their stored values. */
export function setCalendarPreferences(preferences: Partial<CalendarPreferencesDto>): Promise<CalendarPreferencesDto> {
  return invokeCommand("calendar_set_preferences", { preferences });
}
