import { describe, expect, it } from "vitest";
import { CalendarEngineError } from "../errors";
import {
  describeRecurrenceModel,
  describeRrule,
  editScopeChoices,
  moveOccurrenceTiming,
  presetIdOf,
  recurrenceModelToRrule,
  recurrencePresets,
  ruleEndingBefore,
  rruleForShiftedSeries,
  rruleToRecurrenceModel,
  shiftTimingToSeries,
  snapMinutes,
  validateRrule,
  type RecurrenceModel,
} from "./recurrence";
import type { EventDto, EventTimingDto } from "../types";

const SP = "America/Sao_Paulo";

describe("rule check", () => {
  it.each([
    [12345, true, "tamanho"],
    ["FREQ=", true, "tamanho"],
    [`FREQ=DAILY;COUNT=1${";WKST=MO".repeat(125)}`, true, "tamanho"],
    ["FREQ=DAILY;", true, '""'],
    ["FREQ=DAILY;BYHOUR", true, '"BYHOUR"'],
    ["FREQ=DAILY;=MO", true, '"=MO"'],
    ["FREQ=YEARLY;BYWEEKNO=1", true, "BYWEEKNO não é aceito pelo Norvo"],
    ["FREQ=DAILY;freq=WEEKLY", true, "FREQ repetido"],
    ["FREQ=DAILY;COUNT=", true, "COUNT vazio"],
    ["INTERVAL=2", true, "FREQ deve ser DAILY, WEEKLY, MONTHLY ou YEARLY"],
    ["FREQ=HOURLY", true, "FREQ deve ser DAILY, WEEKLY, MONTHLY ou YEARLY"],
    ["FREQ=DAILY;COUNT=2;UNTIL=20250101", true, "COUNT e UNTIL juntos"],
    ["FREQ=DAILY;COUNT=5001", true, "COUNT=5001"],
    ["FREQ=DAILY;COUNT=-3", true, "COUNT=-3"],
    ["FREQ=DAILY;INTERVAL=0", true, "INTERVAL=0"],
    ["FREQ=DAILY;INTERVAL=1000", true, "INTERVAL=1000"],
    ["FREQ=DAILY;INTERVAL=dois", true, "INTERVAL=DOIS"],
    ["FREQ=MONTHLY;BYMONTHDAY=0", true, "BYMONTHDAY=0"],
    ["FREQ=MONTHLY;BYMONTHDAY=1,-32", true, "BYMONTHDAY=1,-32"],
    ["FREQ=YEARLY;BYMONTH=-1", true, "BYMONTH=-1"],
    ["FREQ=MONTHLY;BYDAY=MO;BYSETPOS=367", true, "BYSETPOS=367"],
    ["FREQ=WEEKLY;WKST=XX", true, "WKST"],
    ["FREQ=MONTHLY;BYSETPOS=1", true, "BYSETPOS sem BYDAY ou BYMONTHDAY"],
    ["FREQ=WEEKLY;BYDAY=MO,MOO", true, "BYDAY=MOO"],
    ["FREQ=WEEKLY;BYDAY=1MO", true, "BYDAY=1MO com FREQ=WEEKLY"],
    ["FREQ=MONTHLY;BYDAY=6FR", true, "BYDAY=6FR"],
    ["FREQ=MONTHLY;BYDAY=0FR", true, "BYDAY=0FR"],
    ["FREQ=YEARLY;BYDAY=54MO", true, "BYDAY=54MO"],
    ["FREQ=DAILY;UNTIL=20250101T000000Z", true, "UNTIL de evento de dia inteiro deve ser uma data (AAAAMMDD)"],
    ["FREQ=DAILY;UNTIL=20250230", true, "UNTIL de evento de dia inteiro deve ser uma data (AAAAMMDD)"],
    ["FREQ=DAILY;UNTIL=20250101", false, "UNTIL de evento com hora deve ser um instante UTC (AAAAMMDDTHHMMSSZ)"],
  ])("refuses %s (all-day: %s) with %s", (rule, isAllDay, detail) => {
    expect(() => validateRrule(rule, isAllDay)).toThrow(new CalendarEngineError(`Regra de repetição inválida: ${detail}`));
  });

  it("refuses a non-existent UNTIL instant with the instant's own message", () => {
    expect(() => validateRrule("FREQ=DAILY;UNTIL=20250230T000000Z", false)).toThrow(
      new CalendarEngineError('Instante UTC inexistente: "2025-02-30T00:00:00Z"'),
    );
  });

  it.each([
    ["freq=weekly;byday=mo", true, { rule: "FREQ=WEEKLY;BYDAY=MO", freq: "WEEKLY", count: null, until: null }],
    ["RRULE:FREQ=DAILY", true, { rule: "FREQ=DAILY", freq: "DAILY", count: null, until: null }],
    ["FREQ=MONTHLY;BYDAY=5FR;COUNT=12", true, { rule: "FREQ=MONTHLY;BYDAY=5FR;COUNT=12", freq: "MONTHLY", count: 12, until: null }],
    ["FREQ=YEARLY;BYDAY=-53MO,+20TU", true, { rule: "FREQ=YEARLY;BYDAY=-53MO,+20TU", freq: "YEARLY", count: null, until: null }],
    [
      "UNTIL=20251231;FREQ=MONTHLY;BYMONTHDAY=-1,15",
      true,
      { rule: "UNTIL=20251231;FREQ=MONTHLY;BYMONTHDAY=-1,15", freq: "MONTHLY", count: null, until: { kind: "DATE", date: "2025-12-31" } },
    ],
    [
      "FREQ=WEEKLY;UNTIL=20250610T215959z;WKST=SU",
      false,
      { rule: "FREQ=WEEKLY;UNTIL=20250610T215959Z;WKST=SU", freq: "WEEKLY", count: null, until: { kind: "UTC", utc: "2025-06-10T21:59:59Z" } },
    ],
  ])("accepts %s", (rule, isAllDay, result) => {
    expect(validateRrule(rule, isAllDay)).toEqual(result);
  });
});

