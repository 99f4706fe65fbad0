// Repetition rules as the editor and the native side see them: the accepted
// subset of RRULE text and its check, the editor's form of a rule, ready-made
// choices for a start day, labels, the rule that ends a series before a split,
// and moving one occurrence or a whole series to another day.
import { RRule } from "rrule";
import { CalendarEngineError } from "../errors";
import {
  MS_PER_DAY,
  MS_PER_MINUTE,
  MS_PER_SECOND,
  addDays,
  compactDate,
  compactInstant,
  datePart,
  daysBetween,
  formatInstant,
  formatLocal,
  instantToLocal,
  isValidDate,
  localToInstant,
  parseInstant,
  parseLocal,
  resolveWallClock,
  timePart,
  wallClockAt,
  weekdayOf,
  requireKnownTimeZone,
} from "./time";
import type { EventDto, EventOccurrence, EventTimingDto, HolidayPolicy } from "../types";

export type Freq = "DAILY" | "WEEKLY" | "MONTHLY" | "YEARLY";
export type WeekdayCode = "SU" | "MO" | "TU" | "WE" | "TH" | "FR" | "SA";
export type MonthlyMode = "day" | "last_day" | "last_weekday" | "ordinal";

/** Sunday first: the order every list of weekdays is sorted in. */
export const WEEKDAY_CODES: readonly WeekdayCode[] = ["SU", "MO", "TU", "WE", "TH", "FR", "SA"];
const WEEKDAY_NAMES = ["domingo", "segunda-feira", "terça-feira", "quarta-feira", "quinta-feira", "sexta-feira", "sábado"];
const WEEKDAY_SHORT = ["dom", "seg", "ter", "qua", "qui", "sex", "sáb"];
const FREQS: readonly Freq[] = ["DAILY", "WEEKLY", "MONTHLY", "YEARLY"];
const WORKWEEK = "MO,TU,WE,TH,FR";

export const weekdayChoices: readonly { id: WeekdayCode; short: string; name: string }[] = WEEKDAY_CODES.map((id, i) => ({
  id,
  short: WEEKDAY_SHORT[i],
  name: WEEKDAY_NAMES[i],
}));

/** −1 means the last. */
export const ordinalChoices: readonly number[] = [1, 2, 3, 4, 5, -1];

export const holidayPolicyOptions: readonly { id: HolidayPolicy | ""; label: string }[] = [
  { id: "", label: "Como o calendário (padrão: acontece normalmente)" },
  { id: "IGNORE", label: "Acontece normalmente" },
  { id: "NON_WORKING", label: "Não acontece no feriado" },
  { id: "MOVE_BEFORE", label: "Antecipa para o dia útil anterior" },
  { id: "MOVE_AFTER", label: "Adia para o próximo dia útil" },
  { id: "CANCEL_OCCURRENCE", label: "Cancela só aquela ocorrência" },
  { id: "ASK", label: "Avisa para eu decidir" },
];

export type EditScope = "this" | "following" | "all";

export const editScopes: readonly { id: EditScope; label: string }[] = [
  { id: "this", label: "Só esta" },
  { id: "following", label: "Esta e as próximas" },
  { id: "all", label: "Toda a série" },
];

export const CUSTOM_RULE_HINT = "A repetição é personalizada. Para mudar o dia da série, abra o evento.";
export const CUSTOM_RULE_LABEL = "Repetição personalizada";

export type RecurrenceEnd = { kind: "never" } | { kind: "count"; count: number } | { kind: "until"; date: string };

export interface RecurrenceModel {
  freq: Freq;
  interval: number;
  weekdays: WeekdayCode[];
  monthlyMode: MonthlyMode;
  monthDay: number;
  ordinals: number[];
  end: RecurrenceEnd;
}

export type RuleUntil = { kind: "DATE"; date: string } | { kind: "UTC"; utc: string };

export interface RruleCheck {
  /** Upper case, without "RRULE:", parts in their original order. */
  rule: string;
  freq: Freq;
  count: number | null;
  until: RuleUntil | null;
}

