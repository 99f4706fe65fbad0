import { describe, expect, it } from "vitest";
import {
  MISSING_ABSENCES,
  absencesCell,
  addTypedAbsence,
  aggregateSessionReport,
  checkRecordForm,
  emptyRecordForm,
  monthRange,
  readRecord,
  reportMonthTitle,
  reportSummary,
  scheduleText,
  sessionRecordTexts,
  shiftMonth,
  toggleExtra,
  type ReportRowDto,
  type SessionRecordForm,
} from "./sessions";

function row(patch: Partial<ReportRowDto>): ReportRowDto {
  return {
    eventId: "e1",
    originalStart: "2026-11-06T20:00:00",
    outcome: "HELD",
    sessionDate: "2026-11-06",
    absences: [],
    attendance: "NONE",
    notes: "",
    makeupOf: "",
    extras: [],
    table: "Mesa",
    gameMaster: "Mestre",
    rrule: null,
    startDay: "2026-11-06",
    streaks: [],
    ...patch,
  };
}

describe("reading a stored record", () => {
  it.each([
    ["an older extra kind in the outcome", { outcome: "MAKEUP", extras: ["DOUBLE"], attendance: "NONE", absences: [] }, { outcome: "HELD", extras: ["MAKEUP", "DOUBLE"], attendance: "NONE" }],
    ["repeated extras in any order", { outcome: "NOT_HELD", extras: ["DOUBLE", "EXTRA", "DOUBLE"], attendance: "", absences: [] }, { outcome: "NOT_HELD", extras: ["EXTRA", "DOUBLE"], attendance: "" }],
    ["unknown attendance with absences", { outcome: "HELD", extras: [], attendance: "LEGACY", absences: [{ accountId: null, name: "Ana" }] }, { outcome: "HELD", extras: [], attendance: "ABSENCES" }],
    ["unknown attendance without absences", { outcome: "HELD", extras: [], attendance: "LEGACY", absences: [] }, { outcome: "HELD", extras: [], attendance: "NONE" }],
  ])("%s", (_, record, expected) => {
    expect(readRecord(record)).toEqual(expected);
  });
});

describe("texts of a record", () => {
  it.each([
    [
      { outcome: "MAKEUP", extras: ["EXTRA"], makeupOf: "2026-10-30", attendance: "ABSENCES", absences: [{ accountId: null, name: "Ana" }], notes: "  Cena curta \n" },
      "Sessão registrada: Sim (Reposição de 30/10/2026, Sessão Extra); faltou Ana.\nCena curta",
    ],
    [
      { outcome: "HELD", extras: [], makeupOf: "", attendance: "ABSENCES", absences: [{ accountId: "a", name: "Ana" }, { accountId: null, name: "Bia" }], notes: "" },
      "Sessão registrada: Sim; faltaram Ana, Bia.",
    ],
    [{ outcome: "NOT_HELD", extras: [], makeupOf: "", attendance: "", absences: [], notes: "" }, "Sessão registrada: Não."],
    [{ outcome: "HELD", extras: [], makeupOf: "", attendance: "NO_QUORUM", absences: [], notes: "" }, "Sessão registrada: Sim; falta de quórum."],
  ])("summary %#", (record, summary) => {
    expect(sessionRecordTexts(record).summary).toBe(summary);
  });
});