function model(partial: Partial<RecurrenceModel>): RecurrenceModel {
  return {
    freq: "WEEKLY",
    interval: 1,
    weekdays: [],
    monthlyMode: "ordinal",
    monthDay: 8,
    ordinals: [],
    end: { kind: "never" },
    ...partial,
  };
}

// 2025-05-08 is the second Thursday of May.
const allDay = { isAllDay: true, timezoneId: SP, startDate: "2025-05-08" };
const timed = { isAllDay: false, timezoneId: SP, startDate: "2025-05-08" };

describe("the editor's form of a rule", () => {
  it.each([
    [model({ weekdays: ["WE", "MO", "WE"], interval: 2 }), allDay, "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE"],
    [model({ weekdays: [] }), allDay, "FREQ=WEEKLY;BYDAY=TH"],
    [model({ freq: "MONTHLY", weekdays: ["WE", "MO"], ordinals: [3, 1] }), allDay, "FREQ=MONTHLY;BYDAY=1MO,3MO,1WE,3WE"],
    [model({ freq: "MONTHLY", weekdays: ["TU"], ordinals: [-1, 2] }), allDay, "FREQ=MONTHLY;BYDAY=2TU,-1TU"],
    [model({ freq: "MONTHLY" }), allDay, "FREQ=MONTHLY;BYDAY=2TH"],
    [model({ freq: "MONTHLY", monthlyMode: "day", monthDay: 15, end: { kind: "count", count: 10 } }), allDay, "FREQ=MONTHLY;BYMONTHDAY=15;COUNT=10"],
    [model({ freq: "MONTHLY", monthlyMode: "last_day" }), allDay, "FREQ=MONTHLY;BYMONTHDAY=-1"],
    [model({ freq: "MONTHLY", monthlyMode: "last_weekday" }), allDay, "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1"],
    [model({ freq: "YEARLY", weekdays: ["MO"], end: { kind: "until", date: "2030-05-08" } }), allDay, "FREQ=YEARLY;UNTIL=20300508"],
    // 23:59:59 of the last day in the event's zone.
    [model({ freq: "DAILY", interval: 3, end: { kind: "until", date: "2025-06-30" } }), timed, "FREQ=DAILY;INTERVAL=3;UNTIL=20250701T025959Z"],
  ])("%o gives %s and reads back", (m, timing, rule) => {
    expect(recurrenceModelToRrule(m, timing)).toBe(rule);
    const back = rruleToRecurrenceModel(rule, timing);
    expect(back && recurrenceModelToRrule(back, timing)).toBe(rule);
  });

  it("fills what the rule leaves out from the start day", () => {
    expect(rruleToRecurrenceModel("FREQ=MONTHLY", timed)).toEqual(
      model({ freq: "MONTHLY", monthlyMode: "day", monthDay: 8, weekdays: ["TH"], ordinals: [2] }),
    );
    expect(rruleToRecurrenceModel("rrule:freq=weekly;wkst=mo;count=4", timed)).toEqual(
      model({ weekdays: ["TH"], ordinals: [2], end: { kind: "count", count: 4 } }),
    );
    expect(rruleToRecurrenceModel("FREQ=YEARLY;BYMONTH=5;BYMONTHDAY=8", timed)?.freq).toBe("YEARLY");
    expect(rruleToRecurrenceModel("FREQ=MONTHLY;BYDAY=1MO,1WE,3MO,3WE", timed)).toMatchObject({
      monthlyMode: "ordinal",
      weekdays: ["MO", "WE"],
      ordinals: [1, 3],
    });
  });

  it.each([
    "FREQ=MONTHLY;BYDAY=1MO,3WE",
    "FREQ=MONTHLY;BYDAY=MO",
    "FREQ=MONTHLY;BYDAY=1MO;BYMONTHDAY=1",
    "FREQ=MONTHLY;BYDAY=MO,TU;BYSETPOS=-1",
    "FREQ=MONTHLY;BYMONTH=1",
    "FREQ=MONTHLY;BYMONTHDAY=32",
    "FREQ=DAILY;BYDAY=MO",
    "FREQ=WEEKLY;BYMONTHDAY=1",
    "FREQ=WEEKLY;BYDAY=2MO",
    "FREQ=YEARLY;BYMONTH=5",
    "FREQ=YEARLY;BYMONTH=6;BYMONTHDAY=8",
    "FREQ=YEARLY;BYDAY=1MO",
    "FREQ=HOURLY",
    "FREQ=DAILY;INTERVAL=0",
    "FREQ=DAILY;UNTIL=2025",
    "FREQ=DAILY;UNTIL=20250230",
    "FREQ=DAILY;;COUNT=2",
    "FREQ",
  ])("keeps %s as a custom rule", (rule) => {
    expect(rruleToRecurrenceModel(rule, timed)).toBeNull();
    expect(describeRrule(rule, timed, null)).toBe("Repetição personalizada");
  });

  it("reads a timed UNTIL as its date in the event's zone", () => {
    expect(rruleToRecurrenceModel("FREQ=DAILY;UNTIL=20250701T025959Z", timed)?.end).toEqual({ kind: "until", date: "2025-06-30" });
  });
});