export interface RuleTiming {
  isAllDay?: boolean;
  timezoneId: string;
  startDate: string;
}

// --- the check ---------------------------------------------------------------

const RULE_KEYS = new Set(["FREQ", "COUNT", "UNTIL", "INTERVAL", "BYDAY", "BYMONTHDAY", "BYMONTH", "BYSETPOS", "WKST"]);
const NUMBER_RE = /^[+-]?\d+$/;
const BYDAY_RE = /^([+-]?\d{1,2})?(SU|MO|TU|WE|TH|FR|SA)$/;

// [smallest magnitude, largest, negatives allowed, list]
const NUMBER_RANGES: Record<string, [number, number, boolean, boolean]> = {
  INTERVAL: [1, 999, false, false],
  COUNT: [1, 5000, false, false],
  BYMONTHDAY: [1, 31, true, true],
  BYMONTH: [1, 12, false, true],
  BYSETPOS: [1, 366, true, true],
};

function refuse(detail: string): never {
  throw new CalendarEngineError(`Regra de repetição inválida: ${detail}`);
}

function splitRule(text: string): [string, string][] {
  const body = text.startsWith("RRULE:") ? text.slice(6) : text;
  const parts: [string, string][] = [];
  const seen = new Set<string>();
  for (const part of body.split(";")) {
    const eq = part.indexOf("=");
    if (eq < 1) refuse(`"${part}"`);
    const key = part.slice(0, eq).toUpperCase();
    const value = part.slice(eq + 1).toUpperCase();
    if (!RULE_KEYS.has(key)) refuse(`${key} não é aceito pelo Norvo`);
    if (seen.has(key)) refuse(`${key} repetido`);
    if (value === "") refuse(`${key} vazio`);
    seen.add(key);
    parts.push([key, value]);
  }
  return parts;
}

/** Checks a rule with the native side's subset and gives its normal form. */
export function validateRrule(text: unknown, isAllDay: boolean): RruleCheck {
  if (typeof text !== "string" || text.length < 6 || text.length > 1000) refuse("tamanho");
  const parts = splitRule(text);
  const get = (key: string) => parts.find(([k]) => k === key)?.[1];

  const freq = get("FREQ");
  if (!freq || !(FREQS as readonly string[]).includes(freq)) refuse("FREQ deve ser DAILY, WEEKLY, MONTHLY ou YEARLY");
  const countText = get("COUNT");
  const untilText = get("UNTIL");
  if (countText !== undefined && untilText !== undefined) refuse("COUNT e UNTIL juntos");

  for (const [key, value] of parts) {
    const range = NUMBER_RANGES[key];
    if (!range) continue;
    const [low, high, negatives, list] = range;
    for (const item of list ? value.split(",") : [value]) {
      const n = Number(item);
      if (!NUMBER_RE.test(item) || (n < 0 && !negatives) || Math.abs(n) < low || Math.abs(n) > high) {
        refuse(`${key}=${value}`);
      }
    }
  }

  const wkst = get("WKST");
  if (wkst !== undefined && !(WEEKDAY_CODES as readonly string[]).includes(wkst)) refuse("WKST");
  const byday = get("BYDAY");
  if (get("BYSETPOS") !== undefined && byday === undefined && get("BYMONTHDAY") === undefined) {
    refuse("BYSETPOS sem BYDAY ou BYMONTHDAY");
  }
  if (byday !== undefined) {
    for (const item of byday.split(",")) {
      const m = BYDAY_RE.exec(item);
      if (!m) refuse(`BYDAY=${item}`);
      if (m[1] === undefined) continue;
      if (freq !== "MONTHLY" && freq !== "YEARLY") refuse(`BYDAY=${item} com FREQ=${freq}`);
      const magnitude = Math.abs(Number(m[1]));
      if (magnitude < 1 || magnitude > (freq === "MONTHLY" ? 5 : 53)) refuse(`BYDAY=${item}`);
    }
  }

  let until: RuleUntil | null = null;
  if (untilText !== undefined) {
    if (isAllDay) {
      const date = /^\d{8}$/.test(untilText) ? `${untilText.slice(0, 4)}-${untilText.slice(4, 6)}-${untilText.slice(6, 8)}` : "";
      if (!isValidDate(date)) refuse("UNTIL de evento de dia inteiro deve ser uma data (AAAAMMDD)");
      until = { kind: "DATE", date };
    } else {
      const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(untilText);
      if (!m) refuse("UNTIL de evento com hora deve ser um instante UTC (AAAAMMDDTHHMMSSZ)");
      const utc = `${m[1]}-${m[2]}-${m[3]}T${m[4]}:${m[5]}:${m[6]}Z`;
      parseInstant(utc); // its own error, without the rule prefix
      until = { kind: "UTC", utc };
    }
  }

  const rule = parts.map(([k, v]) => `${k}=${v}`).join(";");
  try {
    new RRule(RRule.parseString(rule), true);
  } catch (error) {
    refuse(error instanceof Error ? error.message : String(error));
  }
  return { rule, freq: freq as Freq, count: countText === undefined ? null : Number(countText), until };
}

