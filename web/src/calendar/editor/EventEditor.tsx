// The dialog in which an event is created, or one of its dates is looked at,
// changed, repeated, recoloured, deleted or restored. A repeating event asks
// where a change or a deletion applies before anything is sent.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { X } from "lucide-react";
import { normalizeColor } from "../../blocks/vocabulary";
import { errorMessageOr } from "../../bridge/errors";
import { useFocusTrap } from "../../lib/useFocusTrap";
import { ColorPicker } from "../ColorPicker";
import {
  changeStart,
  checkEventForm,
  chooseRepeat,
  createFromForm,
  deleteOccurrence,
  deleteScopeChoices,
  newEventForm,
  nextDates,
  occurrenceDate,
  occurrenceForm,
  overrideOf,
  restoreOccurrence,
  saveOccurrence,
  saveScopeChoices,
  type EditorTarget,
  type EventForm,
} from "./eventForm";
import type { HolidayCalendar } from "../dates/holidays";
import { longDate, shortDate } from "../views/labels";
import { NoteLinksSection } from "./NoteLinksSection";
import {
  describeRecurrenceModel,
  describeRrule,
  holidayPolicyOptions,
  ordinalChoices,
  recurrencePresets,
  weekdayChoices,
  type EditScope,
  type EditScopeChoice,
  type Freq,
  type MonthlyMode,
  type RecurrenceModel,
  type WeekdayCode,
} from "../dates/recurrence";
import { ReminderSection, useEventReminders } from "./ReminderSection";
import { subscriptionNameOfImport } from "../subscriptions";
import { TimeZonePicker } from "./TimeZonePicker";
import { addDays, datePart, instantToLocal, localToInstant, offsetLabel, parseInstant, timePart, weekdayOf, zoneLabel } from "../dates/time";
import type { AreaOccurrence, CalendarDto, EventDto } from "../types";
import { occurrenceNote } from "../views/viewText";
import "./eventEditor.css";

export interface EditorSpace {
  workspaceId: string;
  name: string;
  calendar: CalendarDto;
  color: string | null;
}

export interface SessionRecordSlotProps {
  workspaceId: string;
  occurrence: AreaOccurrence;
  event: EventDto;
  readOnly: boolean;
  /** The record changed: the editor keeps the answered event and counts as changed. */
  onEventChange(event: EventDto): void;
}

export type EditorOutcome = { saved: false } | { saved: true; notice: string | null };

export interface EventEditorProps {
  workspaceId: string;
  calendar: CalendarDto;
  spaceName: string;
  /** For a new event in the main calendar: where it may be created, the main space first. */
  spaces?: readonly EditorSpace[];
  viewerZone: string;
  holidays: HolidayCalendar | null;
  target: EditorTarget<AreaOccurrence>;
  readOnlyReason?: string | null;
  onClose(outcome: EditorOutcome): void;
  /** The play-session record of the occurrence. */
  renderSessionRecord?: (props: SessionRecordSlotProps) => ReactNode;
}

const FREQ_LABELS: Record<Freq, [string, string]> = {
  DAILY: ["dia", "dias"],
  WEEKLY: ["semana", "semanas"],
  MONTHLY: ["mês", "meses"],
  YEARLY: ["ano", "anos"],
};
const ORDINAL_LABELS: Record<number, string> = { 1: "1ª", 2: "2ª", 3: "3ª", 4: "4ª", 5: "5ª", [-1]: "última" };
const SHORT_WEEKDAYS = ["dom", "seg", "ter", "qua", "qui", "sex", "sáb"];
const SUBSCRIPTION_TAIL = ", que se atualiza sozinha. Mude lá: o que for mudado aqui pode voltar como estava na próxima atualização.";

function toggle<T>(list: readonly T[], value: T): T[] {
  return list.includes(value) ? list.filter((v) => v !== value) : [...list, value];
}

