// The record of one occurrence's play session, inside the event editor:
// shown when there is one, and, for those who may record, filled in once the
// occurrence has begun.
import { useEffect, useRef, useState } from "react";
import { X } from "lucide-react";
import { errorMessageOr } from "../bridge/errors";
import { subscriptionNameOfImport } from "../calendar/subscriptions";
import { deviceTimeZone, parseInstant, todayIn } from "../calendar/dates/time";
import type { EventDto, EventOccurrence } from "../calendar/types";
import {
  EXTRA_KINDS,
  addTypedAbsence,
  attendanceChoices,
  canRecordSessions,
  checkRecordForm,
  dayMonthYear,
  deleteSessionRecord,
  emptyRecordForm,
  extrasText,
  kindLabel,
  memberName,
  readRecord,
  recordForm,
  recordOf,
  setSessionRecord,
  spaceMembers,
  toggleExtra,
  type SessionRecordDto,
  type SessionRecordForm,
  type SpaceMember,
} from "./sessions";
import "./play.css";

type OccurrenceTimes = Pick<EventOccurrence, "occurrenceId" | "isAllDay" | "startDate" | "startLocal" | "startUtc">;

export interface SessionRecordSectionProps {
  spaceId: string;
  event: EventDto;
  occurrence: OccurrenceTimes;
  /**
   * The event comes from a calendar subscribed by link, where nothing is
   * recorded; by default the page's list of subscriptions tells.
   */
  fromLinkSubscription?: boolean;
  /** The event with its changed records; the editor marks itself changed. */
  onEventChange(event: EventDto): void;
  /** For tests: this moment. */
  now?: number;
}

/** All-day: its day has come on this computer's calendar; timed: its start instant has passed. */
export function occurrenceHasBegun(o: OccurrenceTimes, now: number = Date.now()): boolean {
  if (o.isAllDay) return !!o.startDate && o.startDate <= todayIn(deviceTimeZone(), now);
  return !!o.startUtc && parseInstant(o.startUtc) <= now;
}

export function occurrenceDate(o: OccurrenceTimes): string {
  return o.isAllDay ? (o.startDate ?? "") : (o.startLocal ?? o.occurrenceId).slice(0, 10);
}

/** The event with the occurrence's record replaced (or removed); the others stay. */
export function withRecord(event: EventDto, occurrenceId: string, record: SessionRecordDto | null): EventDto {
  const others = (Array.isArray(event.sessionRecords) ? event.sessionRecords : []).filter(
    (r) => (r as SessionRecordDto | null)?.originalStart !== occurrenceId,
  );
  return { ...event, sessionRecords: record ? [...others, record] : others };
}

export function SessionRecordSection({ spaceId, event, occurrence, fromLinkSubscription, onEventChange, now }: SessionRecordSectionProps) {
  const [canRecord, setCanRecord] = useState(false);
  const [members, setMembers] = useState<SpaceMember[]>([]);
  const record = recordOf(event.sessionRecords, occurrence.occurrenceId);
  const [editing, setEditing] = useState(false);
  const [form, setFormState] = useState<SessionRecordForm>(() =>
    record ? recordForm(record) : emptyRecordForm(occurrenceDate(occurrence)),
  );
  // The form as last set, ahead of the drawn one: a box ticked and the
  // record sent before the page redraws both count.
  const latest = useRef(form);
  const setForm = (next: SessionRecordForm) => {
    latest.current = next;
    setFormState(next);
  };
  const [typed, setTypedState] = useState("");
  const typedNow = useRef(typed);
  const setTyped = (text: string) => {
    typedNow.current = text;
    setTypedState(text);
  };
  const [saving, setSavingState] = useState(false);
  const savingNow = useRef(false);
  const setSaving = (on: boolean) => {
    savingNow.current = on;
    setSavingState(on);
  };
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    void canRecordSessions(spaceId).then((yes) => live && setCanRecord(yes));
    void spaceMembers(spaceId).then((list) => live && setMembers(list));
    return () => {
      live = false;
    };
  }, [spaceId]);

  const subscribed = fromLinkSubscription ?? subscriptionNameOfImport(event.importId) !== null;
  const mayRecord = canRecord && !subscribed;
  if (!record && !(mayRecord && occurrenceHasBegun(occurrence, now))) return null;

  const change = (patch: RecordPatch) => {
    const f = latest.current;
    setForm({ ...f, ...(typeof patch === "function" ? patch(f) : patch) });
  };
  const showEditor = mayRecord && (editing || !record);

  const save = async () => {
    if (savingNow.current) return;
    const check = checkRecordForm(latest.current, occurrence.occurrenceId);
    if (!check.ok) {
      setError(check.message);
      return;
    }
    setSaving(true);
    setError(null);
    try {
      const stored = await setSessionRecord(spaceId, event.id, check.payload);
      setEditing(false);
      setForm(recordForm(stored));
      onEventChange(withRecord(event, occurrence.occurrenceId, stored));
    } catch (e) {
      setError(errorMessageOr(e, "Não foi possível registrar a sessão."));
    } finally {
      setSaving(false);
    }
  };

  const remove = async () => {
    setSaving(true);
    setError(null);
    try {
      await deleteSessionRecord(spaceId, event.id, occurrence.occurrenceId);
      setEditing(false);
      setForm(emptyRecordForm(occurrenceDate(occurrence)));
      onEventChange(withRecord(event, occurrence.occurrenceId, null));
    } catch (e) {
      setError(errorMessageOr(e, "Não foi possível tirar o registro."));
    } finally {
      setSaving(false);
    }
  };

  return (
    <section className="session-record" aria-label="Registro da sessão">
      <h3>Registro da sessão</h3>
      {showEditor ? (
        <RecordEditor
          form={form}
          members={members}
          typed={typed}
          saving={saving}
          hasRecord={!!record}
          onChange={change}
          onTyped={setTyped}
          onPut={() => {
            change((f) => ({ absences: addTypedAbsence(f.absences, typedNow.current) }));
            setTyped("");
          }}
          onSave={() => void save()}
          onCancel={() => {
            setEditing(false);
            setError(null);
            if (record) setForm(recordForm(record));
          }}
        />
      ) : record ? (
        <RecordView
          record={record}
          mayRecord={mayRecord}
          busy={saving}
          onEdit={() => {
            setForm(recordForm(record));
            setEditing(true);
          }}
          onRemove={() => void remove()}
        />
      ) : null}
      {error ? (
        <p className="alert-line" role="alert">
          {error}
        </p>
      ) : null}
    </section>
  );
}