// --- the editor's form ---------------------------------------------------------

function weekdayCodeOf(date: string): WeekdayCode {
  return WEEKDAY_CODES[weekdayOf(date)];
}

function dayOfMonth(date: string): number {
  return Number(date.slice(8, 10));
}

function monthOf(date: string): number {
  return Number(date.slice(5, 7));
}

/** ⌈day of month ÷ 7⌉, at most 5. */
function weekOfMonth(date: string): number {
  return Math.min(5, Math.ceil(dayOfMonth(date) / 7));
}

function sortWeekdays(days: readonly WeekdayCode[]): WeekdayCode[] {
  return [...new Set(days)].sort((a, b) => WEEKDAY_CODES.indexOf(a) - WEEKDAY_CODES.indexOf(b));
}

/** Ascending, the last (−1) at the end. */
function sortOrdinals(ordinals: readonly number[]): number[] {
  const key = (o: number) => (o === -1 ? 1000 : o);
  return [...new Set(ordinals)].sort((a, b) => key(a) - key(b));
}

export function defaultRecurrenceModel(startDate: string): RecurrenceModel {
  return {
    freq: "WEEKLY",
    interval: 1,
    weekdays: [weekdayCodeOf(startDate)],
    monthlyMode: "ordinal",
    monthDay: dayOfMonth(startDate),
    ordinals: [weekOfMonth(startDate)],
    end: { kind: "never" },
  };
}

export function recurrenceModelToRrule(model: RecurrenceModel, timing: RuleTiming): string {
  const parts = [`FREQ=${model.freq}`];
  if (model.interval > 1) parts.push(`INTERVAL=${model.interval}`);
  const weekdays = sortWeekdays(model.weekdays.length ? model.weekdays : [weekdayCodeOf(timing.startDate)]);
  if (model.freq === "WEEKLY") {
    parts.push(`BYDAY=${weekdays.join(",")}`);
  } else if (model.freq === "MONTHLY") {
    switch (model.monthlyMode) {
      case "day":
        parts.push(`BYMONTHDAY=${model.monthDay}`);
        break;
      case "last_day":
        parts.push("BYMONTHDAY=-1");
        break;
      case "last_weekday":
        parts.push(`BYDAY=${WORKWEEK}`, "BYSETPOS=-1");
        break;
      case "ordinal": {
        const ordinals = sortOrdinals(model.ordinals.length ? model.ordinals : [weekOfMonth(timing.startDate)]);
        parts.push(`BYDAY=${weekdays.flatMap((w) => ordinals.map((o) => `${o}${w}`)).join(",")}`);
        break;
      }
    }
  }
  if (model.end.kind === "count") {
    parts.push(`COUNT=${model.end.count}`);
  } else if (model.end.kind === "until") {
    const { date } = model.end;
    if (timing.isAllDay) {
      parts.push(`UNTIL=${compactDate(date)}`);
    } else {
      parts.push(`UNTIL=${compactInstant(parseInstant(localToInstant(`${date}T23:59:59`, timing.timezoneId).utc))}`);
    }
  }
  return parts.join(";");
}