describe("labels", () => {
  it.each([
    ["FREQ=DAILY", null, "Todo dia"],
    ["FREQ=DAILY;INTERVAL=2;UNTIL=20251231", null, "A cada 2 dias, até 31/12/2025"],
    ["FREQ=WEEKLY;BYDAY=WE,MO", null, "Toda semana (segunda-feira e quarta-feira)"],
    ["FREQ=WEEKLY;BYDAY=MO,WE,FR", null, "Toda semana (segunda-feira, quarta-feira e sexta-feira)"],
    ["FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,TU,WE,TH,FR", null, "A cada 2 semanas de segunda a sexta"],
    ["FREQ=MONTHLY;BYDAY=1TU,3TU", null, "Todo mês na 1ª e na 3ª terça-feira"],
    ["FREQ=MONTHLY;BYDAY=1SA,-1SA,1SU,-1SU", null, "Todo mês no 1º e no último domingo e no 1º e no último sábado"],
    ["FREQ=MONTHLY;INTERVAL=3;BYMONTHDAY=15;COUNT=10", null, "A cada 3 meses no dia 15, 10 vezes"],
    ["FREQ=MONTHLY;BYMONTHDAY=-1;COUNT=1", null, "Todo mês no último dia, 1 vez"],
    ["FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", "MOVE_BEFORE", "Todo mês no último dia útil"],
    ["FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", "IGNORE", "Todo mês no último dia de segunda a sexta"],
    ["FREQ=YEARLY", null, "Todo ano em 08/05"],
    ["FREQ=YEARLY;INTERVAL=4", null, "A cada 4 anos em 08/05"],
  ])("%s (%s) reads %s", (rule, policy, label) => {
    expect(describeRrule(rule, timed, policy)).toBe(label);
  });

  it("has no label without a rule", () => {
    expect(describeRrule(null, timed, null)).toBeNull();
    expect(describeRrule("", timed, null)).toBeNull();
    expect(describeRecurrenceModel(model({ freq: "MONTHLY", monthlyMode: "ordinal" }), timed, null)).toBe("Todo mês na 2ª quinta-feira");
  });
});

