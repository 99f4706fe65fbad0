import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, reject, type FakeShell } from "../testing/fakeShell";
import { SessionReportDialog } from "./SessionReportDialog";
import type { ReportRowDto } from "./sessions";
import { sessionsSpreadsheet } from "./spreadsheet";

const SPACE = "Mesa de quinta-feira dos aventureiros da Costa da Espada";
const rows: ReportRowDto[] = [
  {
    eventId: "e1",
    originalStart: "2028-02-05",
    outcome: "HELD",
    sessionDate: "2028-02-05",
    absences: [{ accountId: null, name: "Bia" }],
    attendance: "ABSENCES",
    notes: "Boa cena",
    makeupOf: "",
    extras: ["EXTRA"],
    table: "Ravenloft",
    gameMaster: "Ícaro",
    rrule: "FREQ=WEEKLY;BYDAY=SA",
    startDay: "2028-01-01",
    streaks: [2],
  },
];

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell().on("db_session_report", ({ from }) => (from === "2028-02-01" ? rows : []));
});
afterEach(() => {
  cleanup();
  shell.uninstall();
});

describe("session report", () => {
  it("asks for the whole month, leap day included, and shows its sections", async () => {
    render(<SessionReportDialog spaceId="w1" spaceName={SPACE} anchor="2028-02-10" onClose={() => {}} />);
    expect(screen.getByRole("dialog", { name: `Relatório das sessões · ${SPACE}` })).toBeTruthy();
    expect(screen.getByText("Montando o relatório…")).toBeTruthy();
    await screen.findByText("1 sessão registrada: Sim 1 · Sessão Extra 1.");
    expect(shell.callsOf("db_session_report")).toEqual([{ workspaceId: "w1", from: "2028-02-01", to: "2028-02-29" }]);
    expect(screen.getByRole("heading", { name: "fevereiro de 2028" })).toBeTruthy();
    const masters = within(screen.getByRole("table", { name: "Sessões por mestre" })).getAllByRole("row");
    // Counts of 0 stay blank: Sim, Não, Reposição, Sessão Extra, Oneshot paga, Sessão Dupla, Total.
    expect(within(masters[1]).getAllByRole("cell").map((c) => c.textContent)).toEqual(["Ícaro", "1", "", "", "1", "", "", "1"]);
    expect(within(screen.getByRole("table", { name: "Faltas seguidas" })).getByText("2ª seguida")).toBeTruthy();
    expect(within(screen.getByRole("table", { name: "Sessões do mês" })).getByText("Bia (2ª seguida)")).toBeTruthy();
    expect(within(screen.getByRole("table", { name: "Sessões por mesa" })).getByText("sábado, semanal")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Mês anterior" }));
    await screen.findByText("Nenhuma sessão registrada em janeiro de 2028.");
    expect(shell.callsOf("db_session_report")[1]).toEqual({ workspaceId: "w1", from: "2028-01-01", to: "2028-01-31" });
    expect(screen.getByRole("button", { name: "Baixar planilha" })).toHaveProperty("disabled", true);
  });

  it("saves the month's spreadsheet, says nothing when cancelled, and shows a failure", async () => {
    const answers: unknown[] = ["/home/ana/x.csv", null];
    shell.on("export_text_file", () =>
      answers.length ? answers.shift() : reject({ code: "STORAGE_ERROR", message: "Não foi possível abrir o diálogo de salvar." }),
    );
    render(<SessionReportDialog spaceId="w1" spaceName={SPACE} anchor="2028-02-10" onClose={() => {}} />);
    const save = await screen.findByRole("button", { name: "Baixar planilha" });
    await waitFor(() => expect(save).toHaveProperty("disabled", false));
    fireEvent.click(save);
    await screen.findByText("Planilha salva.");
    expect(shell.callsOf("export_text_file")[0]).toEqual({
      suggestedName: `Sessões ${SPACE} 02-2028`,
      extension: "csv",
      content: sessionsSpreadsheet(rows),
    });
    fireEvent.click(save);
    await waitFor(() => expect(shell.callsOf("export_text_file")).toHaveLength(2));
    await waitFor(() => expect(screen.queryByText("Planilha salva.")).toBeNull());
    fireEvent.click(save);
    await screen.findByText("Não foi possível abrir o diálogo de salvar.");
  });

  it("shows the native side's refusal", async () => {
    shell.on("db_session_report", () => reject({ code: "VALIDATION_ERROR", message: "Data do relatório inválida (AAAA-MM-DD)." }));
    render(<SessionReportDialog spaceId="w1" spaceName={SPACE} anchor="2028-02-10" onClose={() => {}} />);
    await screen.findByText("Data do relatório inválida (AAAA-MM-DD).");
  });
});
