// The event editor's form and what it sends: the form of a new event or of
// one occurrence, its check, the rule it stands for, the fields of the native
// side, and the save, delete and restore of an occurrence by scope.
import {
  cancelOccurrence,
  changeOccurrence,
  createEvent,
  endSeriesAt,
  eventFields,
  overrideTiming,
  splitSeries,
  trashEvent,
  undoOccurrenceChange,
  updateEvent,
  type EventFieldsDto,
} from "../adapter";
import type { HolidayCalendar } from "../dates/holidays";
import { shortDate } from "../views/labels";
import { expandEvent } from "../dates/occurrences";
import {
  defaultRecurrenceModel,
  presetIdOf,
  recurrenceModelToRrule,
  recurrencePresets,
  rruleToRecurrenceModel,
  type EditScope,
  type EditScopeChoice,
  type RecurrenceModel,
} from "../dates/recurrence";
import { errorMessageOr } from "../../bridge/errors";
import { remindersForKind, setEventReminders } from "./reminders";
import {
  addDays,
  datePart,
  daysBetween,
  formatLocal,
  instantToLocal,
  localToInstant,
  parseLocal,
  timePart,
  weekdayOf,
} from "../dates/time";
import type { CalendarDto, EventDto, EventOccurrence, EventOverrideDto, EventTimingDto, Occurrence } from "../types";

export type RepeatChoice = string; // "none", a preset id, "custom" or "keep"

export interface EventForm {
  timezoneId: string;
  title: string;
  isAllDay: boolean;
  startDate: string;
  endDate: string;
  startTime: string;
  endTime: string;
  repeat: RepeatChoice;
  repeatTouched: boolean;
  custom: RecurrenceModel;
  holidayPolicy: string;
  location: string;
  description: string;
  color: string;
}

export interface NewEventTarget {
  kind: "create";
  date: string;
  time?: string;
  title?: string;
  description?: string;
  workspaceId?: string;
}

export interface EditTarget<O extends EventOccurrence = EventOccurrence> {
  kind: "edit";
  occurrence: O;
}

export type EditorTarget<O extends EventOccurrence = EventOccurrence> = NewEventTarget | EditTarget<O>;

const TIME_RE = /^([01]\d|2[0-3]):([0-5]\d)$/;
const pad2 = (n: number) => String(n).padStart(2, "0");

/** The target time plus an hour; 23:59 from 23:00 on, 20:00 when the time cannot be read. */
function endTimeAfter(time: string): string {
  const m = TIME_RE.exec(time);
  if (!m) return "20:00";
  const hour = Number(m[1]);
  if (hour >= 23) return "23:59";
  return `${pad2(hour + 1)}:${m[2]}`;
}

export function newEventForm(target: NewEventTarget, calendar: Pick<CalendarDto, "timezoneId">): EventForm {
  const time = target.time;
  return {
    timezoneId: calendar.timezoneId,
    title: target.title ?? "",
    isAllDay: false,
    startDate: target.date,
    endDate: target.date,
    startTime: time ? time : "19:00",
    endTime: time ? endTimeAfter(time) : "20:00",
    repeat: "none",
    repeatTouched: true,
    custom: defaultRecurrenceModel(target.date),
    holidayPolicy: "",
    location: "",
    description: target.description ?? "",
    color: "",
  };
}

/** The date the occurrence starts on, in the event's own zone. */
export function occurrenceDate(o: Pick<Occurrence, "isAllDay" | "startDate" | "startUtc">, zone: string): string {
  return o.isAllDay ? (o.startDate as string) : datePart(instantToLocal(o.startUtc as string, zone));
}

export function occurrenceForm(o: EventOccurrence): EventForm {
  const event = o.event;
  const zone = event.timezoneId;
  const date = occurrenceDate(o, zone);
  const rule = event.rrule ?? null;
  const policy = event.holidayPolicy ?? "";
  const preset = presetIdOf(rule, date, policy);
  const model = preset === null && rule ? rruleToRecurrenceModel(rule, { startDate: date, timezoneId: zone }) : null;
  const start = o.isAllDay ? null : instantToLocal(o.startUtc as string, zone);
  const end = o.isAllDay ? null : instantToLocal(o.endUtc as string, zone);
  return {
    timezoneId: zone,
    title: o.title ?? event.title ?? "",
    isAllDay: o.isAllDay,
    startDate: start ? datePart(start) : (o.startDate as string),
    endDate: end ? datePart(end) : (o.endDate as string),
    startTime: start ? timePart(start).slice(0, 5) : "19:00",
    endTime: end ? timePart(end).slice(0, 5) : "20:00",
    repeat: preset ?? (model ? "custom" : "keep"),
    repeatTouched: false,
    custom: model ?? defaultRecurrenceModel(date),
    holidayPolicy: policy,
    location: o.location ?? event.location ?? "",
    description: o.description ?? event.description ?? "",
    color: event.color ?? "",
  };
}

