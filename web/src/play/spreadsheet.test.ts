import { describe, expect, it } from "vitest";
import type { ReportRowDto } from "./sessions";
import { sessionsSpreadsheet } from "./spreadsheet";

const base: ReportRowDto = {
  eventId: "e1",
  originalStart: "2026-11-07",
  outcome: "HELD",
  sessionDate: "2026-11-07",
  absences: [],
  attendance: "NONE",
  notes: "",
  makeupOf: "",
  extras: [],
  table: "Ravenloft",
  gameMaster: "Ícaro",
  rrule: "FREQ=MONTHLY;BYDAY=1SA,3SA",
  startDay: "2026-11-07",
  streaks: [],
};

describe("sessionsSpreadsheet", () => {
  it("writes the header and one line per row in the given order", () => {
    const text = sessionsSpreadsheet([
      base,
      {
        ...base,
        sessionDate: "2026-11-21",
        outcome: "MAKEUP",
        extras: ["DOUBLE"],
        makeupOf: "2026-10-31",
        attendance: "ABSENCES",
        absences: [
          { accountId: null, name: "Ana" },
          { accountId: "b", name: "Bia" },
        ],
        streaks: [1, 3],
        notes: '  Cena "boa"; repor\r\nsexta  ',
      },
      { ...base, table: "=HYPERLINK(\"x\")", gameMaster: "@Zé", outcome: "NOT_HELD", attendance: "", notes: "-2 pontos", rrule: null },
      { ...base, table: "+Mesa", gameMaster: "\tTab", attendance: "NO_QUORUM", sessionDate: "2026-11-28" },
    ]);
    expect(text).toBe(
      "\uFEFF" +
        "Data;Mesa;Dia e frequência;Mestre;Sessão realizada?;Adendos;Reposição de;Faltas;Faltas seguidas;Informações adicionais\r\n" +
        "07/11/2026;Ravenloft;sábado, quinzenal (1º e 3º do mês);Ícaro;Sim;;;0;;\r\n" +
        '21/11/2026;Ravenloft;sábado, quinzenal (1º e 3º do mês);Ícaro;Sim;Reposição, Sessão Dupla;31/10/2026;Ana, Bia;Bia (3ª seguida);"Cena ""boa""; repor\r\nsexta"\r\n' +
        `07/11/2026;"'=HYPERLINK(""x"")";sábado, sem repetição;'@Zé;Não;;;;;'-2 pontos\r\n` +
        "28/11/2026;'+Mesa;sábado, quinzenal (1º e 3º do mês);'\tTab;Sim;;;Falta de quórum;;\r\n",
    );
  });

  it("is only the header without rows", () => {
    expect(sessionsSpreadsheet([])).toBe(
      "\uFEFFData;Mesa;Dia e frequência;Mestre;Sessão realizada?;Adendos;Reposição de;Faltas;Faltas seguidas;Informações adicionais\r\n",
    );
  });
});
