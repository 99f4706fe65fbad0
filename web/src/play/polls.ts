// Polls as the page reads them: the option texts, vote counts and voters,
// the closing step's preset, the form's rows and payload, the marks the
// calendar views draw on the proposed days, and the commands.
import { invokeCommand } from "../bridge/errors";
import { addDays, isValidDate } from "../calendar/dates/time";
import type { PollMark } from "../calendar/views/viewText";

export type PollKind = "DATES" | "TEXT";

export interface PollOptionDto {
  id: string;
  label: string;
  /** YYYY-MM-DD, or empty for written options. */
  date: string;
  /** HH:MM or empty. */
  time: string;
}

export interface PollVoteDto {
  id?: string;
  pollId?: string;
  voterId?: string;
  voterName: string;
  optionIds: string[];
}

export interface PollDto {
  id: string;
  workspaceId: string;
  creatorId?: string | null;
  creatorName: string;
  title: string;
  description: string;
  kind: PollKind | string;
  multiple: boolean;
  options: PollOptionDto[];
  deadlineDate: string | null;
  status: "OPEN" | "CLOSED" | string;
  chosenOptionId: string | null;
  eventId?: string | null;
  syncRevision?: number;
  createdAt?: string;
  updatedAt?: string;
  votes: PollVoteDto[];
  canManage: boolean;
  canVote: boolean;
  myOptionIds: string[];
}

export interface PollInputDto {
  title: string;
  description: string;
  kind: PollKind;
  multiple: boolean;
  deadlineDate: string | null;
  options: PollOptionDto[];
}

/** A space whose polls are shown: the active one, and in the main calendar the shown other spaces. */
export interface PollSpace {
  workspaceId: string;
  name: string;
  canManage: boolean;
}

/** What the dialog asks the area for when a chosen date becomes an event. */
export interface PollEventRequest {
  workspaceId: string;
  date: string;
  time: string;
  title: string;
  description: string;
}

export const MAX_POLL_OPTIONS = 30;
export const MIN_POLL_OPTIONS = 2;

const shortDateFormat = new Intl.DateTimeFormat("pt-BR", { weekday: "short", day: "2-digit", month: "2-digit", timeZone: "UTC" });

function utcDate(date: string): Date | null {
  if (!isValidDate(date)) return null;
  return new Date(`${date}T00:00:00Z`);
}

/** "sex., 07/11 às 20:00 · na casa da Ana" for dates; the label for written options. */
export function pollOptionText(poll: Pick<PollDto, "kind">, option: PollOptionDto): string {
  if (poll.kind !== "DATES") return option.label;
  const day = utcDate(option.date);
  let text = day ? shortDateFormat.format(day) : option.date;
  if (option.time) text += ` às ${option.time}`;
  if (option.label) text += ` · ${option.label}`;
  return text;
}

/** dd/mm */
export function shortDeadline(date: string): string {
  return `${date.slice(8, 10)}/${date.slice(5, 7)}`;
}

/** Votes that name at least one of the poll's current options. */
export function voteCount(poll: Pick<PollDto, "votes" | "options">): number {
  const ids = new Set(poll.options.map((o) => o.id));
  return poll.votes.filter((v) => v.optionIds.some((id) => ids.has(id))).length;
}

export function votersOf(poll: Pick<PollDto, "votes">, optionId: string): string[] {
  return poll.votes.filter((v) => v.optionIds.includes(optionId)).map((v) => (v.voterName ?? "").trim() || "Alguém");
}

export function awaitsMyVote(poll: Pick<PollDto, "canVote" | "myOptionIds">): boolean {
  return poll.canVote === true && (poll.myOptionIds ?? []).length === 0;
}

/** The option with the most voters (the first on a tie), or none when nobody voted. */
export function closingPreset(poll: Pick<PollDto, "votes" | "options">): string | null {
  let best: string | null = null;
  let most = 0;
  for (const option of poll.options) {
    const n = votersOf(poll, option.id).length;
    if (n > most) {
      most = n;
      best = option.id;
    }
  }
  return best;
}

/** "Vota até 07/11", "O prazo acabou em 07/11", "Aberta" or "Encerrada". */
export function pollStateText(poll: Pick<PollDto, "status" | "deadlineDate" | "canVote">): string {
  if (poll.status !== "OPEN") return "Encerrada";
  if (!poll.deadlineDate) return "Aberta";
  return poll.canVote ? `Vota até ${shortDeadline(poll.deadlineDate)}` : `O prazo acabou em ${shortDeadline(poll.deadlineDate)}`;
}

export function voteCountText(n: number): string {
  return n === 1 ? "1 voto" : `${n} votos`;
}

// --- the form ---------------------------------------------------------------------

export interface DateRow {
  id: string;
  date: string;
  time: string;
  label: string;
}

export interface TextRow {
  id: string;
  label: string;
}

