// Play-session records as the page reads them: the kinds and their labels,
// how an older record is read, the texts that describe a record, the checks
// before saving, the month's report (per game master, per table, who missed
// in a row) and the words for a table's schedule.
import { invokeCommand } from "../bridge/errors";
import { rruleToRecurrenceModel, weekdayChoices, type RecurrenceModel } from "../calendar/dates/recurrence";
import { isValidDate, weekdayOf } from "../calendar/dates/time";

export type SessionOutcome = "HELD" | "NOT_HELD";
export type ExtraKind = "MAKEUP" | "EXTRA" | "PAID_ONESHOT" | "DOUBLE";
export type SessionKind = SessionOutcome | ExtraKind;
export type Attendance = "" | "NONE" | "ABSENCES" | "NO_QUORUM";

export interface AbsenceDto {
  accountId: string | null;
  name: string;
}

export interface SessionRecordDto {
  id?: string;
  workspaceId?: string;
  eventId: string;
  /** The occurrence id. */
  originalStart: string;
  outcome: string;
  sessionDate: string;
  absences: AbsenceDto[];
  attendance: string;
  notes: string;
  makeupOf: string;
  extras: string[];
  recordedBy?: string | null;
  recordedByName?: string;
  syncRevision?: number;
  createdAt?: string;
  updatedAt?: string;
}

export interface ReportRowDto {
  eventId: string;
  originalStart: string;
  outcome: string;
  sessionDate: string;
  absences: AbsenceDto[];
  attendance: string;
  notes: string;
  makeupOf: string;
  extras: string[];
  table: string;
  gameMaster: string;
  rrule: string | null;
  startDay: string;
  /** One per absence, in the order of `absences`. */
  streaks: number[];
}

export interface SessionRecordPayload {
  originalStart: string;
  outcome: SessionOutcome;
  sessionDate: string;
  absences: AbsenceDto[];
  attendance: Attendance;
  notes: string;
  makeupOf: string;
  extras: ExtraKind[];
}

export interface SessionFeaturesDto {
  canRecord: boolean;
  report: boolean;
}

export const sessionKinds: readonly { id: SessionKind; label: string }[] = [
  { id: "HELD", label: "Sim" },
  { id: "NOT_HELD", label: "Não" },
  { id: "MAKEUP", label: "Reposição" },
  { id: "EXTRA", label: "Sessão Extra" },
  { id: "PAID_ONESHOT", label: "Oneshot paga" },
  { id: "DOUBLE", label: "Sessão Dupla" },
];

export const EXTRA_KINDS: readonly ExtraKind[] = ["MAKEUP", "EXTRA", "PAID_ONESHOT", "DOUBLE"];

export const attendanceChoices: readonly { id: Exclude<Attendance, "">; label: string; hint?: string }[] = [
  { id: "NONE", label: "Nenhuma falta" },
  { id: "ABSENCES", label: "Sim, houve" },
  { id: "NO_QUORUM", label: "Falta de quórum", hint: "Menos de 3 jogadores" },
];

export const MISSING_ABSENCES = 'Marque quem faltou, ou escolha "Nenhuma falta".';

const ATTENDANCES: readonly string[] = ["", "NONE", "ABSENCES", "NO_QUORUM"];

/** The label of a kind; an unknown kind is shown as its own text. */
export function kindLabel(kind: string): string {
  return sessionKinds.find((k) => k.id === kind)?.label ?? kind;
}

export interface ReadRecord {
  outcome: SessionOutcome;
  extras: ExtraKind[];
  attendance: Attendance;
}

type RecordFields = Pick<SessionRecordDto, "outcome" | "extras" | "attendance" | "absences">;

/** Older records kept an extra kind in the outcome; they read as held with that extra. */
export function readRecord(record: RecordFields): ReadRecord {
  const outcome: SessionOutcome = record.outcome === "NOT_HELD" ? "NOT_HELD" : "HELD";
  const found = new Set<string>([record.outcome, ...(record.extras ?? [])]);
  const extras = EXTRA_KINDS.filter((k) => found.has(k));
  const stored = record.attendance ?? "";
  const attendance = (
    ATTENDANCES.includes(stored) ? stored : (record.absences ?? []).length > 0 ? "ABSENCES" : "NONE"
  ) as Attendance;
  return { outcome, extras, attendance };
}