/** "Para você (Lisboa): qui 6 de nov, 23:00 às 7 de nov, 02:00" */
function viewerLine(form: EventForm, viewerZone: string): string | null {
  if (form.isAllDay || form.timezoneId === viewerZone || checkEventForm({ ...form, title: "x" }) !== null) return null;
  try {
    const start = instantToLocal(localToInstant(`${form.startDate}T${form.startTime}:00`, form.timezoneId).utc, viewerZone);
    const end = instantToLocal(localToInstant(`${form.endDate}T${form.endTime}:00`, form.timezoneId).utc, viewerZone);
    const day = datePart(start);
    const endText = datePart(end) === day ? timePart(end).slice(0, 5) : `${shortDate(datePart(end))}, ${timePart(end).slice(0, 5)}`;
    return `Para você (${zoneLabel(viewerZone)}): ${SHORT_WEEKDAYS[weekdayOf(day)]} ${shortDate(day)}, ${timePart(start).slice(0, 5)} às ${endText}`;
  } catch {
    return null;
  }
}

function zoneOffsetText(form: EventForm): string {
  try {
    if (checkEventForm({ ...form, title: "x" }) === null) {
      return offsetLabel(form.timezoneId, parseInstant(localToInstant(`${form.startDate}T${form.startTime}:00`, form.timezoneId).utc));
    }
    return offsetLabel(form.timezoneId);
  } catch {
    return "";
  }
}