/** The editor's form of a rule, or null when the rule is outside it ("custom"). Never raises. */
export function rruleToRecurrenceModel(rule: string, timing: Pick<RuleTiming, "startDate" | "timezoneId">): RecurrenceModel | null {
  try {
    return readModel(rule, timing);
  } catch {
    return null;
  }
}

function readModel(text: string, timing: Pick<RuleTiming, "startDate" | "timezoneId">): RecurrenceModel | null {
  if (typeof text !== "string") return null;
  const upper = text.toUpperCase();
  const body = upper.startsWith("RRULE:") ? upper.slice(6) : upper;
  const map = new Map<string, string>();
  for (const part of body.split(";")) {
    const eq = part.indexOf("=");
    if (eq < 1 || eq === part.length - 1) return null;
    const key = part.slice(0, eq);
    if (map.has(key)) return null;
    map.set(key, part.slice(eq + 1));
  }
  const freq = map.get("FREQ") as Freq | undefined;
  if (!freq || !FREQS.includes(freq)) return null;
  const model = defaultRecurrenceModel(timing.startDate);
  model.freq = freq;
  const interval = map.get("INTERVAL") ?? "1";
  if (!/^\d+$/.test(interval) || Number(interval) < 1) return null;
  model.interval = Number(interval);

  const allowed = new Set(["FREQ", "INTERVAL", "COUNT", "UNTIL", "BYDAY", "BYMONTHDAY", "BYSETPOS", "WKST"]);
  if (freq === "YEARLY") allowed.add("BYMONTH");
  for (const key of map.keys()) if (!allowed.has(key)) return null;
  const byday = map.get("BYDAY");
  const bymonthday = map.get("BYMONTHDAY");
  const bysetpos = map.get("BYSETPOS");

  switch (freq) {
    case "DAILY":
      if (byday !== undefined || bymonthday !== undefined || bysetpos !== undefined) return null;
      break;
    case "WEEKLY": {
      if (bymonthday !== undefined || bysetpos !== undefined) return null;
      if (byday !== undefined) {
        const items = byday.split(",");
        if (!items.every((d) => (WEEKDAY_CODES as readonly string[]).includes(d))) return null;
        model.weekdays = sortWeekdays(items as WeekdayCode[]);
      }
      break;
    }
    case "MONTHLY": {
      if (bysetpos !== undefined) {
        if (bysetpos !== "-1" || byday !== WORKWEEK || bymonthday !== undefined) return null;
        model.monthlyMode = "last_weekday";
      } else if (bymonthday !== undefined) {
        if (byday !== undefined) return null;
        if (bymonthday === "-1") {
          model.monthlyMode = "last_day";
        } else if (/^\d+$/.test(bymonthday) && Number(bymonthday) >= 1 && Number(bymonthday) <= 31) {
          model.monthlyMode = "day";
          model.monthDay = Number(bymonthday);
        } else {
          return null;
        }
      } else if (byday !== undefined) {
        const items = new Set(byday.split(","));
        const weekdays = new Set<WeekdayCode>();
        const ordinals = new Set<number>();
        for (const item of items) {
          const m = /^(-1|[1-5])(SU|MO|TU|WE|TH|FR|SA)$/.exec(item);
          if (!m) return null;
          ordinals.add(Number(m[1]));
          weekdays.add(m[2] as WeekdayCode);
        }
        // The form holds only every weekday with every ordinal.
        if (weekdays.size * ordinals.size !== items.size) return null;
        model.monthlyMode = "ordinal";
        model.weekdays = sortWeekdays([...weekdays]);
        model.ordinals = sortOrdinals([...ordinals]);
      } else {
        model.monthlyMode = "day";
        model.monthDay = dayOfMonth(timing.startDate);
      }
      break;
    }
    case "YEARLY": {
      if (byday !== undefined || bysetpos !== undefined) return null;
      const bymonth = map.get("BYMONTH");
      if (bymonth !== undefined || bymonthday !== undefined) {
        if (bymonth === undefined || bymonthday === undefined) return null;
        if (!/^\d+$/.test(bymonth) || !/^\d+$/.test(bymonthday)) return null;
        if (Number(bymonth) !== monthOf(timing.startDate) || Number(bymonthday) !== dayOfMonth(timing.startDate)) return null;
      }
      break;
    }
  }

  const count = map.get("COUNT");
  if (count !== undefined) {
    if (!/^\d+$/.test(count) || Number(count) < 1) return null;
    model.end = { kind: "count", count: Number(count) };
  }
  const until = map.get("UNTIL");
  if (until !== undefined) {
    let date: string;
    if (/^\d{8}$/.test(until)) {
      date = `${until.slice(0, 4)}-${until.slice(4, 6)}-${until.slice(6, 8)}`;
    } else {
      const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(until);
      if (!m) return null;
      date = datePart(instantToLocal(`${m[1]}-${m[2]}-${m[3]}T${m[4]}:${m[5]}:${m[6]}Z`, timing.timezoneId));
    }
    if (!isValidDate(date)) return null;
    model.end = { kind: "until", date };
  }
  return model;
}