describe("ready-made choices", () => {
  const ids = (date: string) => recurrencePresets(date).map((p) => p.id);
  const label = (date: string, id: string) => recurrencePresets(date).find((p) => p.id === id)?.label;

  it("offers the second Thursday and its pair, but no last Thursday, for 2025-05-08", () => {
    expect(ids("2025-05-08")).toEqual([
      "none",
      "daily",
      "weekly",
      "biweekly",
      "monthly_ordinal",
      "monthly_ordinal_pair",
      "monthly_day",
      "monthly_last_day",
      "monthly_last_business_day",
      "yearly",
    ]);
    expect(recurrencePresets("2025-05-08").slice(2, 6)).toEqual([
      { id: "weekly", label: "Toda semana (quinta-feira)", rule: "FREQ=WEEKLY;BYDAY=TH" },
      { id: "biweekly", label: "A cada 2 semanas (quinta-feira)", rule: "FREQ=WEEKLY;INTERVAL=2;BYDAY=TH" },
      { id: "monthly_ordinal", label: "Todo mês na 2ª quinta-feira", rule: "FREQ=MONTHLY;BYDAY=2TH" },
      { id: "monthly_ordinal_pair", label: "Todo mês na 2ª e na 4ª quinta-feira", rule: "FREQ=MONTHLY;BYDAY=2TH,4TH" },
    ]);
    expect(label("2025-05-08", "yearly")).toBe("Todo ano em 08/05");
    expect(recurrencePresets("2025-05-08").find((p) => p.id === "monthly_last_business_day")).toEqual({
      id: "monthly_last_business_day",
      label: "Todo mês no último dia útil (considera feriados)",
      rule: "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
      holidayPolicy: "MOVE_BEFORE",
    });
  });

  it("offers the last Thursday, and no ordinal, for the fifth Thursday 2025-05-29", () => {
    expect(ids("2025-05-29")).not.toContain("monthly_ordinal");
    expect(ids("2025-05-29")).not.toContain("monthly_ordinal_pair");
    expect(recurrencePresets("2025-05-29").find((p) => p.id === "monthly_last_weekday_of")).toEqual({
      id: "monthly_last_weekday_of",
      label: "Todo mês na última quinta-feira",
      rule: "FREQ=MONTHLY;BYDAY=-1TH",
    });
    expect(label("2025-05-29", "monthly_day")).toBe("Todo mês no dia 29");
  });

  it("speaks of Saturdays and Sundays in the masculine", () => {
    expect(label("2025-05-03", "monthly_ordinal")).toBe("Todo mês no 1º sábado");
    expect(label("2025-05-03", "monthly_ordinal_pair")).toBe("Todo mês no 1º e no 3º sábado");
    expect(label("2025-05-25", "monthly_last_weekday_of")).toBe("Todo mês no último domingo");
    // The fourth Wednesday of May 2025 is also its last.
    expect(label("2025-05-28", "monthly_ordinal")).toBe("Todo mês na 4ª quarta-feira");
    expect(label("2025-05-28", "monthly_last_weekday_of")).toBe("Todo mês na última quarta-feira");
  });

  it.each([
    [null, null, "none"],
    ["freq=weekly;byday=th", null, "weekly"],
    ["FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", "MOVE_BEFORE", "monthly_last_business_day"],
    ["FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", "IGNORE", null],
    ["FREQ=WEEKLY;BYDAY=TH;COUNT=3", null, null],
    ["FREQ=WEEKLY;BYDAY=FR", null, null],
  ])("the preset of %s (%s) is %s", (rule, policy, id) => {
    expect(presetIdOf(rule, "2025-05-08", policy)).toBe(id);
  });
});

