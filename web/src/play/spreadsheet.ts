// The sessions spreadsheet: CSV as the common spreadsheet programs of
// Brazil open it (";" between fields, a byte-order mark, CR LF line ends).
import { dayMonthYear, kindLabel, readRecord, scheduleText, type ReportRowDto } from "./sessions";

const HEADER = [
  "Data",
  "Mesa",
  "Dia e frequência",
  "Mestre",
  "Sessão realizada?",
  "Adendos",
  "Reposição de",
  "Faltas",
  "Faltas seguidas",
  "Informações adicionais",
];

export function spreadsheetField(value: string): string {
  return /["\n\r;]/.test(value) ? `"${value.replace(/"/g, '""')}"` : value;
}

/** Text people typed: a leading "'" keeps a spreadsheet from running it as a formula. */
export function inertCell(value: string): string {
  return /^[=+\-@\t\r]/.test(value) ? `'${value}` : value;
}

function absencesField(row: ReportRowDto, attendance: string): string {
  if (attendance === "ABSENCES") return (row.absences ?? []).map((a) => a.name).join(", ");
  if (attendance === "NO_QUORUM") return "Falta de quórum";
  if (attendance === "NONE") return "0";
  return "";
}

function streaksField(row: ReportRowDto): string {
  return (row.absences ?? [])
    .flatMap((a, i) => {
      const streak = row.streaks?.[i] ?? 1;
      return streak >= 2 ? [`${a.name} (${streak}ª seguida)`] : [];
    })
    .join(", ");
}

export function sessionsSpreadsheet(rows: readonly ReportRowDto[]): string {
  const lines = [HEADER.join(";")];
  for (const row of rows) {
    const read = readRecord(row);
    const fields = [
      dayMonthYear(row.sessionDate),
      inertCell(row.table ?? ""),
      scheduleText(row.rrule, row.startDay),
      inertCell(row.gameMaster ?? ""),
      kindLabel(read.outcome),
      read.extras.map(kindLabel).join(", "),
      read.extras.includes("MAKEUP") && row.makeupOf ? dayMonthYear(row.makeupOf) : "",
      inertCell(absencesField(row, read.attendance)),
      inertCell(streaksField(row)),
      inertCell((row.notes ?? "").trim()),
    ];
    lines.push(fields.map(spreadsheetField).join(";"));
  }
  return `\uFEFF${lines.map((l) => `${l}\r\n`).join("")}`;
}
