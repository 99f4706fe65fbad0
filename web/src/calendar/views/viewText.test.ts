import { afterEach, describe, expect, it } from "vitest";
import { allDayEvent, occurrencesOf, SP, timedEvent } from "../calendarFixtures";
import { layoutDays } from "./grid";
import { HolidayCalendar } from "../dates/holidays";
import { rememberSubscriptions } from "../subscriptions";
import type { AreaOccurrence, HolidayDto } from "../types";
import { accessibleName, holidayLabel, hoverText, itemColor, occurrenceNote } from "./viewText";

afterEach(() => rememberSubscriptions([]));

const [base] = occurrencesOf([timedEvent("e", "Mesa", "2025-03-12T20:00:00", "2025-03-12T23:00:00")], "2025-03-12", "2025-03-12");
const carnaval: HolidayDto = { ruleId: "x", date: "2025-03-04", name: "Carnaval", kind: "OPTIONAL", legalSource: "", region: "BR" };
const tiradentes: HolidayDto = { ruleId: "y", date: "2025-04-21", name: "Tiradentes", kind: "HOLIDAY", legalSource: "", region: "BR" };

describe("what the views say of an occurrence", () => {
  it.each<[Partial<AreaOccurrence>, string | null]>([
    [{ status: "CANCELLED", needsHolidayOverride: true, holidays: [tiradentes, carnaval] }, "Cancelada: cai no feriado Tiradentes, Carnaval."],
    [{ status: "CANCELLED" }, "Ocorrência cancelada."],
    [{ status: "SKIPPED_HOLIDAY", holidays: [tiradentes] }, "Não acontece: cai no feriado Tiradentes."],
    [{ status: "HOLIDAY_DECISION_PENDING", holidays: [tiradentes] }, "Cai no feriado Tiradentes."],
    [{ movedByHoliday: "BEFORE", holidays: [tiradentes] }, "Antecipada por causa do feriado Tiradentes."],
    [{ movedByHoliday: "AFTER", holidays: [tiradentes] }, "Adiada por causa do feriado Tiradentes."],
    [{ origin: "OVERRIDE" }, "Esta ocorrência foi mudada só nesta data."],
    [{}, null],
  ])("notes %j as %j", (change, note) => {
    expect(occurrenceNote({ ...base, ...change })).toBe(note);
  });

  it("labels a day's holidays, optional ones as such", () => {
    const calendar = new HolidayCalendar(new Map([[2025, [carnaval, { ...carnaval, name: "Dia do Mestre", kind: "HOLIDAY" }]]]));
    expect(holidayLabel(calendar, "2025-03-04")).toBe("Carnaval (ponto facultativo), Dia do Mestre");
    expect(holidayLabel(calendar, "2025-03-05")).toBeNull();
  });

  it("takes the event's colour, else its space's, else its calendar's, counting only sound colours", () => {
    const space = { workspaceId: "w", name: "Clube", color: "#4FB36B", calendar: { id: "c", color: null, defaultHolidayPolicy: null } };
    expect(itemColor({ ...base, event: { ...base.event, color: "#E05A47" }, space })).toBe("#e05a47");
    expect(itemColor({ ...base, event: { ...base.event, color: "red" }, space, calendarColor: "#8b62e0" })).toBe("#4fb36b");
    expect(itemColor({ ...base, event: { ...base.event, color: "#e05a4" }, calendarColor: "#8b62e0" })).toBe("#8b62e0");
    expect(itemColor({ ...base, calendarColor: "#8b62e0ff" })).toBeNull();
  });

  it("names an entry with its range across days, its space, note and session, and hovers with place and sharer", () => {
    const event = allDayEvent("d", "Convenção", "2025-03-12", "2025-03-14", {
      location: "  Centro de Eventos ",
      importId: "imp",
      sessionRecords: [{ originalStart: "2025-03-12", outcome: "HELD", attendance: "NONE", absences: [], extras: [], makeupOf: "", notes: " Sala 2 " }],
    });
    const [o] = occurrencesOf([event], "2025-03-12", "2025-03-14");
    const space = { workspaceId: "w", name: "Clube", color: null, calendar: { id: "c", color: null, defaultHolidayPolicy: null } };
    const item = layoutDays([{ ...o, origin: "OVERRIDE", space }], ["2025-03-12"], SP).get("2025-03-12")![0];
    rememberSubscriptions([{ id: "s", workspaceId: "w", calendarId: "c", importId: "imp", name: "Agenda da Ana", color: null, shareId: "sh", shareOwner: "Ana" }]);
    expect(accessibleName(item, "2025-03-12", { asBar: true })).toBe(
      "Convenção, 12 de mar a 14 de mar, Clube. Esta ocorrência foi mudada só nesta data.. Sessão registrada",
    );
    expect(accessibleName(item, "2025-03-12")).toBe("Convenção, Dia inteiro, Clube. Esta ocorrência foi mudada só nesta data.. Sessão registrada");
    expect(hoverText(item, "2025-03-12", { asBar: true, dragHint: "Arraste para outro dia" })).toBe(
      "Convenção\n12 de mar a 14 de mar · Centro de Eventos · Clube\nCompartilhado por Ana\nEsta ocorrência foi mudada só nesta data.\nSessão registrada: Sim; nenhuma falta.\nSala 2\nArraste para outro dia",
    );
  });
});