/** The rule the form stands for; an untouched custom or kept rule goes back as it is. */
export function formRule(form: EventForm, event: Pick<EventDto, "rrule"> | null): string | null {
  if (event && !form.repeatTouched && (form.repeat === "custom" || form.repeat === "keep")) return event.rrule ?? null;
  if (form.repeat === "none") return null;
  if (form.repeat === "keep") return event?.rrule ?? null;
  if (form.repeat === "custom") {
    return recurrenceModelToRrule(form.custom, { startDate: form.startDate, isAllDay: form.isAllDay, timezoneId: form.timezoneId });
  }
  return recurrencePresets(form.startDate).find((p) => p.id === form.repeat)?.rule ?? null;
}

const isWhole = (n: number, lo: number, hi: number) => Number.isInteger(n) && n >= lo && n <= hi;

/** The first problem of the form, or null. */
export function checkEventForm(form: EventForm): string | null {
  if (form.title.trim() === "") return "Dê um título ao evento.";
  if (!form.startDate || !form.endDate) return "Escolha as datas.";
  if (!form.isAllDay && (!form.startTime || !form.endTime)) return "Escolha os horários.";
  const before = form.isAllDay
    ? form.endDate < form.startDate
    : `${form.endDate}T${form.endTime}` < `${form.startDate}T${form.startTime}`;
  if (before) return "O fim precisa ser depois do começo.";
  if (form.repeat === "custom") {
    const c = form.custom;
    if (!isWhole(c.interval, 1, 999)) return "O intervalo da repetição vai de 1 a 999.";
    if (c.freq === "WEEKLY" && c.weekdays.length === 0) return "Escolha ao menos um dia da semana.";
    if (c.freq === "MONTHLY" && c.monthlyMode === "ordinal" && (c.weekdays.length === 0 || c.ordinals.length === 0)) {
      return "Escolha a semana do mês e o dia da semana.";
    }
    if (c.freq === "MONTHLY" && c.monthlyMode === "day" && !isWhole(c.monthDay, 1, 31)) return "O dia do mês vai de 1 a 31.";
    if (c.end.kind === "count" && !isWhole(c.end.count, 1, 5000)) return "O número de vezes vai de 1 a 5000.";
    if (c.end.kind === "until" && (!c.end.date || c.end.date < form.startDate)) {
      return "A data final da repetição precisa ser depois do começo.";
    }
  }
  return null;
}

// --- editing ------------------------------------------------------------------------

const localOf = (date: string, time: string) => parseLocal(`${date}T${time}:00`);

/**
 * A change of the start: the end keeps the duration when every date and time
 * was filled, and a ready choice that the new day does not offer becomes the
 * custom form of the same rule (or no repetition).
 */
export function changeStart(form: EventForm, change: { startDate?: string; startTime?: string }, event: EventDto | null): EventForm {
  const next = { ...form, ...change };
  const value = change.startDate ?? change.startTime;
  if (value && form.startDate && form.endDate && form.startTime && form.endTime) {
    const duration = Math.max(0, localOf(form.endDate, form.endTime) - localOf(form.startDate, form.startTime));
    const end = formatLocal(localOf(next.startDate, next.startTime) + duration);
    next.endDate = datePart(end);
    next.endTime = timePart(end).slice(0, 5);
  }
  if (change.startDate && change.startDate !== form.startDate && !["none", "custom", "keep"].includes(form.repeat)) {
    const offered = recurrencePresets(change.startDate).some((p) => p.id === form.repeat);
    if (!offered) {
      const rule = formRule(form, event);
      const model = rule ? rruleToRecurrenceModel(rule, { startDate: change.startDate, timezoneId: form.timezoneId }) : null;
      next.repeat = model ? "custom" : "none";
      if (model) next.custom = model;
    }
  }
  return next;
}

/** A choice in "Repetir". */
export function chooseRepeat(form: EventForm, repeat: RepeatChoice, event: EventDto | null): EventForm {
  const next: EventForm = { ...form, repeat, repeatTouched: true };
  const preset = recurrencePresets(form.startDate).find((p) => p.id === repeat);
  if (preset?.holidayPolicy) next.holidayPolicy = preset.holidayPolicy;
  if (repeat === "custom" && form.repeat !== "custom") {
    const rule = formRule(form, event);
    const model = rule ? rruleToRecurrenceModel(rule, { startDate: form.startDate, timezoneId: form.timezoneId }) : null;
    if (model && model.freq === "MONTHLY" && model.monthlyMode === "ordinal") {
      next.custom = model;
    } else {
      next.custom = { ...defaultRecurrenceModel(form.startDate), freq: "MONTHLY", end: model?.end ?? { kind: "never" } };
    }
  }
  return next;
}