// --- ready-made choices and labels ------------------------------------------------

export type PresetId =
  | "none"
  | "daily"
  | "weekly"
  | "biweekly"
  | "monthly_ordinal"
  | "monthly_ordinal_pair"
  | "monthly_last_weekday_of"
  | "monthly_day"
  | "monthly_last_day"
  | "monthly_last_business_day"
  | "yearly";

export interface RecurrencePreset {
  id: PresetId;
  label: string;
  rule: string | null;
  holidayPolicy?: HolidayPolicy;
}

function isWeekend(code: WeekdayCode): boolean {
  return code === "SA" || code === "SU";
}

function articleOf(code: WeekdayCode): string {
  return isWeekend(code) ? "no" : "na";
}

/** 1ª / 1º, última / último: the weekday's gender decides. */
function ordinalWord(ordinal: number, code: WeekdayCode): string {
  if (ordinal === -1) return isWeekend(code) ? "último" : "última";
  return `${ordinal}${isWeekend(code) ? "º" : "ª"}`;
}

function weekdayName(code: WeekdayCode): string {
  return WEEKDAY_NAMES[WEEKDAY_CODES.indexOf(code)];
}

function joinList(items: string[]): string {
  if (items.length <= 1) return items.join("");
  return `${items.slice(0, -1).join(", ")} e ${items[items.length - 1]}`;
}

function dayMonth(date: string): string {
  return `${date.slice(8, 10)}/${date.slice(5, 7)}`;
}

export const LAST_BUSINESS_DAY_RULE = `FREQ=MONTHLY;BYDAY=${WORKWEEK};BYSETPOS=-1`;

