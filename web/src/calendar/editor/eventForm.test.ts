import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { allDayEvent, occurrencesOf, SP, timedEvent } from "../calendarFixtures";
import { installFakeShell, type FakeShell } from "../../testing/fakeShell";
import {
  changeStart,
  checkEventForm,
  chooseRepeat,
  deleteOccurrence,
  formFields,
  formRule,
  newEventForm,
  nextDates,
  occurrenceForm,
  removedOverridesNotice,
  saveOccurrence,
  saveScopeChoices,
  type EventForm,
} from "./eventForm";
import { HolidayCalendar } from "../dates/holidays";
import { defaultRecurrenceModel } from "../dates/recurrence";
import type { EventDto, EventOccurrence } from "../types";

const calendar = { timezoneId: SP };
const base = (extra: Partial<EventForm> = {}): EventForm => ({ ...newEventForm({ kind: "create", date: "2026-11-05" }, calendar), title: "Mesa", ...extra });

// Thursdays at 20:00, from 2026-11-05.
const weekly = () => timedEvent("s", "Mesa de quinta", "2026-11-05T20:00:00", "2026-11-05T23:00:00", { rrule: "FREQ=WEEKLY;BYDAY=TH", syncRevision: 4 });
function occurrenceOn(event: EventDto, date: string): EventOccurrence {
  const found = occurrencesOf([event], "2026-11-01", "2027-01-31").find((o) => (o.startDate ?? o.startLocal ?? "").startsWith(date));
  if (!found) throw new Error(`no occurrence on ${date}`);
  return found;
}

describe("the new event's form", () => {
  it.each([
    [undefined, "19:00", "20:00"],
    ["23:30", "23:30", "23:59"],
    ["23:00", "23:00", "23:59"],
    ["22:15", "22:15", "23:15"],
    ["9h", "9h", "20:00"],
  ])("from the time %s runs %s to %s", (time, start, end) => {
    const form = newEventForm({ kind: "create", date: "2026-11-05", time, title: "Sessão", description: "Trazer dados" }, calendar);
    expect(form).toMatchObject({ startTime: start, endTime: end, startDate: "2026-11-05", endDate: "2026-11-05", isAllDay: false, repeat: "none" });
    expect([form.title, form.description, form.timezoneId]).toEqual(["Sessão", "Trazer dados", SP]);
  });
});

describe("checkEventForm", () => {
  const custom = (patch: Partial<EventForm["custom"]>) => ({ repeat: "custom", custom: { ...defaultRecurrenceModel("2026-11-05"), ...patch } });
  it.each<[Partial<EventForm>, string | null]>([
    [{ title: "   ", startDate: "" }, "Dê um título ao evento."],
    [{ endDate: "", startTime: "" }, "Escolha as datas."],
    [{ startTime: "" }, "Escolha os horários."],
    [{ isAllDay: true, startTime: "" }, null],
    [{ endTime: "18:59" }, "O fim precisa ser depois do começo."],
    [{ endTime: "19:00" }, null],
    [{ isAllDay: true, endDate: "2026-11-04" }, "O fim precisa ser depois do começo."],
    [{ ...custom({ interval: 0, weekdays: [] }) }, "O intervalo da repetição vai de 1 a 999."],
    [{ ...custom({ interval: 1.5 }) }, "O intervalo da repetição vai de 1 a 999."],
    [{ ...custom({ weekdays: [] }) }, "Escolha ao menos um dia da semana."],
    [{ ...custom({ freq: "MONTHLY", monthlyMode: "ordinal", ordinals: [] }) }, "Escolha a semana do mês e o dia da semana."],
    [{ ...custom({ freq: "MONTHLY", monthlyMode: "day", monthDay: 32 }) }, "O dia do mês vai de 1 a 31."],
    [{ ...custom({ end: { kind: "count", count: 5001 } }) }, "O número de vezes vai de 1 a 5000."],
    [{ ...custom({ end: { kind: "until", date: "2026-11-04" } }) }, "A data final da repetição precisa ser depois do começo."],
    [{ ...custom({ end: { kind: "until", date: "" } }) }, "A data final da repetição precisa ser depois do começo."],
    [{ ...custom({ end: { kind: "until", date: "2026-11-05" } }) }, null],
  ])("%j gives %s", (patch, expected) => {
    expect(checkEventForm(base(patch))).toBe(expected);
  });
});