// --- what is sent ---------------------------------------------------------------------

/** The form's timing with its instants; raises for an unknown zone or a bad time. */
export function formTiming(form: EventForm): EventTimingDto {
  const base: EventTimingDto = {
    isAllDay: form.isAllDay,
    timezoneId: form.timezoneId,
    startLocal: null,
    endLocal: null,
    startUtc: null,
    endUtc: null,
    startDate: null,
    endDate: null,
  };
  const input = form.isAllDay
    ? { ...base, startDate: form.startDate, endDate: form.endDate }
    : { ...base, startLocal: `${form.startDate}T${form.startTime}:00`, endLocal: `${form.endDate}T${form.endTime}:00` };
  return { ...base, ...overrideTiming(input) };
}

export function formFields(form: EventForm, event: EventDto | null, timing: EventTimingDto = formTiming(form)): EventFieldsDto {
  const fields: EventFieldsDto = {
    title: form.title,
    description: form.description,
    location: form.location,
    timing,
    rrule: formRule(form, event),
    holidayPolicy: form.holidayPolicy || null,
    color: form.color || null,
  };
  if (event) {
    fields.availability = event.availability ?? "BUSY";
    fields.status = event.status ?? "CONFIRMED";
  }
  return fields;
}

/** The timing of a "Só esta" change in the event's own zone. */
function timingInEventZone(form: EventForm, eventZone: string): EventTimingDto {
  if (form.isAllDay || form.timezoneId === eventZone) return formTiming({ ...form, timezoneId: eventZone });
  const toEvent = (date: string, time: string) =>
    instantToLocal(localToInstant(`${date}T${time}:00`, form.timezoneId).utc, eventZone);
  const start = toEvent(form.startDate, form.startTime);
  const end = toEvent(form.endDate, form.endTime);
  return formTiming({
    ...form,
    timezoneId: eventZone,
    startDate: datePart(start),
    startTime: timePart(start).slice(0, 5),
    endDate: datePart(end),
    endTime: timePart(end).slice(0, 5),
  });
}

/** The event's first start: a date, or the date of its start in its zone. */
function seriesStartDate(event: EventDto): string {
  return event.isAllDay ? (event.startDate as string) : datePart(event.startLocal as string);
}

export function isFirstOccurrence(o: EventOccurrence): boolean {
  const event = o.event;
  return o.occurrenceId === (event.isAllDay ? event.startDate : event.startLocal);
}

export function overrideOf(o: EventOccurrence): EventOverrideDto | null {
  return (o.event.overrides ?? []).find((x) => x.originalStart === o.occurrenceId) ?? null;
}

export const ONE_OCCURRENCE_HINT = "Uma ocorrência isolada não muda entre dia inteiro e com hora.";

export function saveScopeChoices(form: EventForm, event: EventDto): EditScopeChoice[] {
  const changesKind = form.isAllDay !== event.isAllDay;
  return [
    { id: "this", label: "Só esta", disabled: changesKind, hint: changesKind ? ONE_OCCURRENCE_HINT : null },
    { id: "following", label: "Esta e as próximas", disabled: false, hint: null },
    { id: "all", label: "Toda a série", disabled: false, hint: null },
  ];
}

export const deleteScopeChoices: readonly EditScopeChoice[] = [
  { id: "this", label: "Só esta ocorrência", disabled: false, hint: null },
  { id: "following", label: "Esta e as próximas", disabled: false, hint: null },
  { id: "all", label: "Toda a série", disabled: false, hint: null },
];

export function removedOverridesNotice(count: number | null | undefined): string | null {
  const n = count ?? 0;
  if (n <= 0) return null;
  const head = n === 1 ? "Uma mudança feita numa ocorrência isolada foi desfeita" : `${n} mudanças feitas em ocorrências isoladas foram desfeitas`;
  return `${head} porque a hora ou a repetição da série mudou.`;
}

export interface CreateRequest {
  workspaceId: string;
  calendarId: string;
  /** The space the editor was opened for: creating elsewhere is said in the notice. */
  openedWorkspaceId: string;
  spaceName: string;
  form: EventForm;
  reminders: readonly number[];
}

/** Creates the event and stores its reminders; the notice says what the user should know. */
export async function createFromForm(request: CreateRequest): Promise<{ event: EventDto; notice: string | null }> {
  const { form } = request;
  const event = await createEvent(request.workspaceId, request.calendarId, formFields(form, null));
  const minutes = remindersForKind(request.reminders, form.isAllDay);
  if (minutes.length > 0) {
    try {
      await setEventReminders(request.workspaceId, event.id, minutes);
    } catch (error) {
      return { event, notice: `O evento foi criado, mas o aviso não foi gravado: ${errorMessageOr(error, "tente de novo pelo evento")}.` };
    }
  }
  const elsewhere = request.workspaceId !== request.openedWorkspaceId;
  return { event, notice: elsewhere ? `Evento criado no espaço ${request.spaceName}.` : null };
}