export function recurrencePresets(startDate: string): RecurrencePreset[] {
  const w = weekdayCodeOf(startDate);
  const n = weekdayName(w);
  const k = Math.ceil(dayOfMonth(startDate) / 7);
  const m = dayOfMonth(startDate);
  const a = articleOf(w);
  const presets: RecurrencePreset[] = [
    { id: "none", label: "Não se repete", rule: null },
    { id: "daily", label: "Todo dia", rule: "FREQ=DAILY" },
    { id: "weekly", label: `Toda semana (${n})`, rule: `FREQ=WEEKLY;BYDAY=${w}` },
    { id: "biweekly", label: `A cada 2 semanas (${n})`, rule: `FREQ=WEEKLY;INTERVAL=2;BYDAY=${w}` },
  ];
  if (k <= 4) {
    presets.push({ id: "monthly_ordinal", label: `Todo mês ${a} ${ordinalWord(k, w)} ${n}`, rule: `FREQ=MONTHLY;BYDAY=${k}${w}` });
  }
  if (k <= 2) {
    presets.push({
      id: "monthly_ordinal_pair",
      label: `Todo mês ${a} ${ordinalWord(k, w)} e ${a} ${ordinalWord(k + 2, w)} ${n}`,
      rule: `FREQ=MONTHLY;BYDAY=${k}${w},${k + 2}${w}`,
    });
  }
  if (addDays(startDate, 7).slice(0, 7) !== startDate.slice(0, 7)) {
    presets.push({ id: "monthly_last_weekday_of", label: `Todo mês ${a} ${ordinalWord(-1, w)} ${n}`, rule: `FREQ=MONTHLY;BYDAY=-1${w}` });
  }
  presets.push(
    { id: "monthly_day", label: `Todo mês no dia ${m}`, rule: `FREQ=MONTHLY;BYMONTHDAY=${m}` },
    { id: "monthly_last_day", label: "Todo mês no último dia", rule: "FREQ=MONTHLY;BYMONTHDAY=-1" },
    {
      id: "monthly_last_business_day",
      label: "Todo mês no último dia útil (considera feriados)",
      rule: LAST_BUSINESS_DAY_RULE,
      holidayPolicy: "MOVE_BEFORE",
    },
    { id: "yearly", label: `Todo ano em ${dayMonth(startDate)}`, rule: "FREQ=YEARLY" },
  );
  return presets;
}

/** "none" without a rule, the matching preset's id, or null for a custom rule. */
export function presetIdOf(rule: string | null | undefined, startDate: string, holidayPolicy?: string | null): PresetId | null {
  if (!rule) return "none";
  const upper = rule.toUpperCase();
  for (const preset of recurrencePresets(startDate)) {
    if (preset.rule === null || preset.rule !== upper) continue;
    if (preset.id === "monthly_last_business_day" && holidayPolicy !== "MOVE_BEFORE") continue;
    return preset.id;
  }
  return null;
}

function frequencyWord(freq: Freq, interval: number): string {
  if (interval <= 1) return { DAILY: "Todo dia", WEEKLY: "Toda semana", MONTHLY: "Todo mês", YEARLY: "Todo ano" }[freq];
  return `A cada ${interval} ${{ DAILY: "dias", WEEKLY: "semanas", MONTHLY: "meses", YEARLY: "anos" }[freq]}`;
}

export function describeRecurrenceModel(
  model: RecurrenceModel,
  timing: Pick<RuleTiming, "startDate">,
  holidayPolicy?: string | null,
): string {
  const word = frequencyWord(model.freq, model.interval);
  const start = timing.startDate;
  const weekdays = sortWeekdays(model.weekdays.length ? model.weekdays : [weekdayCodeOf(start)]);
  let text = word;
  if (model.freq === "WEEKLY") {
    text =
      weekdays.join(",") === WORKWEEK ? `${word} de segunda a sexta` : `${word} (${joinList(weekdays.map(weekdayName))})`;
  } else if (model.freq === "MONTHLY") {
    switch (model.monthlyMode) {
      case "day":
        text = `${word} no dia ${model.monthDay || dayOfMonth(start)}`;
        break;
      case "last_day":
        text = `${word} no último dia`;
        break;
      case "last_weekday":
        text = holidayPolicy === "MOVE_BEFORE" ? `${word} no último dia útil` : `${word} no último dia de segunda a sexta`;
        break;
      case "ordinal": {
        const ordinals = sortOrdinals(model.ordinals.length ? model.ordinals : [weekOfMonth(start)]);
        const perDay = weekdays.map(
          (w) => `${joinList(ordinals.map((o) => `${articleOf(w)} ${ordinalWord(o, w)}`))} ${weekdayName(w)}`,
        );
        text = `${word} ${joinList(perDay)}`;
        break;
      }
    }
  } else if (model.freq === "YEARLY") {
    text = `${word} em ${dayMonth(start)}`;
  }
  if (model.end.kind === "count") {
    text += `, ${model.end.count} ${model.end.count === 1 ? "vez" : "vezes"}`;
  } else if (model.end.kind === "until") {
    const d = model.end.date;
    text += `, até ${d.slice(8, 10)}/${d.slice(5, 7)}/${d.slice(0, 4)}`;
  }
  return text;
}