function timedEvent(rrule: string | null, startLocal = "2025-06-03T19:00:00", endLocal = "2025-06-03T22:00:00"): EventDto {
  return { id: "e1", isAllDay: false, timezoneId: SP, startLocal, endLocal, rrule };
}

describe("splitting and moving series", () => {
  it("ends a series just before the split point", () => {
    expect(ruleEndingBefore(timedEvent("FREQ=WEEKLY;BYDAY=TU;COUNT=10"), "2025-06-10T19:00:00")).toBe(
      "FREQ=WEEKLY;BYDAY=TU;UNTIL=20250610T215959Z",
    );
    expect(
      ruleEndingBefore({ rrule: "freq=daily;until=20251231", isAllDay: true, timezoneId: SP }, "2025-03-01"),
    ).toBe("FREQ=DAILY;UNTIL=20250228");
    expect(() => ruleEndingBefore(timedEvent(null), "2025-06-10T19:00:00")).toThrow(new CalendarEngineError("O evento não se repete"));
    expect(() => ruleEndingBefore(timedEvent("FREQ=SOMETIMES"), "2025-06-10T19:00:00")).toThrow(CalendarEngineError);
  });

  it.each([
    ["FREQ=WEEKLY;BYDAY=TU", "2025-06-10", "2025-06-12", "FREQ=WEEKLY;BYDAY=TH"],
    ["FREQ=MONTHLY;BYDAY=2TU", "2025-06-10", "2025-06-04", "FREQ=MONTHLY;BYDAY=1WE"],
    ["FREQ=MONTHLY;BYDAY=2TU,4TU", "2025-06-10", "2025-06-24", null],
    ["FREQ=WEEKLY;BYDAY=TU,TH", "2025-06-10", "2025-06-11", null],
    ["FREQ=WEEKLY;BYDAY=TU,TH", "2025-06-10", "2025-06-10", "FREQ=WEEKLY;BYDAY=TU,TH"],
    ["FREQ=DAILY;COUNT=5", "2025-06-10", "2025-06-11", "FREQ=DAILY;COUNT=5"],
    ["FREQ=WEEKLY;BYDAY=TU;COUNT=5", "2025-06-10", "2025-06-11", null],
  ])("%s moved from %s to %s becomes %s", (rrule, from, to, result) => {
    expect(rruleForShiftedSeries({ rrule }, from, to)).toBe(result);
  });

  const hint = "A repetição é personalizada. Para mudar o dia da série, abra o evento.";
  const thursday: EventTimingDto = {
    isAllDay: false,
    timezoneId: SP,
    startLocal: "2025-06-12T18:30:00",
    endLocal: "2025-06-12T21:00:00",
    startUtc: "2025-06-12T21:30:00Z",
    endUtc: "2025-06-13T00:00:00Z",
    startDate: null,
    endDate: null,
  };

  it("offers every scope when a plain weekly series can follow, and only this one when it cannot", () => {
    const plain = { occurrenceId: "2025-06-10T19:00:00", event: timedEvent("FREQ=WEEKLY;BYDAY=TU") };
    expect(editScopeChoices(plain, thursday)).toEqual([
      { id: "this", label: "Só esta", disabled: false, hint: null },
      { id: "following", label: "Esta e as próximas", disabled: false, hint: null },
      { id: "all", label: "Toda a série", disabled: false, hint: null },
    ]);
    const custom = { occurrenceId: "2025-06-10T19:00:00", event: timedEvent("FREQ=WEEKLY;BYDAY=TU,TH") };
    expect(editScopeChoices(custom, thursday).map((c) => [c.id, c.disabled, c.hint])).toEqual([
      ["this", false, null],
      ["following", true, hint],
      ["all", true, hint],
    ]);
    const sameDay = { ...thursday, startLocal: "2025-06-10T20:00:00", endLocal: "2025-06-10T21:00:00" };
    expect(editScopeChoices(custom, sameDay).every((c) => !c.disabled)).toBe(true);
  });

  it("moves the series' first timing by the occurrence's shift, keeping the new time and length", () => {
    const occurrence = { occurrenceId: "2025-06-10T19:00:00", event: timedEvent("FREQ=WEEKLY;BYDAY=TU") };
    expect(shiftTimingToSeries(occurrence, thursday)).toEqual({
      isAllDay: false,
      timezoneId: SP,
      startLocal: "2025-06-05T18:30:00",
      endLocal: "2025-06-05T21:00:00",
      startUtc: "2025-06-05T21:30:00Z",
      endUtc: "2025-06-06T00:00:00Z",
      startDate: null,
      endDate: null,
    });
    const allDayEvent: EventDto = { id: "e2", isAllDay: true, timezoneId: SP, startDate: "2025-06-03", endDate: "2025-06-03", rrule: "FREQ=WEEKLY" };
    const twoDays: EventTimingDto = { ...thursday, isAllDay: true, startDate: "2025-06-12", endDate: "2025-06-13" };
    expect(shiftTimingToSeries({ occurrenceId: "2025-06-10", event: allDayEvent }, twoDays)).toMatchObject({
      isAllDay: true,
      startDate: "2025-06-05",
      endDate: "2025-06-06",
      startLocal: null,
    });
  });
});

