// The month's play sessions of a space: per game master, per table, who
// missed several in a row, absences per person, every session, and the
// spreadsheet to take away.
import { useEffect, useMemo, useRef, useState } from "react";
import { ChevronLeft, ChevronRight, Download, X } from "lucide-react";
import { errorMessageOr } from "../bridge/errors";
import { saveTextFile } from "../export/textFile";
import {
  absencesCell,
  aggregateSessionReport,
  dayMonthYear,
  gameMasterName,
  monthRange,
  reportMonthOf,
  reportMonthTitle,
  reportSummary,
  scheduleText,
  sessionKinds,
  sessionRecordTexts,
  sessionReport,
  shiftMonth,
  type KindCounts,
  type ReportMonth,
  type ReportRowDto,
} from "./sessions";
import { sessionsSpreadsheet } from "./spreadsheet";
import "./play.css";
import { useFocusTrap } from "../lib/useFocusTrap";

export interface SessionReportDialogProps {
  spaceId: string;
  spaceName: string;
  /** The calendar's anchor date: its month is shown first. */
  anchor: string;
  onClose(): void;
}

type Load = { state: "loading" } | { state: "failed"; message: string } | { state: "ready"; rows: ReportRowDto[] };

const pad2 = (n: number) => String(n).padStart(2, "0");

/** "Sessões Mesa de Quinta 02-2028" */
export function spreadsheetName(spaceName: string, month: ReportMonth): string {
  return `Sessões ${spaceName} ${pad2(month.month)}-${month.year}`;
}