function RecordView(p: { record: SessionRecordDto; mayRecord: boolean; busy: boolean; onEdit(): void; onRemove(): void }) {
  const read = readRecord(p.record);
  const extras = extrasText(read.extras, p.record.makeupOf ?? "");
  const notes = (p.record.notes ?? "").trim();
  let attendance: string | null = null;
  if (read.attendance === "ABSENCES") attendance = `Faltou: ${(p.record.absences ?? []).map((a) => a.name).join(", ")}.`;
  else if (read.attendance === "NO_QUORUM") attendance = "Falta de quórum (menos de 3 jogadores).";
  else if (read.attendance === "NONE") attendance = "Nenhuma falta.";
  const by = (p.record.recordedByName ?? "").trim();
  return (
    <div className="session-record-view">
      <p>
        Sessão realizada? <strong>{kindLabel(read.outcome)}</strong>, em {dayMonthYear(p.record.sessionDate)}.
      </p>
      {extras ? <p>Adendos: {extras}.</p> : null}
      {attendance ? <p>{attendance}</p> : null}
      {notes ? <p className="session-notes">Informações adicionais: {notes}</p> : null}
      {by ? <p className="session-by">Registrado por {by}.</p> : null}
      {p.mayRecord ? (
        <div className="button-row">
          <button type="button" className="btn btn-secondary" disabled={p.busy} onClick={p.onRemove}>
            Tirar o registro
          </button>
          <button type="button" className="btn btn-secondary" disabled={p.busy} onClick={p.onEdit}>
            Mudar o registro
          </button>
        </div>
      ) : null}
    </div>
  );
}

/** A change of the record's form; a toggle is built on the form as it is by then. */
type RecordPatch = Partial<SessionRecordForm> | ((form: SessionRecordForm) => Partial<SessionRecordForm>);