/** "2026-11-07" → "07/11/2026"; anything else stays as it is. */
export function dayMonthYear(date: string): string {
  const parts = typeof date === "string" ? date.split("-") : [];
  return parts.length === 3 ? `${parts[2]}/${parts[1]}/${parts[0]}` : String(date ?? "");
}

export function extrasText(extras: readonly string[], makeupOf: string): string {
  return extras
    .map((k) => (k === "MAKEUP" && makeupOf ? `Reposição de ${dayMonthYear(makeupOf)}` : kindLabel(k)))
    .join(", ");
}

const names = (absences: readonly AbsenceDto[]) => absences.map((a) => a.name).join(", ");

export interface SessionRecordTexts {
  extrasText: string;
  outcomeText: string;
  /** None for a record without attendance. */
  absencePhrase: string | null;
  /** The views' hover text of an occurrence with this record. */
  summary: string;
}

export function sessionRecordTexts(record: RecordFields & Pick<SessionRecordDto, "makeupOf" | "notes">): SessionRecordTexts {
  const read = readRecord(record);
  const extras = extrasText(read.extras, record.makeupOf ?? "");
  const outcomeText = kindLabel(read.outcome) + (extras ? ` (${extras})` : "");
  const absences = record.absences ?? [];
  let absencePhrase: string | null = null;
  if (read.attendance === "NONE") absencePhrase = "nenhuma falta";
  else if (read.attendance === "NO_QUORUM") absencePhrase = "falta de quórum";
  else if (read.attendance === "ABSENCES") {
    absencePhrase = absences.length === 1 ? `faltou ${absences[0].name}` : `faltaram ${names(absences)}`;
  }
  const notes = (record.notes ?? "").trim();
  const summary =
    `Sessão registrada: ${outcomeText}` + (absencePhrase ? `; ${absencePhrase}` : "") + "." + (notes ? `\n${notes}` : "");
  return { extrasText: extras, outcomeText, absencePhrase, summary };
}

/** The record of one occurrence among an event's records. */
export function recordOf(records: readonly unknown[] | undefined, occurrenceId: string): SessionRecordDto | null {
  if (!Array.isArray(records)) return null;
  const found = records.find((r) => (r as SessionRecordDto | null)?.originalStart === occurrenceId);
  return (found as SessionRecordDto | undefined) ?? null;
}

// --- the record form ------------------------------------------------------------

export interface SessionRecordForm {
  outcome: SessionOutcome | "";
  extras: ExtraKind[];
  makeupOf: string;
  sessionDate: string;
  attendance: Attendance;
  absences: AbsenceDto[];
  notes: string;
}

export function emptyRecordForm(sessionDate: string): SessionRecordForm {
  return { outcome: "", extras: [], makeupOf: "", sessionDate, attendance: "", absences: [], notes: "" };
}

export function recordForm(record: SessionRecordDto): SessionRecordForm {
  const read = readRecord(record);
  return {
    outcome: read.outcome,
    extras: read.extras,
    makeupOf: record.makeupOf ?? "",
    sessionDate: record.sessionDate,
    attendance: read.attendance,
    absences: [...(record.absences ?? [])],
    notes: record.notes ?? "",
  };
}

/** The chosen extras, always in the kinds' order. */
export function toggleExtra(extras: readonly ExtraKind[], kind: ExtraKind): ExtraKind[] {
  const chosen = new Set(extras);
  if (chosen.has(kind)) chosen.delete(kind);
  else chosen.add(kind);
  return EXTRA_KINDS.filter((k) => chosen.has(k));
}

/** Adds a typed name, unless it is blank or the same name (any case) is already there. */
export function addTypedAbsence(absences: readonly AbsenceDto[], typed: string): AbsenceDto[] {
  const name = typed.trim();
  if (!name) return [...absences];
  const lower = name.toLocaleLowerCase("pt-BR");
  if (absences.some((a) => a.name.trim().toLocaleLowerCase("pt-BR") === lower)) return [...absences];
  return [...absences, { accountId: null, name }];
}

export type RecordCheck = { ok: true; payload: SessionRecordPayload } | { ok: false; message: string };

