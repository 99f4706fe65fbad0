import { useState } from "react";
import { FailureLine } from "./parts";
import { LOG_ACTIONS, modDate, moderationRequest } from "./moderation";
import { useRead } from "./useRead";

interface LogEntry {
  id: string;
  em: string;
  por: string;
  acao: string;
  alvoNome: string;
  nota: string;
}
const PAGE = 100;

export function StaffLog() {
  const first = useRead(() => moderationRequest<LogEntry[]>("GET", "registro"), []);
  const [more, setMore] = useState<LogEntry[]>([]);
  const [lastPage, setLastPage] = useState<number | null>(null);
  const [moreError, setMoreError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  if (first.failed) return <FailureLine text="Não foi possível ler o registro." reason={first.reason} onRetry={() => void first.reload()} />;
  if (!first.data) return <p className="mod-muted">Lendo…</p>;
  const entries = [...first.data, ...more];
  if (entries.length === 0) return <p>Nenhuma ação registrada ainda.</p>;
  const pageSize = lastPage ?? first.data.length;
  const older = async () => {
    setBusy(true);
    setMoreError(null);
    try {
      const page = await moderationRequest<LogEntry[]>("GET", `registro?antes=${encodeURIComponent(entries[entries.length - 1].id)}`);
      setMore((m) => [...m, ...page]);
      setLastPage(page.length);
    } catch {
      setMoreError("Não foi possível ler mais.");
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="mod-log">
      <ul aria-label="Registro" className="mod-list">
        {entries.map((e) => (
          <li key={e.id}>
            <span className="mod-muted">{modDate(e.em)}</span> <strong>{e.por}</strong> {LOG_ACTIONS[e.acao] ?? e.acao}
            {e.alvoNome ? ` ${e.alvoNome}` : ""}
            {e.nota ? <div className="mod-pre">“{e.nota}”</div> : null}
          </li>
        ))}
      </ul>
      {pageSize >= PAGE ? (
        <button type="button" className="btn btn-secondary btn-small" disabled={busy} onClick={() => void older()}>
          Ver mais antigos
        </button>
      ) : null}
      {moreError ? <FailureLine text={moreError} /> : null}
    </div>
  );
}