describe("formRule", () => {
  const kept = timedEvent("k", "Mesa", "2026-11-05T20:00:00", "2026-11-05T23:00:00", { rrule: "FREQ=MONTHLY;BYDAY=TH;BYSETPOS=2" });
  it.each<[string, Partial<EventForm>, EventDto | null, string | null]>([
    ["an untouched kept rule", { repeat: "keep", repeatTouched: false }, kept, "FREQ=MONTHLY;BYDAY=TH;BYSETPOS=2"],
    ["an untouched custom rule, even with a changed panel", { repeat: "custom", repeatTouched: false, custom: { ...defaultRecurrenceModel("2026-11-05"), interval: 3 } }, kept, "FREQ=MONTHLY;BYDAY=TH;BYSETPOS=2"],
    ["a touched custom rule", { repeat: "custom", repeatTouched: true, custom: { ...defaultRecurrenceModel("2026-11-05"), interval: 3 } }, kept, "FREQ=WEEKLY;INTERVAL=3;BYDAY=TH"],
    ["no repetition", { repeat: "none", repeatTouched: true }, kept, null],
    ["a touched kept rule", { repeat: "keep", repeatTouched: true }, kept, "FREQ=MONTHLY;BYDAY=TH;BYSETPOS=2"],
    ["a preset of the start date", { repeat: "weekly" }, null, "FREQ=WEEKLY;BYDAY=TH"],
    ["a preset the start date lacks", { repeat: "monthly_last_weekday_of" }, null, null],
  ])("%s", (_, patch, event, rule) => {
    expect(formRule(base(patch), event)).toBe(rule);
  });

  it("reads an occurrence: a preset, a model, or the kept rule", () => {
    expect(occurrenceForm(occurrenceOn(weekly(), "2026-11-19")).repeat).toBe("weekly");
    expect(occurrenceForm(occurrenceOn(kept, "2026-11-12"))).toMatchObject({ repeat: "keep", repeatTouched: false, startDate: "2026-11-12", startTime: "20:00" });
    const twice = timedEvent("t", "Mesa", "2026-11-05T20:00:00", "2026-11-05T23:00:00", { rrule: "FREQ=WEEKLY;BYDAY=TU,TH" });
    const form = occurrenceForm(occurrenceOn(twice, "2026-11-10"));
    expect([form.repeat, form.custom.weekdays]).toEqual(["custom", ["TU", "TH"]]);
  });
});

describe("editing the form", () => {
  it("moves the end with the start, keeping the length", () => {
    const form = base({ startTime: "22:00", endTime: "23:30" });
    expect(changeStart(form, { startTime: "23:00" }, null)).toMatchObject({ endDate: "2026-11-06", endTime: "00:30" });
    expect(changeStart(form, { startDate: "2026-11-12" }, null)).toMatchObject({ endDate: "2026-11-12", endTime: "23:30" });
    // An end already before the start keeps no negative length.
    expect(changeStart(base({ endTime: "18:00" }), { startTime: "20:00" }, null)).toMatchObject({ endTime: "20:00" });
    expect(changeStart(base({ endTime: "" }), { startTime: "20:00" }, null)).toMatchObject({ endTime: "" });
  });

  it("turns a ready choice the new day lacks into the same rule as a custom one", () => {
    const lastThursday = chooseRepeat(base({ startDate: "2026-11-26", endDate: "2026-11-26" }), "monthly_last_weekday_of", null);
    const moved = changeStart(lastThursday, { startDate: "2026-11-12" }, null);
    expect(moved.repeat).toBe("custom");
    expect(formRule(moved, null)).toBe("FREQ=MONTHLY;BYDAY=-1TH");
    expect(chooseRepeat(base(), "monthly_last_business_day", null).holidayPolicy).toBe("MOVE_BEFORE");
    // "Personalizar…" from a weekly choice starts monthly, keeping the ending.
    expect(chooseRepeat(base({ repeat: "weekly" }), "custom", null).custom).toMatchObject({ freq: "MONTHLY", monthlyMode: "ordinal", end: { kind: "never" } });
  });

  it("sends availability and status only for an existing event", () => {
    expect(formFields(base(), null)).not.toHaveProperty("availability");
    expect(formFields(base(), { ...weekly(), availability: "FREE", status: "TENTATIVE" })).toMatchObject({ availability: "FREE", status: "TENTATIVE" });
  });

  it("shows the next six dates, struck when a holiday cancels them", () => {
    // Mondays from 2026-10-26; 2026-11-02 is a national holiday.
    const form = base({ startDate: "2026-10-26", endDate: "2026-10-26", repeat: "weekly", holidayPolicy: "NON_WORKING" });
    const dates = nextDates(form, null, { viewerZone: SP, holidays: HolidayCalendar.computedOnly() });
    expect(dates?.map((d) => [d.text, d.struck])).toEqual([
      ["seg 26 de out", false],
      ["seg 2 de nov", true],
      ["seg 9 de nov", false],
      ["seg 16 de nov", false],
      ["seg 23 de nov", false],
      ["seg 30 de nov", false],
    ]);
    expect(nextDates(base(), null, { viewerZone: SP })).toBeNull();
  });
});