export function SessionReportDialog({ spaceId, spaceName, anchor, onClose }: SessionReportDialogProps) {
  const [month, setMonth] = useState<ReportMonth>(() => reportMonthOf(anchor));
  const [load, setLoad] = useState<Load>({ state: "loading" });
  const [saving, setSaving] = useState(false);
  const [saveLine, setSaveLine] = useState<{ kind: "ok" | "error"; text: string } | null>(null);

  const dialog = useRef<HTMLElement>(null);
  useFocusTrap(dialog, true, onClose);

  useEffect(() => {
    let live = true;
    setLoad({ state: "loading" });
    setSaveLine(null);
    const { from, to } = monthRange(month);
    sessionReport(spaceId, from, to).then(
      (rows) => live && setLoad({ state: "ready", rows: Array.isArray(rows) ? rows : [] }),
      (e) => live && setLoad({ state: "failed", message: errorMessageOr(e, "Não foi possível montar o relatório.") }),
    );
    return () => {
      live = false;
    };
  }, [spaceId, month.year, month.month]); // eslint-disable-line react-hooks/exhaustive-deps

  const rows = load.state === "ready" ? load.rows : [];
  const report = useMemo(() => aggregateSessionReport(rows), [rows]);
  const title = reportMonthTitle(month);

  const download = async () => {
    setSaving(true);
    setSaveLine(null);
    try {
      const result = await saveTextFile({
        filename: spreadsheetName(spaceName, month),
        content: sessionsSpreadsheet(rows),
        mimeType: "text/csv",
        extension: "csv",
      });
      if (result.status === "saved") setSaveLine({ kind: "ok", text: "Planilha salva." });
    } catch (e) {
      setSaveLine({ kind: "error", text: errorMessageOr(e, "Não foi possível salvar a planilha.") });
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="modal-cover" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <section ref={dialog} className="modal session-report" role="dialog" aria-modal="true" aria-label={`Relatório das sessões · ${spaceName}`}>
        <header className="polls-head">
          <h2>Relatório das sessões · {spaceName}</h2>
          <button type="button" className="icon-button" aria-label="Fechar" title="Fechar" onClick={onClose}>
            <X aria-hidden size={16} />
          </button>
        </header>
        <div className="report-month">
          <button type="button" className="icon-button" aria-label="Mês anterior" title="Mês anterior" onClick={() => setMonth((m) => shiftMonth(m, -1))}>
            <ChevronLeft aria-hidden size={16} />
          </button>
          <h3>{title}</h3>
          <button type="button" className="icon-button" aria-label="Próximo mês" title="Próximo mês" onClick={() => setMonth((m) => shiftMonth(m, 1))}>
            <ChevronRight aria-hidden size={16} />
          </button>
          <span className="report-spacer" />
          <button type="button" className="btn btn-secondary btn-small" disabled={rows.length === 0 || saving} onClick={() => void download()}>
            <Download aria-hidden size={14} /> Baixar planilha
          </button>
        </div>
        {saveLine ? (
          <p className={saveLine.kind === "error" ? "alert-line" : "poll-status"} role={saveLine.kind === "error" ? "alert" : "status"}>
            {saveLine.text}
          </p>
        ) : null}
        <div className="polls-body">
          {load.state === "loading" ? (
            <p className="poll-empty">Montando o relatório…</p>
          ) : load.state === "failed" ? (
            <p className="alert-line" role="alert">
              {load.message}
            </p>
          ) : rows.length === 0 ? (
            <p className="poll-empty">Nenhuma sessão registrada em {title}.</p>
          ) : (
            <>
              <p>{reportSummary(report)}</p>
              <h4>Por mestre</h4>
              <table className="report-table" aria-label="Sessões por mestre">
                <thead>
                  <tr>
                    <th>Mestre</th>
                    <KindHeads />
                    <th className="report-count">Total</th>
                  </tr>
                </thead>
                <tbody>
                  {report.gameMasters.map((m) => (
                    <tr key={m.name}>
                      <td>{m.name}</td>
                      <KindCells counts={m.counts} />
                      <td className="report-count">{m.total}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
              <h4>Por mesa</h4>
              <table className="report-table" aria-label="Sessões por mesa">
                <thead>
                  <tr>
                    <th>Mesa</th>
                    <th>Mestre</th>
                    <KindHeads />
                    <th className="report-count">Total</th>
                  </tr>
                </thead>
                <tbody>
                  {report.tables.map((t) => (
                    <tr key={`${t.name}\u0000${t.gameMaster}`}>
                      <td>
                        {t.name}
                        {t.schedule ? <small className="report-schedule">{t.schedule}</small> : null}
                      </td>
                      <td>{t.gameMaster}</td>
                      <KindCells counts={t.counts} />
                      <td className="report-count">{t.total}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
              {report.streaks.length > 0 ? (
                <>
                  <h4>Faltas seguidas</h4>
                  <table className="report-table" aria-label="Faltas seguidas">
                    <thead>
                      <tr>
                        <th>Quem</th>
                        <th>Mesa</th>
                        <th>Mestre</th>
                        <th>Dia</th>
                        <th>Falta</th>
                      </tr>
                    </thead>
                    <tbody>
                      {report.streaks.map((s, i) => (
                        <tr key={i}>
                          <td>{s.name}</td>
                          <td>{s.table}</td>
                          <td>{s.gameMaster}</td>
                          <td className="report-date">{dayMonthYear(s.sessionDate)}</td>
                          <td>{s.streak}ª seguida</td>
                        </tr>
                      ))}
                    </tbody>
                  </table>
                </>
              ) : null}
              <h4>Faltas</h4>
              {report.people.length === 0 ? (
                <p>Ninguém faltou.</p>
              ) : (
                <table className="report-table" aria-label="Faltas por pessoa">
                  <thead>
                    <tr>
                      <th>Quem</th>
                      <th>Faltas</th>
                      <th>Mesas</th>
                      <th>Dias</th>
                    </tr>
                  </thead>
                  <tbody>
                    {report.people.map((p) => (
                      <tr key={p.key}>
                        <td>{p.name}</td>
                        <td>{p.count}</td>
                        <td>{p.tables.join(", ")}</td>
                        <td>{p.dates.map(dayMonthYear).join(", ")}</td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              )}
              <h4>Sessões</h4>
              <table className="report-table" aria-label="Sessões do mês">
                <thead>
                  <tr>
                    <th>Data</th>
                    <th>Mesa</th>
                    <th>Mestre</th>
                    <th>Sessão realizada?</th>
                    <th>Faltas</th>
                    <th>Informações adicionais</th>
                  </tr>
                </thead>
                <tbody>
                  {rows.map((row) => {
                    const schedule = scheduleText(row.rrule, row.startDay);
                    return (
                      <tr key={`${row.eventId}\u0000${row.originalStart}`}>
                        <td className="report-date">{dayMonthYear(row.sessionDate)}</td>
                        <td>
                          {row.table}
                          {schedule ? <small className="report-schedule">{schedule}</small> : null}
                        </td>
                        <td>{gameMasterName(row)}</td>
                        <td>{sessionRecordTexts(row).outcomeText}</td>
                        <td>{absencesCell(row)}</td>
                        <td className="session-notes">{(row.notes ?? "").trim()}</td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            </>
          )}
        </div>
      </section>
    </div>
  );
}

function KindHeads() {
  return (
    <>
      {sessionKinds.map((k) => (
        <th key={k.id} className="report-count">
          {k.label}
        </th>
      ))}
    </>
  );
}

function KindCells({ counts }: { counts: KindCounts }) {
  return (
    <>
      {sessionKinds.map((k) => (
        <td key={k.id} className="report-count">
          {counts[k.id] > 0 ? counts[k.id] : ""}
        </td>
      ))}
    </>
  );
}