describe("the record form", () => {
  const filled = (patch: Partial<SessionRecordForm>): SessionRecordForm => ({ ...emptyRecordForm("2026-11-06"), ...patch });

  it.each([
    ["no outcome", {}, "Escolha se a sessão foi realizada: Sim ou Não."],
    ["a make-up without its day", { outcome: "HELD", extras: ["MAKEUP"], attendance: "NONE" }, "Diga de qual dia é a sessão que está sendo reposta."],
    ["held without attendance", { outcome: "HELD" }, "Diga se houve faltas."],
    ["absences without anybody", { outcome: "NOT_HELD", attendance: "ABSENCES" }, MISSING_ABSENCES],
  ] as [string, Partial<SessionRecordForm>, string][])("refuses %s", (_, patch, message) => {
    expect(checkRecordForm(filled(patch), "2026-11-06T20:00:00")).toEqual({ ok: false, message });
  });

  it("accepts a session not held without attendance, and sends only what its answers keep", () => {
    const check = checkRecordForm(
      filled({ outcome: "NOT_HELD", makeupOf: "2026-10-30", absences: [{ accountId: null, name: "Ana" }], notes: "  vai ser reposta \n" }),
      "2026-11-06T20:00:00",
    );
    expect(check).toEqual({
      ok: true,
      payload: {
        originalStart: "2026-11-06T20:00:00",
        outcome: "NOT_HELD",
        sessionDate: "2026-11-06",
        absences: [],
        attendance: "",
        notes: "vai ser reposta",
        makeupOf: "",
        extras: [],
      },
    });
  });

  it("keeps extras in the kinds' order and typed names once in any letter case", () => {
    expect(toggleExtra(toggleExtra(["DOUBLE"], "MAKEUP"), "EXTRA")).toEqual(["MAKEUP", "EXTRA", "DOUBLE"]);
    expect(toggleExtra(["MAKEUP", "EXTRA"], "MAKEUP")).toEqual(["EXTRA"]);
    const ana = [{ accountId: null, name: "Ana" }];
    expect(addTypedAbsence(ana, "  ana ")).toEqual(ana);
    expect(addTypedAbsence(ana, "   ")).toEqual(ana);
    expect(addTypedAbsence(ana, " Bia ")).toEqual([...ana, { accountId: null, name: "Bia" }]);
  });
});

describe("the report's month", () => {
  it.each([
    [{ year: 2028, month: 2 }, "2028-02-01", "2028-02-29", "fevereiro de 2028"],
    [{ year: 2026, month: 2 }, "2026-02-01", "2026-02-28", "fevereiro de 2026"],
    [{ year: 2026, month: 12 }, "2026-12-01", "2026-12-31", "dezembro de 2026"],
  ])("%o", (m, from, to, title) => {
    expect(monthRange(m)).toEqual({ from, to });
    expect(reportMonthTitle(m)).toBe(title);
  });

  it("steps across years", () => {
    expect(shiftMonth({ year: 2026, month: 1 }, -1)).toEqual({ year: 2025, month: 12 });
    expect(shiftMonth({ year: 2026, month: 12 }, 1)).toEqual({ year: 2027, month: 1 });
  });
});

describe("scheduleText", () => {
  it.each([
    ["FREQ=MONTHLY;BYDAY=1SA,3SA", "2026-11-07", "sábado, quinzenal (1º e 3º do mês)"],
    ["FREQ=WEEKLY;BYDAY=TH,TU", "2026-11-03", "terça-feira e quinta-feira, semanal"],
    ["FREQ=WEEKLY;INTERVAL=2", "2026-11-06", "sexta-feira, quinzenal"],
    ["FREQ=WEEKLY;INTERVAL=3;BYDAY=MO,WE,FR", "2026-11-02", "segunda-feira, quarta-feira e sexta-feira, a cada 3 semanas"],
    ["FREQ=DAILY", "2026-11-02", "todo dia"],
    ["FREQ=DAILY;INTERVAL=3", "2026-11-02", "a cada 3 dias"],
    ["FREQ=MONTHLY;BYMONTHDAY=15", "2026-11-15", "mensal, dia 15"],
    ["FREQ=MONTHLY;INTERVAL=2", "2026-11-15", "a cada 2 meses, dia 15"],
    ["FREQ=MONTHLY;BYMONTHDAY=-1", "2026-11-30", "mensal, último dia"],
    ["FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", "2026-11-30", "mensal, último dia útil"],
    ["FREQ=MONTHLY;BYDAY=-1FR", "2026-11-27", "sexta-feira, mensal (última do mês)"],
    ["FREQ=MONTHLY;BYDAY=-1SU", "2026-11-29", "domingo, mensal (último do mês)"],
    ["FREQ=MONTHLY;BYDAY=1FR,3FR,-1FR", "2026-11-06", "sexta-feira, 1ª, 3ª e última do mês"],
    ["FREQ=MONTHLY;INTERVAL=2;BYDAY=2TU", "2026-11-10", "terça-feira, a cada 2 meses (2ª do mês)"],
    ["FREQ=YEARLY", "2026-11-06", "anual, 06/11"],
    ["FREQ=YEARLY;INTERVAL=2", "2026-11-06", "a cada 2 anos, 06/11"],
    [null, "2026-11-06", "sexta-feira, sem repetição"],
    ["FREQ=MONTHLY;BYDAY=1SA,3SU", "2026-11-07", "sábado, repetição personalizada"],
    ["FREQ=WEEKLY", "06/11/2026", ""],
  ])("%s from %s", (rule, start, text) => {
    expect(scheduleText(rule, start)).toBe(text);
  });
});