function RecordEditor(p: {
  form: SessionRecordForm;
  members: readonly SpaceMember[];
  typed: string;
  saving: boolean;
  hasRecord: boolean;
  onChange(patch: RecordPatch): void;
  onTyped(text: string): void;
  onPut(): void;
  onSave(): void;
  onCancel(): void;
}) {
  const { form, members } = p;
  const memberIds = new Set(members.map((m) => m.accountId));
  const others = form.absences.filter((a) => !a.accountId || !memberIds.has(a.accountId));
  const put = p.onPut;
  const chooseAttendance = (id: SessionRecordForm["attendance"]) =>
    // Without a session, the answer is optional and can be taken back.
    p.onChange((f) => ({ attendance: f.outcome === "NOT_HELD" && f.attendance === id ? "" : id }));

  return (
    <div className="session-record-edit">
      <fieldset>
        <legend>Sessão realizada?</legend>
        {(["HELD", "NOT_HELD"] as const).map((o) => (
          <label key={o} className="check-row">
            <input type="radio" name="session-outcome" checked={form.outcome === o} onChange={() => p.onChange({ outcome: o })} />
            <span>{kindLabel(o)}</span>
          </label>
        ))}
      </fieldset>
      <fieldset>
        <legend>
          Adendos <span className="muted">(opcional; marque quantos valerem, junto com o Sim ou o Não)</span>
        </legend>
        {EXTRA_KINDS.map((k) => (
          <label key={k} className="check-row">
            <input type="checkbox" checked={form.extras.includes(k)} onChange={() => p.onChange((f) => ({ extras: toggleExtra(f.extras, k) }))} />
            <span>{kindLabel(k)}</span>
          </label>
        ))}
      </fieldset>
      {form.extras.includes("MAKEUP") ? (
        <label>
          <span>De qual dia é a sessão reposta?</span>
          <input type="date" required value={form.makeupOf} onChange={(e) => p.onChange({ makeupOf: e.target.value })} />
        </label>
      ) : null}
      <label>
        <span>Quando a sessão foi realizada?</span>
        <input type="date" required value={form.sessionDate} onChange={(e) => p.onChange({ sessionDate: e.target.value })} />
      </label>
      <fieldset>
        <legend>
          Houve faltas?{form.outcome === "NOT_HELD" ? " (opcional quando a sessão não foi realizada)" : ""}
        </legend>
        {attendanceChoices.map((c) => (
          <label key={c.id} className="check-row" title={c.hint}>
            <input
              type="radio"
              name="session-attendance"
              checked={form.attendance === c.id}
              onChange={() => {}}
              onClick={() => chooseAttendance(c.id)}
            />
            <span>{c.label}</span>
          </label>
        ))}
        {form.attendance === "NO_QUORUM" ? <p className="muted">Menos de 3 jogadores.</p> : null}
      </fieldset>
      {form.attendance === "ABSENCES" ? (
        <div className="session-absences">
          {members.length > 0 ? (
            <ul className="session-members" aria-label="Membros do espaço">
              {members.map((m) => {
                const checked = form.absences.some((a) => a.accountId === m.accountId);
                return (
                  <li key={m.accountId}>
                    <label className="check-row">
                      <input
                        type="checkbox"
                        checked={checked}
                        onChange={() =>
                          p.onChange((f) => ({
                            absences: f.absences.some((a) => a.accountId === m.accountId)
                              ? f.absences.filter((a) => a.accountId !== m.accountId)
                              : [...f.absences, { accountId: m.accountId, name: memberName(m) }],
                          }))
                        }
                      />
                      <span>{memberName(m)}</span>
                    </label>
                  </li>
                );
              })}
            </ul>
          ) : null}
          {others.length > 0 ? (
            <ul className="session-chips" aria-label="Outros nomes">
              {others.map((a) => (
                <li key={`${a.accountId ?? ""}\u0000${a.name}`} className="chip">
                  <span>{a.name}</span>
                  <button
                    type="button"
                    className="icon-button"
                    aria-label={`Tirar ${a.name}`}
                    title={`Tirar ${a.name}`}
                    onClick={() => p.onChange((f) => ({ absences: f.absences.filter((x) => x.accountId !== a.accountId || x.name !== a.name) }))}
                  >
                    <X aria-hidden size={12} />
                  </button>
                </li>
              ))}
            </ul>
          ) : null}
          <div className="inline-form">
            <input
              aria-label="Nome de quem faltou"
              maxLength={120}
              placeholder={members.length > 0 ? "Outro nome ou telefone (quem não está no espaço)" : "Nome ou telefone de quem faltou"}
              value={p.typed}
              onChange={(e) => p.onTyped(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") {
                  e.preventDefault();
                  put();
                }
              }}
            />
            <button type="button" className="btn btn-secondary btn-small" onClick={put}>
              Pôr
            </button>
          </div>
        </div>
      ) : null}
      <label>
        <span>Informações adicionais</span>
        <textarea
          rows={2}
          maxLength={2000}
          placeholder="Ex.: a sessão vai ser reposta em 20/11."
          value={form.notes}
          onChange={(e) => p.onChange({ notes: e.target.value })}
        />
      </label>
      <div className="button-row">
        {p.hasRecord ? (
          <button type="button" className="btn btn-secondary" disabled={p.saving} onClick={p.onCancel}>
            Cancelar
          </button>
        ) : null}
        <button type="button" className="btn" disabled={p.saving} onClick={p.onSave}>
          {p.saving ? "Gravando..." : p.hasRecord ? "Gravar o registro" : "Registrar a sessão"}
        </button>
      </div>
    </div>
  );
}
