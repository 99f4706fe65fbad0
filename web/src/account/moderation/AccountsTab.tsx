import { useEffect, useState } from "react";
import { Ban, Search } from "lucide-react";
import { errorMessageOr } from "../../bridge/errors";
import { FailureLine, Segmented } from "./parts";
import { byteSize, modDate, modDay, modNumber, moderationRequest, query, seg } from "./moderation";
import { useRead } from "./useRead";

interface ModAccount {
  id: string;
  nome: string;
  usuario: string;
  email: string;
  emailConfirmado: boolean;
  equipe: boolean;
  desativadaEm: string | null;
  motivo: string | null;
  plano: { nome: string; ate: string | null; por: string } | null;
  criadaEm: string;
  vistaEm: string | null;
  computadores: number;
  espacos: number | null;
  bytes: number | null;
}
type Filter = "todas" | "com_plano" | "desativadas" | "equipe";
type Action = "desativar" | "reativar" | "encerrar-sessoes";
const ACTION_LABELS: Record<Action, string> = {
  desativar: "Banir a conta",
  reativar: "Desbanir a conta",
  "encerrar-sessoes": "Encerrar as sessões",
};
const ACTION_TEXTS: Record<Action, string> = {
  desativar: "A pessoa sai de todos os computadores na hora e não entra mais até ser desbanida. Nada dela é apagado.",
  reativar: "A pessoa volta a poder entrar.",
  "encerrar-sessoes": "A pessoa sai de todos os computadores e precisa entrar de novo.",
};

export function AccountsTab() {
  const [typed, setTyped] = useState("");
  const [applied, setApplied] = useState("");
  const [filter, setFilter] = useState<Filter>("todas");
  const [action, setAction] = useState<{ kind: Action; account: ModAccount } | null>(null);
  const [reason, setReason] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    const timer = setTimeout(() => setApplied(typed.trim()), 300);
    return () => clearTimeout(timer);
  }, [typed]);
  const list = useRead(() => moderationRequest<ModAccount[]>("GET", `contas?${query({ q: applied, filtro: filter })}`), [applied, filter]);
  const confirm = async () => {
    if (!action) return;
    setBusy(true);
    setError(null);
    const text = reason.trim();
    try {
      await moderationRequest("POST", `contas/${seg(action.account.id)}/${action.kind}`, action.kind === "desativar" ? { motivo: text } : { nota: text });
      setAction(null);
      setReason("");
      void list.reload();
    } catch (failure) {
      setError(errorMessageOr(failure, "Não foi possível fazer isso agora."));
    } finally {
      setBusy(false);
    }
  };
  const ask = (kind: Action, account: ModAccount) => {
    setAction({ kind, account });
    setReason("");
    setError(null);
  };
  let body;
  if (list.failed) body = <FailureLine text="Não foi possível ler as contas." reason={list.reason} onRetry={() => void list.reload()} />;
  else if (!list.data) body = <p className="mod-muted">Lendo…</p>;
  else if (list.data.length === 0) body = <p>Nenhuma conta encontrada.</p>;
  else
    body = (
      <div className="mod-table-box">
        <table className="mod-table" aria-label="Contas">
          <thead>
            <tr>
              <th>Conta</th>
              <th>Plano</th>
              <th>Criada</th>
              <th>Último uso</th>
              <th>Computadores</th>
              <th>Espaços</th>
              <th>No servidor</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {list.data.map((a) => (
              <tr key={a.id}>
                <td>
                  <div>
                    {a.nome} <span className="mod-muted">@{a.usuario}</span> {a.equipe ? <span className="mod-chip is-accent">equipe</span> : null}
                  </div>
                  <div className="mod-muted">
                    {a.email}
                    {a.emailConfirmado ? "" : " (não confirmado)"}
                  </div>
                  {a.desativadaEm ? (
                    <div className="mod-red">
                      Banida em {modDate(a.desativadaEm)}
                      {a.motivo ? `: ${a.motivo}` : ""}
                    </div>
                  ) : null}
                </td>
                <td title={a.plano ? `Dado por ${a.plano.por}` : undefined}>
                  {a.plano ? `${a.plano.nome} ${a.plano.ate ? `até ${modDay(a.plano.ate)}` : "sem prazo"}` : "Grátis"}
                </td>
                <td>{modDate(a.criadaEm)}</td>
                <td>{a.vistaEm ? modDate(a.vistaEm) : "-"}</td>
                <td>{modNumber(a.computadores)}</td>
                <td>{a.espacos === null || a.espacos === undefined ? "-" : modNumber(a.espacos)}</td>
                <td>{a.bytes === null || a.bytes === undefined ? "-" : byteSize(a.bytes)}</td>
                <td>
                  {a.equipe ? null : a.desativadaEm ? (
                    <button type="button" className="btn btn-secondary btn-small" onClick={() => ask("reativar", a)}>
                      Desbanir
                    </button>
                  ) : (
                    <div className="feedback-actions">
                      <button type="button" className="btn btn-secondary btn-small" onClick={() => ask("encerrar-sessoes", a)}>
                        Encerrar sessões
                      </button>
                      <button type="button" className="btn btn-danger btn-small" onClick={() => ask("desativar", a)}>
                        <Ban aria-hidden /> Banir
                      </button>
                    </div>
                  )}
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    );
  return (
    <div className="mod-accounts">
      <div className="mod-filters">
        <label className="mod-search">
          <Search aria-hidden />
          <input aria-label="Buscar conta" placeholder="Buscar por nome, @, e-mail ou id" value={typed} onChange={(e) => setTyped(e.target.value)} />
        </label>
        <Segmented<Filter>
          label="Filtro de contas"
          value={filter}
          onChange={setFilter}
          options={[
            ["todas", "Todas"],
            ["com_plano", "Com plano"],
            ["desativadas", "Banidas"],
            ["equipe", "Equipe"],
          ]}
        />
      </div>
      {body}
      {action ? (
        <div role="dialog" aria-label={ACTION_LABELS[action.kind]} className="mod-section mod-action">
          <strong>
            {ACTION_LABELS[action.kind]} de {action.account.nome} (@{action.account.usuario})
          </strong>
          <p>{ACTION_TEXTS[action.kind]}</p>
          <label className="account-field">
            {action.kind === "desativar" ? "Motivo (fica no Registro)" : "Nota (fica no Registro)"}
            <input maxLength={1000} value={reason} onChange={(e) => setReason(e.target.value)} />
          </label>
          <div className="feedback-actions">
            <button type="button" className="btn btn-small" disabled={busy || reason.trim().length < 3} onClick={() => void confirm()}>
              Confirmar
            </button>
            <button type="button" className="btn btn-secondary btn-small" onClick={() => setAction(null)}>
              Cancelar
            </button>
          </div>
          {error ? <FailureLine text={error} /> : null}
        </div>
      ) : null}
    </div>
  );
}