/** The label of a rule; null without a rule. */
export function describeRrule(
  rule: string | null | undefined,
  timing: Pick<RuleTiming, "startDate" | "timezoneId">,
  holidayPolicy?: string | null,
): string | null {
  if (!rule) return null;
  const model = rruleToRecurrenceModel(rule, timing);
  return model ? describeRecurrenceModel(model, timing, holidayPolicy) : CUSTOM_RULE_LABEL;
}

// --- splitting and moving series ---------------------------------------------------

type RuleEvent = Pick<EventDto, "rrule" | "isAllDay" | "timezoneId">;

/**
 * The rule that ends a series just before `splitAt` (a date for all-day
 * events, a local date-time in the event's zone otherwise). COUNT becomes UNTIL.
 */
export function ruleEndingBefore(event: RuleEvent, splitAt: string): string {
  if (!event.rrule) throw new CalendarEngineError("O evento não se repete");
  const { rule } = validateRrule(event.rrule, event.isAllDay);
  const kept = rule.split(";").filter((part) => !part.startsWith("UNTIL=") && !part.startsWith("COUNT="));
  if (event.isAllDay) {
    kept.push(`UNTIL=${compactDate(addDays(splitAt, -1))}`);
  } else {
    const split = parseInstant(localToInstant(splitAt, event.timezoneId).utc);
    kept.push(`UNTIL=${compactInstant(split - MS_PER_SECOND)}`);
  }
  return kept.join(";");
}

const DAY_BOUND_PARTS = ["BYDAY", "BYMONTHDAY", "BYYEARDAY", "BYWEEKNO", "BYMONTH", "BYSETPOS"];

/** The rule of a series moved from `oldDate` to `newDate`, or null when the rule cannot follow. */
export function rruleForShiftedSeries(
  event: Pick<EventDto, "rrule" | "holidayPolicy">,
  oldDate: string,
  newDate: string,
): string | null {
  const rule = event.rrule;
  if (!rule) return null;
  if (oldDate === newDate) return rule;
  const preset = presetIdOf(rule, oldDate, event.holidayPolicy);
  if (preset && preset !== "none") {
    return recurrencePresets(newDate).find((p) => p.id === preset)?.rule ?? null;
  }
  const keys = rule
    .toUpperCase()
    .replace(/^RRULE:/, "")
    .split(";")
    .map((part) => part.split("=")[0]);
  return keys.some((k) => DAY_BOUND_PARTS.includes(k)) ? null : rule;
}

export interface EditScopeChoice {
  id: EditScope;
  label: string;
  disabled: boolean;
  hint: string | null;
}

function timingDate(timing: Pick<EventTimingDto, "isAllDay" | "startDate" | "startLocal">): string {
  return timing.isAllDay ? (timing.startDate as string) : datePart(timing.startLocal as string);
}

type OccurrenceRef = Pick<EventOccurrence, "occurrenceId" | "event">;

/** The three scopes for changing one occurrence of a series to `newTiming`. */
export function editScopeChoices(occurrence: OccurrenceRef, newTiming: EventTimingDto): EditScopeChoice[] {
  const event = occurrence.event;
  const o = datePart(occurrence.occurrenceId);
  const n = timingDate(newTiming);
  const s = timingDate(event as EventTimingDto);
  const moved = n !== o;
  const following = moved && rruleForShiftedSeries(event, o, n) === null;
  const all = moved && rruleForShiftedSeries(event, s, addDays(s, daysBetween(o, n))) === null;
  const disabled: Record<EditScope, boolean> = { this: false, following, all };
  return editScopes.map(({ id, label }) => ({
    id,
    label,
    disabled: disabled[id],
    hint: disabled[id] ? CUSTOM_RULE_HINT : null,
  }));
}