/** The first missing answer wins; otherwise the payload of the occurrence's record. */
export function checkRecordForm(form: SessionRecordForm, originalStart: string): RecordCheck {
  if (form.outcome !== "HELD" && form.outcome !== "NOT_HELD") {
    return { ok: false, message: "Escolha se a sessão foi realizada: Sim ou Não." };
  }
  const makeup = form.extras.includes("MAKEUP");
  if (makeup && !form.makeupOf) return { ok: false, message: "Diga de qual dia é a sessão que está sendo reposta." };
  if (form.outcome === "HELD" && form.attendance === "") return { ok: false, message: "Diga se houve faltas." };
  if (form.attendance === "ABSENCES" && form.absences.length === 0) return { ok: false, message: MISSING_ABSENCES };
  return {
    ok: true,
    payload: {
      originalStart,
      outcome: form.outcome,
      sessionDate: form.sessionDate,
      absences: form.attendance === "ABSENCES" ? form.absences.map((a) => ({ accountId: a.accountId ?? null, name: a.name })) : [],
      attendance: form.attendance,
      notes: form.notes.trim(),
      makeupOf: makeup ? form.makeupOf : "",
      extras: EXTRA_KINDS.filter((k) => form.extras.includes(k)),
    },
  };
}

// --- commands ---------------------------------------------------------------------

export async function canRecordSessions(workspaceId: string): Promise<boolean> {
  try {
    return (await invokeCommand<boolean>("db_can_record_sessions", { workspaceId })) === true;
  } catch {
    return false;
  }
}

export function setSessionRecord(workspaceId: string, eventId: string, payload: SessionRecordPayload): Promise<SessionRecordDto> {
  return invokeCommand("db_set_session_record", { workspaceId, eventId, payload });
}

export function deleteSessionRecord(workspaceId: string, eventId: string, originalStart: string): Promise<unknown> {
  return invokeCommand("db_delete_session_record", { workspaceId, eventId, originalStart });
}

export function sessionReport(workspaceId: string, from: string, to: string): Promise<ReportRowDto[]> {
  return invokeCommand("db_session_report", { workspaceId, from, to });
}

/** Any failure counts as neither recording nor the report. */
export async function sessionFeatures(workspaceId: string): Promise<SessionFeaturesDto> {
  try {
    const answer = await invokeCommand<Partial<SessionFeaturesDto> | null>("db_session_features", { workspaceId });
    return { canRecord: answer?.canRecord === true, report: answer?.report === true };
  } catch {
    return { canRecord: false, report: false };
  }
}

export interface SpaceMember {
  accountId: string;
  displayName?: string | null;
  username?: string | null;
}

/** The space's members; none while they cannot be read (no sharing, offline). */
export async function spaceMembers(workspaceId: string): Promise<SpaceMember[]> {
  try {
    const answer = await invokeCommand<SpaceMember[]>("sync_members", { workspaceId });
    return Array.isArray(answer) ? answer.filter((m) => m && typeof m.accountId === "string") : [];
  } catch {
    return [];
  }
}

export function memberName(member: SpaceMember): string {
  return (member.displayName ?? "").trim() || (member.username ?? "").trim() || member.accountId;
}

// --- the month of the report --------------------------------------------------------

export const MONTH_NAMES = [
  "janeiro", "fevereiro", "março", "abril", "maio", "junho",
  "julho", "agosto", "setembro", "outubro", "novembro", "dezembro",
];

export interface ReportMonth {
  year: number;
  /** 1 to 12. */
  month: number;
}

const pad2 = (n: number) => String(n).padStart(2, "0");

export function reportMonthOf(date: string): ReportMonth {
  return { year: Number(date.slice(0, 4)), month: Number(date.slice(5, 7)) };
}

export function shiftMonth(m: ReportMonth, by: number): ReportMonth {
  const index = m.year * 12 + (m.month - 1) + by;
  return { year: Math.floor(index / 12), month: (index % 12) + 1 };
}

/** From the first to the last day of the month, leap years included. */
export function monthRange(m: ReportMonth): { from: string; to: string } {
  const last = new Date(Date.UTC(m.year, m.month, 0)).getUTCDate();
  const ym = `${String(m.year).padStart(4, "0")}-${pad2(m.month)}`;
  return { from: `${ym}-01`, to: `${ym}-${pad2(last)}` };
}

