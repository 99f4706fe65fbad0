import { useState } from "react";
import { FailureLine, Section, Segmented } from "./parts";
import { ERROR_KINDS, modDate, modNumber, moderationRequest, plural, seg } from "./moderation";
import { useRead } from "./useRead";

interface ErrorSummary {
  id: string;
  tipo: string;
  vezes: number;
  contas: number;
  versao: string | null;
  ultima: string;
  estado: string;
  texto: string;
}
interface ErrorRecord extends ErrorSummary {
  primeira: string;
  resolvidoEm: string | null;
  resolvidoPor: string | null;
  resolvidoNaVersao: string | null;
  versoes: { versao: string; vezes: number; ultima: string }[];
  pessoas: { id: string; nome: string; usuario: string; vezes: number; ultima: string }[];
}

const kindLabel = (t: string) => ERROR_KINDS[t] ?? t;

/** The list line of an error; a server error has no accounts to count. */
export function errorLine(e: ErrorSummary): string {
  let text = `${kindLabel(e.tipo)} · ${plural(e.vezes, "vez", "vezes")}`;
  if (e.tipo !== "servidor") text += ` · ${plural(e.contas, "conta", "contas")}`;
  if (e.versao) text += ` · ${e.versao}`;
  text += ` · ${modDate(e.ultima)}`;
  if (e.estado === "resolvido") text += " · resolvido";
  return text;
}

function ErrorDetail({ id, onChanged }: { id: string; onChanged: () => void }) {
  const record = useRead(() => moderationRequest<ErrorRecord>("GET", `erros/${seg(id)}`), [id]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (record.failed) return <FailureLine text="Não foi possível abrir o erro." reason={record.reason} onRetry={() => void record.reload()} />;
  const e = record.data;
  if (!e) return <p className="mod-muted">Abrindo…</p>;
  const resolved = e.estado === "resolvido";
  const flip = async () => {
    setBusy(true);
    setError(null);
    try {
      record.setData(await moderationRequest<ErrorRecord>("POST", `erros/${seg(e.id)}/estado`, { estado: resolved ? "aberto" : "resolvido" }));
      onChanged();
    } catch {
      setError("Não foi possível mudar o erro.");
    } finally {
      setBusy(false);
    }
  };
  return (
    <Section title={`${kindLabel(e.tipo)}: ${resolved ? "resolvido" : "aberto"}`} label="Erro aberto">
      <pre className="mod-text">{e.texto}</pre>
      <p>
        {plural(e.vezes, "vez", "vezes")}, de {modDate(e.primeira)} a {modDate(e.ultima)}.
        {resolved
          ? ` Resolvido por ${e.resolvidoPor || "comando no servidor"} em ${modDate(e.resolvidoEm)}${
              e.resolvidoNaVersao ? `; volta se aparecer depois da ${e.resolvidoNaVersao}` : ""
            }.`
          : ""}
      </p>
      {e.versoes?.length ? (
        <>
          <h4>Versões</h4>
          <ul className="mod-plain">
            {e.versoes.map((v) => (
              <li key={v.versao}>
                {v.versao}: {modNumber(v.vezes)}x, última {modDate(v.ultima)}
              </li>
            ))}
          </ul>
        </>
      ) : null}
      {e.pessoas?.length ? (
        <>
          <h4>Contas ({modNumber(e.contas)})</h4>
          <ul className="mod-plain">
            {e.pessoas.map((p) => (
              <li key={p.id}>
                {p.nome} (@{p.usuario}): {modNumber(p.vezes)}x, última {modDate(p.ultima)}
              </li>
            ))}
          </ul>
        </>
      ) : null}
      <div>
        <button type="button" className="btn btn-small" disabled={busy} onClick={() => void flip()}>
          {resolved ? "Reabrir" : "Marcar resolvido"}
        </button>
      </div>
      {error ? <FailureLine text={error} /> : null}
    </Section>
  );
}

type State = "aberto" | "resolvido" | "todos";

export function ErrorsQueue({ onChanged }: { onChanged: () => void }) {
  const [state, setState] = useState<State>("aberto");
  const [chosen, setChosen] = useState<string | null>(null);
  const list = useRead(() => moderationRequest<ErrorSummary[]>("GET", `erros?estado=${encodeURIComponent(state)}`), [state]);
  let body;
  if (list.failed) body = <FailureLine text="Não foi possível ler os erros." reason={list.reason} onRetry={() => void list.reload()} />;
  else if (!list.data) body = <p className="mod-muted">Lendo…</p>;
  else if (list.data.length === 0) body = <p>{state === "aberto" ? "Nenhum erro aberto. Tudo certo por aqui." : "Nenhum erro."}</p>;
  else
    body = (
      <ul aria-label="Erros" className="mod-list mod-queue">
        {list.data.map((e) => (
          <li key={e.id}>
            <button type="button" className={`mod-item ${e.id === chosen ? "is-chosen" : ""}`} onClick={() => setChosen(e.id)}>
              <span className="mod-muted">{errorLine(e)}</span>
              <span className="mod-clamp">{e.texto}</span>
            </button>
          </li>
        ))}
      </ul>
    );
  return (
    <div className="mod-queue-tab">
      <div className="mod-filters">
        <Segmented<State>
          label="Quais erros"
          value={state}
          onChange={(v) => {
            setChosen(null);
            setState(v);
          }}
          options={[
            ["aberto", "Abertos"],
            ["resolvido", "Resolvidos"],
            ["todos", "Todos"],
          ]}
        />
        <p className="mod-muted">
          Enviados sozinhos pelo Norvo de quem não desligou em Configurações, sem conteúdo de notas. Mais recentes primeiro.
        </p>
      </div>
      <div className="mod-split">
        <div className="mod-split-list">{body}</div>
        <div className="mod-split-detail">
          {chosen ? (
            <ErrorDetail
              key={chosen}
              id={chosen}
              onChanged={() => {
                void list.reload();
                onChanged();
              }}
            />
          ) : null}
        </div>
      </div>
    </div>
  );
}