export function EventEditor(props: EventEditorProps) {
  const { target, calendar, viewerZone, holidays, readOnlyReason, onClose, renderSessionRecord } = props;
  const occurrence = target.kind === "edit" ? target.occurrence : null;
  const readOnly = !!readOnlyReason;
  const spaces = target.kind === "create" ? (props.spaces ?? []) : [];
  const [spaceId, setSpaceId] = useState(() => {
    const wanted = target.kind === "create" ? target.workspaceId : undefined;
    return wanted && spaces.some((s) => s.workspaceId === wanted) ? wanted : props.workspaceId;
  });
  const chosenSpace = spaces.find((s) => s.workspaceId === spaceId) ?? null;
  const workCalendar = chosenSpace?.calendar ?? calendar;
  const [event, setEventState] = useState<EventDto | null>(occurrence?.event ?? null);
  const [form, setForm] = useState<EventForm>(() => (target.kind === "edit" ? occurrenceForm(target.occurrence) : newEventForm(target, calendar)));
  // What the person last set, ahead of the drawn form: two changes handled
  // before the page redraws (a field typed, then Salvar at once) must both
  // count, so every change and the save start from here, not from the form
  // the handlers were drawn with.
  const latest = useRef({ form, event });
  const [error, setError] = useState<string | null>(null);
  const [saving, setSavingState] = useState(false);
  const savingNow = useRef(false);
  const setSaving = (on: boolean) => {
    savingNow.current = on;
    setSavingState(on);
  };
  const setEvent = (next: EventDto) => {
    latest.current.event = next;
    setEventState(next);
  };
  const [question, setQuestion] = useState<"save" | "delete" | null>(null);
  const [zoneOpen, setZoneOpen] = useState(false);
  const changed = useRef(false);
  const titleInput = useRef<HTMLInputElement>(null);
  const eventSpaceId = occurrence?.space?.workspaceId ?? props.workspaceId;
  const reminders = useEventReminders(occurrence ? eventSpaceId : spaceId, event?.id ?? null);

  const current = occurrence && event ? { ...occurrence, event } : null;
  const override = current ? overrideOf(current) : null;
  const series = !!event?.rrule || (!event && form.repeat !== "none");

  useEffect(() => titleInput.current?.focus(), []);

  const close = () => onClose(changed.current ? { saved: true, notice: null } : { saved: false });
  const closeRef = useRef(close);
  closeRef.current = close;
  const dialog = useRef<HTMLDivElement>(null);
  useFocusTrap(dialog, true, () => {
    if (question) setQuestion(null);
    else closeRef.current();
  });

  const update = (change: (current: EventForm, event: EventDto | null) => EventForm) => {
    const next = change(latest.current.form, latest.current.event);
    latest.current.form = next;
    setForm(next);
    setError(null);
  };
  const set = <K extends keyof EventForm>(key: K, value: EventForm[K]) => update((f) => ({ ...f, [key]: value }));
  const setCustom = (patch: CustomPatch) =>
    update((f) => ({ ...f, custom: { ...f.custom, ...(typeof patch === "function" ? patch(f.custom) : patch) }, repeatTouched: true }));

  const fail = (failure: unknown) => {
    console.error("Erro no evento:", failure);
    setError(errorMessageOr(failure, "Não foi possível gravar o evento."));
    setQuestion(null);
  };

  const run = async (action: () => Promise<string | null>) => {
    if (savingNow.current) return;
    setSaving(true);
    setError(null);
    try {
      const notice = await action();
      onClose({ saved: true, notice });
    } catch (failure) {
      fail(failure);
      setSaving(false);
    }
  };

  const save = (scope: EditScope | null = null) => {
    if (readOnly || savingNow.current) return;
    const { form, event: shown } = latest.current;
    const current = occurrence && shown ? { ...occurrence, event: shown } : null;
    const problem = checkEventForm(form);
    if (problem) {
      setError(problem);
      return;
    }
    if (current && current.event.rrule && scope === null) {
      setQuestion("save");
      return;
    }
    if (!current) {
      const name = chosenSpace?.name ?? props.spaceName;
      void run(async () =>
        (
          await createFromForm({
            workspaceId: spaceId,
            calendarId: workCalendar.id,
            openedWorkspaceId: props.workspaceId,
            spaceName: name,
            form,
            reminders: reminders.latest(),
          })
        ).notice,
      );
      return;
    }
    void run(() => saveOccurrence(eventSpaceId, current, form, scope));
  };

  const remove = (scope: EditScope | null = null) => {
    if (!current) return;
    if (current.event.rrule && scope === null) {
      setQuestion("delete");
      return;
    }
    void run(() => deleteOccurrence(eventSpaceId, current, scope));
  };

  const restore = () => {
    if (current) void run(() => restoreOccurrence(eventSpaceId, current));
  };

  const presets = useMemo(() => recurrencePresets(form.startDate || "2000-01-01"), [form.startDate]);
  const upcoming = useMemo(
    () =>
      form.repeat === "none"
        ? null
        : nextDates(form, event, { viewerZone, holidays, calendarHolidayPolicy: workCalendar.defaultHolidayPolicy }),
    [form, event, viewerZone, holidays, workCalendar.defaultHolidayPolicy],
  );

  const subscription = event ? subscriptionNameOfImport(event.importId) : null;
  const noneColor =
    normalizeColor(occurrence ? (occurrence.space?.color ?? occurrence.calendarColor ?? calendar.color) : (chosenSpace?.color ?? workCalendar.color)) ??
    undefined;
  const fieldsOff = readOnly || saving;

  let dateLine: string | null = null;
  if (current) {
    const ev = current.event;
    dateLine = longDate(occurrenceDate(current, ev.timezoneId));
    if (ev.rrule) {
      const seriesStart = ev.isAllDay ? (ev.startDate as string) : datePart(ev.startLocal as string);
      dateLine += ` · ${describeRrule(ev.rrule, { startDate: seriesStart, timezoneId: ev.timezoneId }, ev.holidayPolicy)}`;
    }
  }
  const note = current ? occurrenceNote(current) : null;
  const viewer = viewerLine(form, viewerZone);
  const choices: readonly EditScopeChoice[] = question === "save" && current ? saveScopeChoices(form, current.event) : deleteScopeChoices;

  return (
    <div
      className="modal-cover"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget && !saving) close();
      }}
    >
      <div ref={dialog} className="modal event-editor" role="dialog" aria-modal="true" aria-labelledby="event-editor-title">
        <header className="event-editor-head">
          <div className="event-editor-headings">
            <h2 id="event-editor-title">{occurrence ? "Editar evento" : "Novo evento"}</h2>
            {dateLine ? <p className="event-editor-date">{dateLine}</p> : null}
            {note ? <p className="editor-hint">{note}</p> : null}
            {subscription ? <p className="editor-hint">Vem da agenda {subscription + SUBSCRIPTION_TAIL}</p> : null}
          </div>
          <button type="button" className="icon-button" aria-label="Fechar" title="Fechar" onClick={close}>
            <X aria-hidden />
          </button>
        </header>

        {question ? (
          <div className="event-editor-question">
            <p>{question === "save" ? "Esta é uma série. Onde aplicar a mudança?" : "Esta é uma série. O que apagar?"}</p>
            <div className="cal-scope-choices">
              {choices.map((choice) => (
                <button
                  key={choice.id}
                  type="button"
                  className="btn btn-secondary cal-scope-choice"
                  disabled={saving || choice.disabled}
                  title={choice.hint ?? undefined}
                  onClick={() => (question === "save" ? save(choice.id) : remove(choice.id))}
                >
                  <span>{choice.label}</span>
                  {choice.disabled && choice.hint ? <small>{choice.hint}</small> : null}
                </button>
              ))}
            </div>
            <div className="button-row">
              <button type="button" className="btn btn-secondary" disabled={saving} onClick={() => setQuestion(null)}>
                Voltar
              </button>
            </div>
            {error ? (
              <p className="alert-line" role="alert">
                {error}
              </p>
            ) : null}
          </div>
        ) : (
          <form
            className="event-editor-form"
            onSubmit={(e) => {
              e.preventDefault();
              save();
            }}
          >
            {spaces.length > 1 ? (
              <label>
                <span>Espaço</span>
                <select className="input" value={spaceId} disabled={saving} onChange={(e) => setSpaceId(e.target.value)}>
                  {spaces.map((s) => (
                    <option key={s.workspaceId} value={s.workspaceId}>
                      {s.name}
                    </option>
                  ))}
                </select>
              </label>
            ) : null}
            {readOnly ? <p className="editor-hint event-readonly">{readOnlyReason} Os seus avisos deste evento você escolhe abaixo.</p> : null}

            <label>
              <span>Título</span>
              <input
                ref={titleInput}
                className="input"
                maxLength={255}
                placeholder="Ex.: Sessão da campanha"
                value={form.title}
                disabled={fieldsOff}
                onChange={(e) => set("title", e.target.value)}
              />
            </label>

            <div className="event-editor-field">
              <span className="field-label">Cor</span>
              <ColorPicker value={form.color} onChange={(c) => set("color", c)} label="Cor do evento" noneLabel="Cor do calendário" noneColor={noneColor} disabled={fieldsOff} />
              {series ? <small className="editor-hint">A cor vale para todas as datas da série.</small> : null}
            </div>

            <label className="event-editor-check">
              <input type="checkbox" checked={form.isAllDay} disabled={fieldsOff} onChange={(e) => set("isAllDay", e.target.checked)} />
              <span>Dia inteiro</span>
            </label>
            <div className="event-editor-times">
              <label>
                <span>{form.isAllDay ? "Primeiro dia" : "Começa"}</span>
                <input
                  type="date"
                  className="input"
                  value={form.startDate}
                  disabled={fieldsOff}
                  onChange={(e) => {
                    const startDate = e.target.value;
                    update((f, ev) => changeStart(f, { startDate }, ev));
                  }}
                />
              </label>
              {form.isAllDay ? null : (
                <label>
                  <span>Hora de início</span>
                  <input
                    type="time"
                    className="input"
                    value={form.startTime}
                    disabled={fieldsOff}
                    onChange={(e) => {
                      const startTime = e.target.value;
                      update((f, ev) => changeStart(f, { startTime }, ev));
                    }}
                  />
                </label>
              )}
              <label>
                <span>{form.isAllDay ? "Último dia" : "Termina"}</span>
                <input type="date" className="input" value={form.endDate} disabled={fieldsOff} onChange={(e) => set("endDate", e.target.value)} />
              </label>
              {form.isAllDay ? null : (
                <label>
                  <span>Hora de fim</span>
                  <input type="time" className="input" value={form.endTime} disabled={fieldsOff} onChange={(e) => set("endTime", e.target.value)} />
                </label>
              )}
            </div>
            {form.isAllDay ? null : (
              <div className="event-editor-zone">
                <span>
                  Horário de {zoneLabel(form.timezoneId)} · {zoneOffsetText(form)}
                </span>
                <button type="button" className="btn btn-secondary btn-small" disabled={fieldsOff} onClick={() => setZoneOpen((o) => !o)}>
                  {zoneOpen ? "Fechar" : "Mudar fuso"}
                </button>
                {zoneOpen ? (
                  <TimeZonePicker
                    className="event-editor-zone-picker"
                    label="Fuso do evento"
                    value={form.timezoneId}
                    disabled={fieldsOff}
                    onChange={(zone) => zone && set("timezoneId", zone)}
                  />
                ) : null}
                {viewer ? (
                  <p className="editor-hint" aria-live="polite">
                    {viewer}
                  </p>
                ) : null}
              </div>
            )}

            <label>
              <span>Repetir</span>
              <select className="input" value={form.repeat} disabled={fieldsOff} onChange={(e) => {
                  const choice = e.target.value;
                  update((f, ev) => chooseRepeat(f, choice, ev));
                }}>
                {presets.map((p) => (
                  <option key={p.id} value={p.id}>
                    {p.label}
                  </option>
                ))}
                {form.repeat === "keep" ? <option value="keep">Repetição personalizada (mantida)</option> : null}
                <option value="custom">Personalizar…</option>
              </select>
            </label>
            {form.repeat === "custom" ? <RepetitionPanel form={form} disabled={fieldsOff} onChange={setCustom} /> : null}
            {form.repeat !== "none" ? (
              <label>
                <span>Em feriados</span>
                <select className="input" value={form.holidayPolicy} disabled={fieldsOff} onChange={(e) => set("holidayPolicy", e.target.value)}>
                  {holidayPolicyOptions.map((o) => (
                    <option key={o.id} value={o.id}>
                      {o.label}
                    </option>
                  ))}
                </select>
              </label>
            ) : null}
            {upcoming && upcoming.length > 0 ? (
              <div className="event-editor-next">
                <span>Próximas datas:</span>
                <ul aria-label="Próximas datas">
                  {upcoming.map((d) => {
                    const why = occurrenceNote({ ...d.occurrence, event: (event ?? {}) as EventDto });
                    return (
                      <li key={d.occurrence.occurrenceId} className={`${d.struck ? "is-struck" : ""}${d.moved ? " is-moved" : ""}`} title={why ?? undefined}>
                        {d.text}
                        {why ? <span className="visually-hidden"> ({why})</span> : null}
                      </li>
                    );
                  })}
                </ul>
              </div>
            ) : null}

            <ReminderSection
              minutes={reminders.minutes}
              allDay={form.isAllDay}
              series={series}
              saving={saving}
              devices={reminders.devices}
              accountConnected={reminders.accountConnected}
              error={reminders.error}
              onChange={reminders.change}
              onToggleDevice={reminders.toggleDevice}
            />

            {current && renderSessionRecord
              ? renderSessionRecord({
                  workspaceId: eventSpaceId,
                  occurrence: current,
                  event: current.event,
                  readOnly,
                  onEventChange: (next) => {
                    changed.current = true;
                    setEvent(next);
                  },
                })
              : null}

            {event ? (
              <NoteLinksSection
                workspaceId={eventSpaceId}
                event={event}
                disabled={fieldsOff}
                onEvent={(next) => {
                  changed.current = true;
                  setEvent(next);
                }}
                onOpened={close}
              />
            ) : (
              <p className="editor-hint">Depois de criar o evento, você pode ligar notas a ele (preparação, ata...).</p>
            )}

            <label>
              <span>Local</span>
              <input className="input" maxLength={500} placeholder="Opcional" value={form.location} disabled={fieldsOff} onChange={(e) => set("location", e.target.value)} />
            </label>
            <label>
              <span>Descrição</span>
              <textarea
                className="input event-editor-description"
                rows={3}
                maxLength={20000}
                placeholder="Opcional"
                value={form.description}
                disabled={fieldsOff}
                onChange={(e) => set("description", e.target.value)}
              />
            </label>

            {readOnly ? null : (
              <div className="button-row event-editor-buttons">
                {current ? (
                  <button type="button" className="btn btn-danger" disabled={saving} onClick={() => remove()}>
                    Apagar
                  </button>
                ) : null}
                {override ? (
                  <button type="button" className="btn btn-secondary" disabled={saving} onClick={restore}>
                    {override.overrideType === "CANCELLED" ? "Restaurar esta ocorrência" : "Desfazer mudança nesta ocorrência"}
                  </button>
                ) : null}
                <button type="submit" className="btn" disabled={saving}>
                  {saving ? "Gravando..." : current ? "Salvar" : "Criar evento"}
                </button>
              </div>
            )}
            {error ? (
              <p className="alert-line" role="alert">
                {error}
              </p>
            ) : null}
          </form>
        )}
      </div>
    </div>
  );
}