export function reportMonthTitle(m: ReportMonth): string {
  return `${MONTH_NAMES[m.month - 1]} de ${m.year}`;
}

// --- the report ------------------------------------------------------------------------

export type KindCounts = Record<SessionKind, number>;

export interface GameMasterLine {
  name: string;
  counts: KindCounts;
  total: number;
}

export interface TableLine extends GameMasterLine {
  gameMaster: string;
  schedule: string;
}

export interface PersonLine {
  key: string;
  name: string;
  count: number;
  tables: string[];
  dates: string[];
  longestStreak: number;
}

export interface StreakLine {
  name: string;
  table: string;
  gameMaster: string;
  sessionDate: string;
  streak: number;
}

export interface SessionReport {
  sessions: number;
  totals: KindCounts;
  gameMasters: GameMasterLine[];
  tables: TableLine[];
  people: PersonLine[];
  streaks: StreakLine[];
}

const emptyCounts = (): KindCounts => ({ HELD: 0, NOT_HELD: 0, MAKEUP: 0, EXTRA: 0, PAID_ONESHOT: 0, DOUBLE: 0 });

function countRow(counts: KindCounts, row: RecordFields): void {
  const read = readRecord(row);
  counts[read.outcome] += 1;
  for (const extra of read.extras) counts[extra] += 1;
}

const collator = new Intl.Collator("pt-BR");

export function gameMasterName(row: Pick<ReportRowDto, "gameMaster">): string {
  return (row.gameMaster ?? "").trim() || "Sem nome";
}

export function personKey(absence: AbsenceDto): string {
  return absence.accountId ? absence.accountId : absence.name.trim().toLocaleLowerCase("pt-BR");
}

export function aggregateSessionReport(rows: readonly ReportRowDto[]): SessionReport {
  const totals = emptyCounts();
  const masters = new Map<string, GameMasterLine>();
  const tables = new Map<string, TableLine>();
  const people = new Map<string, PersonLine>();
  const streaks: StreakLine[] = [];

  for (const row of rows) {
    countRow(totals, row);
    const master = gameMasterName(row);
    let m = masters.get(master);
    if (!m) masters.set(master, (m = { name: master, counts: emptyCounts(), total: 0 }));
    countRow(m.counts, row);
    m.total += 1;

    const tableKey = `${row.table}\u0000${master}`;
    let t = tables.get(tableKey);
    if (!t) {
      t = { name: row.table, gameMaster: master, schedule: scheduleText(row.rrule, row.startDay), counts: emptyCounts(), total: 0 };
      tables.set(tableKey, t);
    }
    countRow(t.counts, row);
    t.total += 1;

    (row.absences ?? []).forEach((absence, index) => {
      const key = personKey(absence);
      let p = people.get(key);
      if (!p) people.set(key, (p = { key, name: absence.name.trim(), count: 0, tables: [], dates: [], longestStreak: 0 }));
      const streak = row.streaks?.[index] ?? 1;
      p.count += 1;
      if (!p.tables.includes(row.table)) p.tables.push(row.table);
      p.dates.push(row.sessionDate);
      p.longestStreak = Math.max(p.longestStreak, streak);
      if (streak >= 2) streaks.push({ name: absence.name.trim(), table: row.table, gameMaster: master, sessionDate: row.sessionDate, streak });
    });
  }

  const byName = (a: { name: string }, b: { name: string }) => collator.compare(a.name, b.name);
  return {
    sessions: rows.length,
    totals,
    gameMasters: [...masters.values()].sort(byName),
    tables: [...tables.values()].sort((a, b) => byName(a, b) || collator.compare(a.gameMaster, b.gameMaster)),
    people: [...people.values()].sort((a, b) => b.count - a.count || byName(a, b)),
    streaks: streaks.sort(
      (a, b) => (a.sessionDate < b.sessionDate ? -1 : a.sessionDate > b.sessionDate ? 1 : collator.compare(a.table, b.table)),
    ),
  };
}