/** Saves the form over an occurrence; `scope` is needed for a repeating event. */
export async function saveOccurrence(
  workspaceId: string,
  o: EventOccurrence,
  form: EventForm,
  scope: EditScope | null,
): Promise<string | null> {
  const event = o.event;
  if (!event.rrule) {
    const result = await updateEvent(workspaceId, event, formFields(form, event));
    return removedOverridesNotice(result?.removedOverrides);
  }
  if (scope === "this") {
    const timing = timingInEventZone(form, event.timezoneId);
    if ((form.color || null) !== (event.color || null)) {
      // The colour belongs to the series.
      await updateEvent(workspaceId, event, { ...eventFields(event), color: form.color || null });
    }
    const differs = (value: string, stored: string | null | undefined) => value !== (stored ?? "");
    await changeOccurrence(workspaceId, event.id, o.occurrenceId, {
      timing,
      ...(form.title.trim() !== (event.title ?? "").trim() ? { title: form.title.trim() } : {}),
      ...(differs(form.description, event.description) ? { description: form.description } : {}),
      ...(differs(form.location, event.location) ? { location: form.location } : {}),
    });
    return null;
  }
  if (scope === "following" && !isFirstOccurrence(o)) {
    const result = await splitSeries(workspaceId, event, o.occurrenceId, formFields(form, event));
    return removedOverridesNotice(result?.removedOverrides);
  }
  // The whole series moves by as many days as this date moved.
  const shift = daysBetween(occurrenceDate(o, event.timezoneId), form.startDate);
  const first = addDays(seriesStartDate(event), shift);
  const span = daysBetween(form.startDate, form.endDate);
  const seriesForm = { ...form, startDate: first, endDate: addDays(first, span) };
  const fields = formFields(seriesForm, event);
  fields.rrule = formRule({ ...form, startDate: shift === 0 ? form.startDate : first }, event);
  const result = await updateEvent(workspaceId, event, fields);
  return removedOverridesNotice(result?.removedOverrides);
}

export async function deleteOccurrence(workspaceId: string, o: EventOccurrence, scope: EditScope | null): Promise<string> {
  const event = o.event;
  if (!event.rrule || scope === "all" || scope === null || (scope === "following" && isFirstOccurrence(o))) {
    await trashEvent(workspaceId, event.id);
    return "Evento movido para a lixeira.";
  }
  if (scope === "this") {
    await cancelOccurrence(workspaceId, event.id, o.occurrenceId, "USER");
    return "Ocorrência cancelada.";
  }
  await endSeriesAt(workspaceId, event, o.occurrenceId);
  return "A série termina antes desta ocorrência.";
}

export async function restoreOccurrence(workspaceId: string, o: EventOccurrence): Promise<string> {
  await undoOccurrenceChange(workspaceId, o.event.id, o.occurrenceId);
  return "A ocorrência voltou a seguir a série.";
}

// --- next dates -------------------------------------------------------------------------

export interface NextDate {
  text: string;
  struck: boolean;
  moved: boolean;
  occurrence: Occurrence;
}

const SHORT_WEEKDAYS = ["dom", "seg", "ter", "qua", "qui", "sex", "sáb"];

/** The first six dates of the form's series as the viewer sees them; null when there is none to show. */
export function nextDates(
  form: EventForm,
  event: EventDto | null,
  options: { viewerZone: string; holidays?: HolidayCalendar | null; calendarHolidayPolicy?: string | null },
): NextDate[] | null {
  if (checkEventForm({ ...form, title: form.title.trim() || "x" }) !== null) return null;
  try {
    const rule = formRule(form, event);
    if (!rule) return null;
    const timing = formTiming(form);
    const preview: EventDto = {
      id: event?.id ?? "novo",
      title: form.title,
      ...timing,
      rrule: rule,
      holidayPolicy: form.holidayPolicy || null,
    };
    const list = expandEvent(preview, {
      from: form.startDate,
      to: addDays(form.startDate, 400),
      viewerTimeZone: options.viewerZone,
      holidays: options.holidays ?? null,
      calendarHolidayPolicy: options.calendarHolidayPolicy ?? null,
      limit: 8,
    });
    return list.slice(0, 6).map((o) => {
      const date = o.isAllDay ? (o.startDate as string) : datePart(instantToLocal(o.startUtc as string, options.viewerZone));
      return {
        text: `${SHORT_WEEKDAYS[weekdayOf(date)]} ${shortDate(date)}`,
        struck: o.status === "CANCELLED" || o.status === "SKIPPED_HOLIDAY",
        moved: o.movedByHoliday !== null,
        occurrence: o,
      };
    });
  } catch {
    return null;
  }
}