describe("saving and deleting an occurrence", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell()
      .on("db_update_event", ({ payload }) => ({ event: { ...weekly(), syncRevision: 5, ...((payload as { fields: object }).fields as object) }, removedOverrides: 0 }))
      .on("db_set_event_override", () => ({}))
      .on("db_split_event_series", () => ({ previous: weekly(), created: weekly(), removedOverrides: 2 }))
      .on("db_trash_event", () => ({}));
  });
  afterEach(() => shell.uninstall());

  it("disables Só esta only when the form switches between all-day and timed", () => {
    const o = occurrenceOn(weekly(), "2026-11-19");
    const form = occurrenceForm(o);
    expect(saveScopeChoices(form, o.event).map((c) => c.disabled)).toEqual([false, false, false]);
    const [one, ...rest] = saveScopeChoices({ ...form, isAllDay: true }, o.event);
    expect([one.disabled, one.hint]).toEqual([true, "Uma ocorrência isolada não muda entre dia inteiro e com hora."]);
    expect(rest.map((c) => c.disabled)).toEqual([false, false]);
  });

  it("Só esta with a new colour recolours the series first, then keeps the date's timing in an override", async () => {
    const o = occurrenceOn(weekly(), "2026-11-19");
    const notice = await saveOccurrence("w1", o, { ...occurrenceForm(o), color: "#4a7fe0" }, "this");
    expect(notice).toBeNull();
    expect(shell.calls.map((c) => c.name)).toEqual(["db_update_event", "db_set_event_override"]);
    const [update] = shell.callsOf("db_update_event") as { payload: { expectedSyncRevision: number; fields: EventDto } }[];
    expect(update.payload.expectedSyncRevision).toBe(4);
    expect(update.payload.fields).toMatchObject({ color: "#4a7fe0", rrule: "FREQ=WEEKLY;BYDAY=TH", timing: { startLocal: "2026-11-05T20:00:00" } });
    expect(shell.callsOf("db_set_event_override")).toEqual([
      {
        workspaceId: "w1",
        eventId: "s",
        payload: {
          originalStart: "2026-11-19T20:00:00",
          overrideType: "MODIFIED",
          timing: {
            isAllDay: false,
            timezoneId: SP,
            startLocal: "2026-11-19T20:00:00",
            endLocal: "2026-11-19T23:00:00",
            startUtc: "2026-11-19T23:00:00Z",
            endUtc: "2026-11-20T02:00:00Z",
          },
        },
      },
    ]);
  });

  it("Só esta sends only the texts that differ, with a time typed in another zone turned into the event's", async () => {
    const o = occurrenceOn(weekly(), "2026-11-19");
    const form = { ...occurrenceForm(o), title: "  Mesa especial ", timezoneId: "Europe/Lisbon", startTime: "23:00", endTime: "23:59" };
    await saveOccurrence("w1", o, form, "this");
    const [call] = shell.callsOf("db_set_event_override") as { payload: Record<string, unknown> }[];
    expect(call.payload).toMatchObject({ title: "Mesa especial", timing: { timezoneId: SP, startLocal: "2026-11-19T20:00:00", endLocal: "2026-11-19T20:59:00" } });
    expect(call.payload).not.toHaveProperty("description");
    expect(shell.callsOf("db_update_event")).toEqual([]);
  });

  it("Esta e as próximas splits at a later date; on the first date it changes the whole series", async () => {
    const later = occurrenceOn(weekly(), "2026-11-19");
    const notice = await saveOccurrence("w1", later, changeStart(occurrenceForm(later), { startTime: "21:00" }, later.event), "following");
    expect(notice).toBe("2 mudanças feitas em ocorrências isoladas foram desfeitas porque a hora ou a repetição da série mudou.");
    const [split] = shell.callsOf("db_split_event_series") as { payload: { splitAt: string; previousRrule: string; fields: EventDto } }[];
    expect(split.payload).toMatchObject({ splitAt: "2026-11-19T20:00:00", previousRrule: "FREQ=WEEKLY;BYDAY=TH;UNTIL=20261119T225959Z" });
    expect(split.payload.fields).toMatchObject({ timing: { startLocal: "2026-11-19T21:00:00", endLocal: "2026-11-20T00:00:00" } });

    const first = occurrenceOn(weekly(), "2026-11-05");
    await saveOccurrence("w1", first, { ...occurrenceForm(first), startTime: "21:00" }, "following");
    expect(shell.callsOf("db_split_event_series")).toHaveLength(1);
    const [update] = shell.callsOf("db_update_event") as { payload: { fields: EventDto } }[];
    expect(update.payload.fields).toMatchObject({ timing: { startLocal: "2026-11-05T21:00:00" }, rrule: "FREQ=WEEKLY;BYDAY=TH" });
  });

  it("Toda a série moves the series' start by as many days as this date moved", async () => {
    const o = occurrenceOn(weekly(), "2026-11-19");
    await saveOccurrence("w1", o, changeStart(occurrenceForm(o), { startDate: "2026-11-20" }, o.event), "all");
    const [update] = shell.callsOf("db_update_event") as { payload: { fields: EventDto } }[];
    expect(update.payload.fields).toMatchObject({
      timing: { startLocal: "2026-11-06T20:00:00", endLocal: "2026-11-06T23:00:00" },
      rrule: "FREQ=WEEKLY;BYDAY=FR",
    });
  });

  it.each([
    ["this", "2026-11-19", "Ocorrência cancelada.", "db_set_event_override"],
    ["following", "2026-11-19", "A série termina antes desta ocorrência.", "db_split_event_series"],
    ["following", "2026-11-05", "Evento movido para a lixeira.", "db_trash_event"],
    ["all", "2026-11-19", "Evento movido para a lixeira.", "db_trash_event"],
  ] as const)("deleting with %s on %s: %s", async (scope, date, notice, command) => {
    expect(await deleteOccurrence("w1", occurrenceOn(weekly(), date), scope)).toBe(notice);
    expect(shell.calls.map((c) => c.name)).toEqual([command]);
    if (command === "db_set_event_override") {
      expect(shell.callsOf(command)[0]).toEqual({ workspaceId: "w1", eventId: "s", payload: { originalStart: "2026-11-19T20:00:00", overrideType: "CANCELLED", source: "USER" } });
    }
    if (command === "db_split_event_series") {
      expect(shell.callsOf(command)[0]).toMatchObject({ payload: { splitAt: "2026-11-19T20:00:00", previousRrule: "FREQ=WEEKLY;BYDAY=TH;UNTIL=20261119T225959Z" } });
      expect(shell.callsOf(command)[0].payload).not.toHaveProperty("fields");
    }
  });

  it("trashes a single event at once and words the removed overrides", async () => {
    const single = allDayEvent("a", "Feira", "2026-11-05", "2026-11-06");
    const [o] = occurrencesOf([single], "2026-11-01", "2026-11-30");
    expect(await deleteOccurrence("w1", o, null)).toBe("Evento movido para a lixeira.");
    expect(removedOverridesNotice(1)).toBe("Uma mudança feita numa ocorrência isolada foi desfeita porque a hora ou a repetição da série mudou.");
    expect(removedOverridesNotice(0)).toBeNull();
  });
});