/** A change of the custom rule; a toggle is built on the rule as it is by then. */
type CustomPatch = Partial<RecurrenceModel> | ((custom: RecurrenceModel) => Partial<RecurrenceModel>);

interface PanelProps {
  form: EventForm;
  disabled: boolean;
  onChange(patch: CustomPatch): void;
}

function WeekdayToggles({ label, value, disabled, onToggle }: { label: string; value: readonly WeekdayCode[]; disabled: boolean; onToggle(code: WeekdayCode): void }) {
  return (
    <div className="toggle-row" role="group" aria-label={label}>
      {weekdayChoices.map((w) => (
        <button key={w.id} type="button" className="chip" aria-label={w.name} aria-pressed={value.includes(w.id)} disabled={disabled} onClick={() => onToggle(w.id)}>
          {w.short}
        </button>
      ))}
    </div>
  );
}

function RepetitionPanel({ form, disabled, onChange }: PanelProps) {
  const c = form.custom;
  const plural = c.interval > 1 ? 1 : 0;
  const numberOf = (text: string) => (text.trim() === "" ? Number.NaN : Number(text));
  const shown = (n: number) => (Number.isFinite(n) ? String(n) : "");
  const modes: { id: MonthlyMode; label: string }[] = [
    { id: "ordinal", label: "Em dias da semana" },
    { id: "day", label: "No dia" },
    { id: "last_day", label: "No último dia do mês" },
    { id: "last_weekday", label: "No último dia de segunda a sexta (com \"Antecipa\" em feriados, vira o último dia útil)" },
  ];
  return (
    <fieldset className="repeat-panel" aria-label="Personalizar repetição">
      <legend>Personalizar repetição</legend>
      <div className="repeat-line">
        <label className="inline-label">
          <span>A cada</span>
          <input
            type="number"
            className="input repeat-number"
            min={1}
            max={999}
            value={shown(c.interval)}
            disabled={disabled}
            onChange={(e) => onChange({ interval: numberOf(e.target.value) })}
          />
        </label>
        <select aria-label="Frequência" className="input" value={c.freq} disabled={disabled} onChange={(e) => onChange({ freq: e.target.value as Freq })}>
          {(Object.keys(FREQ_LABELS) as Freq[]).map((f) => (
            <option key={f} value={f}>
              {FREQ_LABELS[f][plural]}
            </option>
          ))}
        </select>
      </div>
      {c.freq === "WEEKLY" ? (
        <WeekdayToggles label="Dias da semana" value={c.weekdays} disabled={disabled} onToggle={(w) => onChange((now) => ({ weekdays: toggle(now.weekdays, w) }))} />
      ) : null}
      {c.freq === "MONTHLY" ? (
        <div className="repeat-monthly" role="radiogroup" aria-label="Dia do mês">
          {modes.map((m) => (
            <div key={m.id} className="repeat-choice">
              <label className="inline-label">
                <input type="radio" name="monthly-mode" checked={c.monthlyMode === m.id} disabled={disabled} onChange={() => onChange({ monthlyMode: m.id })} />
                <span>{m.label}</span>
              </label>
              {m.id === "ordinal" && c.monthlyMode === "ordinal" ? (
                <>
                  <div className="toggle-row" role="group" aria-label="Semana do mês">
                    {ordinalChoices.map((o) => (
                      <button key={o} type="button" className="chip" aria-pressed={c.ordinals.includes(o)} disabled={disabled} onClick={() => onChange((now) => ({ ordinals: toggle(now.ordinals, o) }))}>
                        {ORDINAL_LABELS[o]}
                      </button>
                    ))}
                  </div>
                  <WeekdayToggles label="Dia da semana" value={c.weekdays} disabled={disabled} onToggle={(w) => onChange((now) => ({ weekdays: toggle(now.weekdays, w) }))} />
                </>
              ) : null}
              {m.id === "day" && c.monthlyMode === "day" ? (
                <input
                  type="number"
                  aria-label="Dia"
                  className="input repeat-number"
                  min={1}
                  max={31}
                  value={shown(c.monthDay)}
                  disabled={disabled}
                  onChange={(e) => onChange({ monthDay: numberOf(e.target.value) })}
                />
              ) : null}
            </div>
          ))}
        </div>
      ) : null}
      <div className="repeat-end" role="radiogroup" aria-label="Termina">
        <span className="field-label">Termina</span>
        <label className="inline-label">
          <input type="radio" name="repeat-end" checked={c.end.kind === "never"} disabled={disabled} onChange={() => onChange({ end: { kind: "never" } })} />
          <span>Nunca</span>
        </label>
        <div className="repeat-choice-line">
          <label className="inline-label">
            <input
              type="radio"
              name="repeat-end"
              checked={c.end.kind === "until"}
              disabled={disabled}
              onChange={() => onChange({ end: { kind: "until", date: addDays(form.startDate, 90) } })}
            />
            <span>Em</span>
          </label>
          {c.end.kind === "until" ? (
            <input
              type="date"
              aria-label="Última data da repetição"
              className="input"
              value={c.end.date}
              disabled={disabled}
              onChange={(e) => onChange({ end: { kind: "until", date: e.target.value } })}
            />
          ) : null}
        </div>
        <div className="repeat-choice-line">
          <label className="inline-label">
            <input type="radio" name="repeat-end" checked={c.end.kind === "count"} disabled={disabled} onChange={() => onChange({ end: { kind: "count", count: 10 } })} />
            <span>Depois de</span>
          </label>
          {c.end.kind === "count" ? (
            <>
              <input
                type="number"
                aria-label="Número de vezes"
                className="input repeat-number"
                min={1}
                max={5000}
                value={shown(c.end.count)}
                disabled={disabled}
                onChange={(e) => onChange({ end: { kind: "count", count: numberOf(e.target.value) } })}
              />
              <span>vezes</span>
            </>
          ) : null}
        </div>
      </div>
      <p className="editor-hint" aria-live="polite">
        {describeRecurrenceModel(c, { startDate: form.startDate }, form.holidayPolicy)}
      </p>
    </fieldset>
  );
}