function allDayTiming(timezoneId: string, startDate: string, endDate: string): EventTimingDto {
  return { isAllDay: true, timezoneId, startLocal: null, endLocal: null, startUtc: null, endUtc: null, startDate, endDate };
}

function timedTiming(timezoneId: string, startLocal: string, endLocal: string, startUtc: string, endUtc: string): EventTimingDto {
  return { isAllDay: false, timezoneId, startLocal, endLocal, startUtc, endUtc, startDate: null, endDate: null };
}

/** The series' new first timing when one occurrence moves to `newTiming`. */
export function shiftTimingToSeries(occurrence: OccurrenceRef, newTiming: EventTimingDto): EventTimingDto {
  const event = occurrence.event;
  const shift = daysBetween(datePart(occurrence.occurrenceId), timingDate(newTiming));
  const first = addDays(timingDate(event as EventTimingDto), shift);
  const zone = newTiming.timezoneId;
  if (newTiming.isAllDay) {
    const length = daysBetween(newTiming.startDate as string, newTiming.endDate as string);
    return allDayTiming(zone, first, addDays(first, length));
  }
  const startLocal = `${first}T${timePart(newTiming.startLocal as string)}`;
  const duration = parseLocal(newTiming.endLocal as string) - parseLocal(newTiming.startLocal as string);
  const endLocal = formatLocal(parseLocal(startLocal) + duration);
  return timedTiming(zone, startLocal, endLocal, localToInstant(startLocal, zone).utc, localToInstant(endLocal, zone).utc);
}

export interface OccurrenceMove {
  dayShift?: number;
  minuteShift?: number;
  resizeMinutes?: number;
}

const SHORTEST_RESIZE = 15 * MS_PER_MINUTE;

/**
 * A drag or resize in a view: moves read in the viewer's zone, the result in
 * the event's own zone. Null when nothing changes.
 */
export function moveOccurrenceTiming(
  occurrence: Pick<EventOccurrence, "isAllDay" | "startUtc" | "endUtc" | "startDate" | "endDate" | "event">,
  move: OccurrenceMove,
  viewerZone: string,
): EventTimingDto | null {
  const dayShift = move.dayShift ?? 0;
  const minuteShift = move.minuteShift ?? 0;
  const resize = move.resizeMinutes ?? 0;
  const zone = occurrence.event.timezoneId;
  if (occurrence.isAllDay) {
    if (dayShift === 0) return null;
    return allDayTiming(zone, addDays(occurrence.startDate as string, dayShift), addDays(occurrence.endDate as string, dayShift));
  }
  if (dayShift === 0 && minuteShift === 0 && resize === 0) return null;
  requireKnownTimeZone(viewerZone);
  const oldStart = parseInstant(occurrence.startUtc as string);
  const oldEnd = parseInstant(occurrence.endUtc as string);
  const startWall = wallClockAt(oldStart, viewerZone) + dayShift * MS_PER_DAY + minuteShift * MS_PER_MINUTE;
  const start = resolveWallClock(startWall, viewerZone).ms;
  let end = start + (oldEnd - oldStart);
  if (resize !== 0) {
    end = resolveWallClock(wallClockAt(end, viewerZone) + resize * MS_PER_MINUTE, viewerZone).ms;
    if (end < start + SHORTEST_RESIZE) end = start + SHORTEST_RESIZE;
  }
  if (start === oldStart && end === oldEnd) return null;
  const startUtc = formatInstant(start);
  const endUtc = formatInstant(end);
  return timedTiming(zone, instantToLocal(startUtc, zone), instantToLocal(endUtc, zone), startUtc, endUtc);
}

/** Rounds to the nearest step (default 15); never −0. */
export function snapMinutes(minutes: number, step = 15): number {
  const snapped = Math.round(minutes / step) * step;
  return snapped === 0 ? 0 : snapped;
}