/** A new poll proposes a week and two weeks from today. */
export function initialDateRows(today: string): DateRow[] {
  return [
    { id: "", date: addDays(today, 7), time: "", label: "" },
    { id: "", date: addDays(today, 14), time: "", label: "" },
  ];
}

/** A week after the last row's date (today's when it has none), at the last row's time. */
export function nextDateRow(rows: readonly DateRow[], today: string): DateRow {
  const last = rows[rows.length - 1];
  if (!last) return { id: "", date: today, time: "", label: "" };
  const from = isValidDate(last.date) ? last.date : today;
  return { id: "", date: addDays(from, 7), time: last.time, label: "" };
}

export interface PollFormState {
  workspaceId: string;
  title: string;
  description: string;
  kind: PollKind;
  multiple: boolean;
  deadlineDate: string;
  dateRows: DateRow[];
  textRows: TextRow[];
}

export function newPollForm(workspaceId: string, today: string): PollFormState {
  return {
    workspaceId,
    title: "",
    description: "",
    kind: "DATES",
    multiple: true,
    deadlineDate: "",
    dateRows: initialDateRows(today),
    textRows: [
      { id: "", label: "" },
      { id: "", label: "" },
    ],
  };
}

export function pollForm(poll: PollDto, today: string): PollFormState {
  const kind: PollKind = poll.kind === "TEXT" ? "TEXT" : "DATES";
  const base = newPollForm(poll.workspaceId, today);
  return {
    ...base,
    title: poll.title,
    description: poll.description ?? "",
    kind,
    multiple: poll.multiple,
    deadlineDate: poll.deadlineDate ?? "",
    dateRows: kind === "DATES" ? poll.options.map((o) => ({ id: o.id, date: o.date, time: o.time, label: o.label })) : base.dateRows,
    textRows: kind === "TEXT" ? poll.options.map((o) => ({ id: o.id, label: o.label })) : base.textRows,
  };
}

/** Rows without a date (dates) or with a blank label (written) stay out; the native side counts what is left. */
export function pollPayload(form: PollFormState): PollInputDto {
  const options: PollOptionDto[] =
    form.kind === "DATES"
      ? form.dateRows.filter((r) => r.date !== "").map((r) => ({ id: r.id, label: r.label, date: r.date, time: r.time }))
      : form.textRows.filter((r) => r.label.trim() !== "").map((r) => ({ id: r.id, label: r.label, date: "", time: "" }));
  return {
    title: form.title,
    description: form.description,
    kind: form.kind,
    multiple: form.multiple,
    deadlineDate: form.deadlineDate || null,
    options,
  };
}

// --- marks on the calendar's days --------------------------------------------------------

/** Open polls only: a dates poll on each proposed day, a written one on its deadline. */
export function pollMarksByDay(polls: readonly PollDto[]): Map<string, PollMark[]> {
  const days = new Map<string, PollMark[]>();
  const put = (day: string, mark: PollMark) => {
    const list = days.get(day) ?? [];
    if (list.some((m) => m.pollId === mark.pollId && m.time === mark.time)) return;
    list.push(mark);
    days.set(day, list);
  };
  for (const poll of polls) {
    if (poll.status !== "OPEN") continue;
    const awaitsMe = awaitsMyVote(poll);
    if (poll.kind === "DATES") {
      for (const option of poll.options) {
        if (option.date) put(option.date, { pollId: poll.id, title: poll.title, time: option.time ?? "", kind: "option", awaitsMe });
      }
    } else if (poll.kind === "TEXT" && poll.deadlineDate) {
      put(poll.deadlineDate, { pollId: poll.id, title: poll.title, time: "", kind: "deadline", awaitsMe });
    }
  }
  for (const list of days.values()) list.sort((a, b) => (a.time < b.time ? -1 : a.time > b.time ? 1 : 0));
  return days;
}

// --- commands -------------------------------------------------------------------------------

export function listPolls(workspaceIds: readonly string[]): Promise<PollDto[]> {
  return invokeCommand("db_list_polls", { workspaceIds: [...workspaceIds] });
}

export function createPoll(workspaceId: string, payload: PollInputDto): Promise<PollDto> {
  return invokeCommand("db_create_poll", { workspaceId, payload });
}

export function updatePoll(workspaceId: string, pollId: string, payload: PollInputDto): Promise<PollDto> {
  return invokeCommand("db_update_poll", { workspaceId, pollId, payload });
}

export function setPollStatus(workspaceId: string, pollId: string, closed: boolean, chosenOptionId: string | null): Promise<PollDto> {
  return invokeCommand("db_set_poll_status", { workspaceId, pollId, closed, chosenOptionId, eventId: null });
}

export function votePoll(workspaceId: string, pollId: string, optionIds: readonly string[]): Promise<PollDto> {
  return invokeCommand("db_vote_poll", { workspaceId, pollId, optionIds: [...optionIds] });
}

export function deletePoll(workspaceId: string, pollId: string): Promise<unknown> {
  return invokeCommand("db_delete_poll", { workspaceId, pollId });
}