describe("aggregateSessionReport", () => {
  const rows: ReportRowDto[] = [
    row({ table: "Ravenloft", gameMaster: " Ícaro ", sessionDate: "2026-11-03", absences: [{ accountId: "acc-ana", name: "Ana" }], streaks: [1], attendance: "ABSENCES" }),
    row({ table: "Dragões", gameMaster: "", sessionDate: "2026-11-04", outcome: "MAKEUP", extras: ["DOUBLE"], attendance: "NONE" }),
    row({
      table: "Ravenloft",
      gameMaster: "Ícaro",
      sessionDate: "2026-11-10",
      absences: [{ accountId: "acc-ana", name: "Ana Souza" }, { accountId: null, name: "bia" }],
      streaks: [2],
      attendance: "ABSENCES",
    }),
    row({ table: "Alvorada", gameMaster: "Ícaro", sessionDate: "2026-11-10", outcome: "NOT_HELD", absences: [{ accountId: null, name: " Bia " }], streaks: [3], attendance: "ABSENCES" }),
    row({ table: "Alvorada", gameMaster: "Beto", sessionDate: "2026-11-17", rrule: "FREQ=WEEKLY", startDay: "2026-11-03" }),
  ];
  const report = aggregateSessionReport(rows);

  it("counts outcomes and extras per game master and per table, blank masters as \"Sem nome\"", () => {
    expect(report.sessions).toBe(5);
    expect(report.totals).toEqual({ HELD: 4, NOT_HELD: 1, MAKEUP: 1, EXTRA: 0, PAID_ONESHOT: 0, DOUBLE: 1 });
    expect(report.gameMasters.map((m) => [m.name, m.total, m.counts.HELD, m.counts.NOT_HELD])).toEqual([
      ["Beto", 1, 1, 0],
      ["Ícaro", 3, 2, 1],
      ["Sem nome", 1, 1, 0],
    ]);
    expect(report.tables.map((t) => [t.name, t.gameMaster, t.total, t.schedule])).toEqual([
      ["Alvorada", "Beto", 1, "terça-feira, semanal"],
      ["Alvorada", "Ícaro", 1, "sexta-feira, sem repetição"],
      ["Dragões", "Sem nome", 1, "sexta-feira, sem repetição"],
      ["Ravenloft", "Ícaro", 2, "sexta-feira, sem repetição"],
    ]);
    expect(reportSummary(report)).toBe("5 sessões registradas: Sim 4 · Não 1 · Reposição 1 · Sessão Dupla 1.");
  });

  it("knows people by account, else by trimmed lower-case name, and lists streaks of two or more", () => {
    expect(report.people.map((p) => [p.name, p.count, p.tables, p.dates, p.longestStreak])).toEqual([
      ["Ana", 2, ["Ravenloft"], ["2026-11-03", "2026-11-10"], 2],
      ["bia", 2, ["Ravenloft", "Alvorada"], ["2026-11-10", "2026-11-10"], 3],
    ]);
    // A missing streak entry counts as 1.
    expect(report.streaks).toEqual([
      { name: "Bia", table: "Alvorada", gameMaster: "Ícaro", sessionDate: "2026-11-10", streak: 3 },
      { name: "Ana Souza", table: "Ravenloft", gameMaster: "Ícaro", sessionDate: "2026-11-10", streak: 2 },
    ]);
  });

  it("orders names as Portuguese readers expect", () => {
    const names = aggregateSessionReport([row({ gameMaster: "Zé" }), row({ gameMaster: "Élio" }), row({ gameMaster: "eva" }), row({ gameMaster: "Ana" })]);
    expect(names.gameMasters.map((m) => m.name)).toEqual(["Ana", "Élio", "eva", "Zé"]);
  });

  it("writes the absences cell of a session line", () => {
    expect(absencesCell(rows[2])).toBe("Ana Souza (2ª seguida), bia");
    expect(absencesCell(rows[1])).toBe("Nenhuma");
    expect(absencesCell(row({ attendance: "NO_QUORUM" }))).toBe("Falta de quórum");
    expect(absencesCell(row({ attendance: "" }))).toBe("Não informado");
  });
});