/** "1 sessão registrada: Sim 1." / "3 sessões registradas: Sim 2 · Não 1 · Reposição 1." */
export function reportSummary(report: SessionReport): string {
  const head = report.sessions === 1 ? "1 sessão registrada" : `${report.sessions} sessões registradas`;
  const parts = sessionKinds.filter((k) => report.totals[k.id] > 0).map((k) => `${k.label} ${report.totals[k.id]}`);
  return `${head}: ${parts.join(" · ")}.`;
}

/** The "Faltas" cell of a session line. */
export function absencesCell(row: ReportRowDto): string {
  const absences = row.absences ?? [];
  if (absences.length > 0) {
    return absences
      .map((a, i) => {
        const streak = row.streaks?.[i] ?? 1;
        return streak >= 2 ? `${a.name} (${streak}ª seguida)` : a.name;
      })
      .join(", ");
  }
  const attendance = readRecord(row).attendance;
  if (attendance === "NONE") return "Nenhuma";
  if (attendance === "NO_QUORUM") return "Falta de quórum";
  return "Não informado";
}

// --- the schedule of a table -------------------------------------------------------------

const WEEKDAY_NAMES = weekdayChoices.map((w) => w.name);

function joinWithAnd(items: readonly string[]): string {
  if (items.length <= 1) return items.join("");
  return `${items.slice(0, -1).join(", ")} e ${items[items.length - 1]}`;
}

function weekdaysText(model: RecurrenceModel, startDay: string): string {
  const codes = model.weekdays.length > 0 ? model.weekdays : [weekdayChoices[weekdayOf(startDay)].id];
  const order = weekdayChoices.map((w) => w.id);
  return joinWithAnd([...new Set(codes)].sort((a, b) => order.indexOf(a) - order.indexOf(b)).map((c) => WEEKDAY_NAMES[order.indexOf(c)]));
}

function positionsText(model: RecurrenceModel): string {
  // Sábado and domingo are masculine: 1º, último.
  const masculine = model.weekdays.length > 0 && model.weekdays.every((d) => d === "SA" || d === "SU");
  return joinWithAnd(
    model.ordinals.map((o) => (o === -1 ? (masculine ? "último" : "última") : `${o}${masculine ? "º" : "ª"}`)),
  );
}

/** "sábado, quinzenal (1º e 3º do mês)", "terça-feira e quinta-feira, semanal", "todo dia"… */
export function scheduleText(rrule: string | null | undefined, startDay: string): string {
  if (typeof startDay !== "string" || !/^\d{4}-\d{2}-\d{2}$/.test(startDay) || !isValidDate(startDay)) return "";
  const startWeekday = WEEKDAY_NAMES[weekdayOf(startDay)];
  if (!rrule) return `${startWeekday}, sem repetição`;
  const model = rruleToRecurrenceModel(rrule, { startDate: startDay, timezoneId: "UTC" });
  if (!model) return `${startWeekday}, repetição personalizada`;
  const n = model.interval;
  switch (model.freq) {
    case "DAILY":
      return n === 1 ? "todo dia" : `a cada ${n} dias`;
    case "WEEKLY": {
      const every = n === 1 ? "semanal" : n === 2 ? "quinzenal" : `a cada ${n} semanas`;
      return `${weekdaysText(model, startDay)}, ${every}`;
    }
    case "MONTHLY": {
      const every = n === 1 ? "mensal" : `a cada ${n} meses`;
      if (model.monthlyMode === "day") return `${every}, dia ${model.monthDay}`;
      if (model.monthlyMode === "last_day") return `${every}, último dia`;
      if (model.monthlyMode === "last_weekday") return `${every}, último dia útil`;
      const days = weekdaysText(model, startDay);
      const positions = positionsText(model);
      if (n > 1) return `${days}, a cada ${n} meses (${positions} do mês)`;
      if (model.ordinals.length === 2) return `${days}, quinzenal (${positions} do mês)`;
      if (model.ordinals.length === 1) return `${days}, mensal (${positions} do mês)`;
      return `${days}, ${positions} do mês`;
    }
    case "YEARLY": {
      const dayMonth = `${startDay.slice(8, 10)}/${startDay.slice(5, 7)}`;
      return n === 1 ? `anual, ${dayMonth}` : `a cada ${n} anos, ${dayMonth}`;
    }
  }
  return `${startWeekday}, repetição personalizada`;
}