describe("dragging and resizing in a view", () => {
  const event = timedEvent("FREQ=WEEKLY;BYDAY=TU");
  const occurrence = {
    isAllDay: false,
    startUtc: "2025-06-10T22:00:00Z",
    endUtc: "2025-06-11T01:00:00Z",
    startDate: null,
    endDate: null,
    event,
  };

  it("moves a timed occurrence in the viewer's zone and answers in the event's zone", () => {
    expect(moveOccurrenceTiming(occurrence, { dayShift: 1, minuteShift: 30 }, "Europe/Lisbon")).toEqual({
      isAllDay: false,
      timezoneId: SP,
      startLocal: "2025-06-11T19:30:00",
      endLocal: "2025-06-11T22:30:00",
      startUtc: "2025-06-11T22:30:00Z",
      endUtc: "2025-06-12T01:30:00Z",
      startDate: null,
      endDate: null,
    });
  });

  it("keeps a resized occurrence at least 15 minutes long", () => {
    expect(moveOccurrenceTiming(occurrence, { resizeMinutes: -600 }, SP)).toMatchObject({
      startUtc: "2025-06-10T22:00:00Z",
      endUtc: "2025-06-10T22:15:00Z",
    });
    expect(moveOccurrenceTiming(occurrence, { resizeMinutes: 60 }, SP)?.endLocal).toBe("2025-06-10T23:00:00");
  });

  it("moves all-day occurrences by whole days and gives nothing for a move that changes nothing", () => {
    const allDayOccurrence = { ...occurrence, isAllDay: true, startUtc: null, endUtc: null, startDate: "2025-06-10", endDate: "2025-06-11" };
    expect(moveOccurrenceTiming(allDayOccurrence, { dayShift: -2 }, SP)).toMatchObject({
      isAllDay: true,
      timezoneId: SP,
      startDate: "2025-06-08",
      endDate: "2025-06-09",
    });
    expect(moveOccurrenceTiming(allDayOccurrence, { minuteShift: 30 }, SP)).toBeNull();
    expect(moveOccurrenceTiming(occurrence, {}, SP)).toBeNull();
    expect(moveOccurrenceTiming(occurrence, { dayShift: 1, minuteShift: -1440 }, SP)).toBeNull();
  });

  it.each([
    [7, 15, 0],
    [-7, 15, 0],
    [8, 15, 15],
    [-8, 15, -15],
    [22, 15, 15],
    [23, 15, 30],
    [44, 30, 30],
  ])("snaps %i minutes with step %i to %i", (minutes, step, snapped) => {
    expect(Object.is(snapMinutes(minutes, step), snapped)).toBe(true);
  });
});
