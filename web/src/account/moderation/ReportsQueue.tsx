import { useState } from "react";
import { Bug, Lightbulb, Lock, X } from "lucide-react";
import { AppEvents, sendAppEvent } from "../../bridge/events";
import { errorMessageOr } from "../../bridge/errors";
import { invoke } from "../../bridge/shell";
import { imageSource } from "../notices";
import { FailureLine, Section, Segmented } from "./parts";
import { REPORT_STATES, modDate, moderationRequest, plural, query, seg } from "./moderation";
import { useRead } from "./useRead";

interface ReportSummary {
  id: string;
  kind: string;
  titulo: string;
  autor: { nome: string };
  criadoEm: string;
  imagens: number;
  respostas: number;
  status: string;
}
interface Report {
  id: string;
  kind: string;
  autor: { nome: string; usuario: string };
  criadoEm: string;
  appVersion: string | null;
  status: string;
  fechadoPor: string | null;
  fechadoEm: string | null;
  texto: string;
  imagens: { posicao: number; nome: string }[];
  respostas: { id: string; por: string; em: string; vista: boolean; texto: string }[];
  notas?: { id: string; por: string; em: string; texto: string }[];
}

const kindLabel = (kind: string) => (kind === "sugestao" ? "Sugestão" : "Problema");
const KindIcon = ({ kind }: { kind: string }) =>
  kind === "sugestao" ? <Lightbulb role="img" aria-label="Sugestão" /> : <Bug role="img" aria-label="Problema" />;

export function ReportImage({ reportId, position, name }: { reportId: string; position: number; name: string }) {
  const image = useRead(
    () => moderationRequest<{ mime: string; dataBase64: string }>("GET", `relatos/${seg(reportId)}/imagens/${position}`),
    [reportId, position],
  );
  const [status, setStatus] = useState<string | null>(null);
  if (image.failed) return <p className="alert-line">Não foi possível abrir a imagem.</p>;
  if (!image.data) return <p className="mod-muted">Carregando {name}…</p>;
  const src = imageSource(image.data);
  const download = async () => {
    setStatus(null);
    try {
      const path = await invoke<string | null>("moderation_save_image", {
        dataBase64: image.data!.dataBase64,
        mime: image.data!.mime,
        suggestedName: name,
      });
      if (path) setStatus("Imagem salva.");
    } catch (failure) {
      setStatus(errorMessageOr(failure, "Não foi possível salvar a imagem."));
    }
  };
  return (
    <figure className="mod-image">
      {src ? (
        <button type="button" className="mod-image-zoom" title="Ampliar" aria-label={`Ampliar ${name}`} onClick={() => sendAppEvent(AppEvents.zoomImage, { src, alt: name })}>
          <img src={src} alt={name} />
        </button>
      ) : (
        <p className="alert-line">Não foi possível abrir a imagem.</p>
      )}
      <figcaption>
        <span>{name}</span>
        <button type="button" className="btn btn-secondary btn-small" aria-label={`Baixar ${name}`} onClick={() => void download()}>
          Baixar
        </button>
        {status ? <span className="mod-muted">{status}</span> : null}
      </figcaption>
    </figure>
  );
}

function ReportDetail({ id, onClose, onChanged }: { id: string; onClose: () => void; onChanged: () => void }) {
  const report = useRead(() => moderationRequest<Report>("GET", `relatos/${seg(id)}`), [id]);
  const [reply, setReply] = useState("");
  const [note, setNote] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (report.failed) return <FailureLine text="Não foi possível abrir o relato." reason={report.reason} onRetry={() => void report.reload()} />;
  const r = report.data;
  if (!r) return <p className="mod-muted">Abrindo…</p>;
  const change = async (path: string, body: unknown, after?: () => void) => {
    setBusy(true);
    setError(null);
    try {
      report.setData(await moderationRequest<Report>("POST", `relatos/${seg(r.id)}/${path}`, body));
      after?.();
      onChanged();
    } catch (failure) {
      setError(errorMessageOr(failure, "Não foi possível fazer isso agora."));
    } finally {
      setBusy(false);
    }
  };
  const setState = (estado: string) => void change("estado", { estado, nota: null });
  return (
    <article className="mod-detail" aria-label={`${kindLabel(r.kind)} de ${r.autor.nome}`}>
      <header className="mod-detail-head">
        <div>
          <h3>
            {kindLabel(r.kind)} de {r.autor.nome} <span className="mod-muted">@{r.autor.usuario}</span>
          </h3>
          <p className="mod-muted">
            {modDate(r.criadoEm)} · Norvo {r.appVersion || "?"} · {REPORT_STATES[r.status] ?? r.status}
            {r.fechadoPor ? ` por ${r.fechadoPor}${r.fechadoEm ? `, ${modDate(r.fechadoEm)}` : ""}` : ""}
          </p>
        </div>
        <button type="button" className="icon-button" aria-label="Fechar o relato" onClick={onClose}>
          <X aria-hidden />
        </button>
      </header>
      <pre className="mod-text">{r.texto}</pre>
      {r.imagens.length > 0 ? (
        <div role="group" aria-label="Imagens do relato" className="mod-images">
          {r.imagens.map((img) => (
            <ReportImage key={img.posicao} reportId={r.id} position={img.posicao} name={img.nome} />
          ))}
        </div>
      ) : null}
      {r.respostas.length > 0 ? (
        <ul aria-label="Respostas" className="mod-list">
          {r.respostas.map((a) => (
            <li key={a.id}>
              <div className="mod-muted">
                {a.por}, {modDate(a.em)} · {a.vista ? "a pessoa já viu" : "ainda não vista"}
              </div>
              <div className="mod-pre">{a.texto}</div>
            </li>
          ))}
        </ul>
      ) : null}
      <label className="account-field">
        Responder a {r.autor.nome}
        <textarea
          rows={3}
          maxLength={4000}
          placeholder="Chega no Norvo da pessoa, em Meus relatos, com um aviso na área de trabalho."
          value={reply}
          onChange={(e) => setReply(e.target.value)}
        />
      </label>
      <div className="feedback-actions">
        <button type="button" className="btn btn-small" disabled={busy || reply.trim() === ""} onClick={() => void change("responder", { texto: reply.trim() }, () => setReply(""))}>
          Enviar resposta
        </button>
        {r.status !== "concluido" ? (
          <button type="button" className="btn btn-secondary btn-small" disabled={busy} onClick={() => setState("concluido")}>
            Concluir
          </button>
        ) : null}
        {r.status !== "descartado" ? (
          <button type="button" className="btn btn-secondary btn-small" disabled={busy} onClick={() => setState("descartado")}>
            Descartar
          </button>
        ) : null}
        {r.status !== "aberto" ? (
          <button type="button" className="btn btn-secondary btn-small" disabled={busy} onClick={() => setState("aberto")}>
            Reabrir
          </button>
        ) : null}
      </div>
      {error ? <FailureLine text={error} /> : null}
      <p className="mod-muted">A pessoa vê as respostas, não a situação do relato: concluir ou descartar não manda nada para ela.</p>
      <section aria-label="Notas internas" className="mod-notes">
        <h4>
          <Lock aria-hidden /> Notas internas <span className="mod-muted">(a pessoa não vê)</span>
        </h4>
        {(r.notas ?? []).map((n) => (
          <div key={n.id}>
            <div className="mod-muted">
              {n.por}, {modDate(n.em)}
            </div>
            <div className="mod-pre">{n.texto}</div>
          </div>
        ))}
        <textarea
          aria-label="Nota interna"
          rows={2}
          maxLength={4000}
          placeholder="Fica só para a equipe (e para quem cuida do código ler pelo servidor)."
          value={note}
          onChange={(e) => setNote(e.target.value)}
        />
        <div>
          <button type="button" className="btn btn-secondary btn-small" disabled={busy || note.trim() === ""} onClick={() => void change("notas", { texto: note.trim() }, () => setNote(""))}>
            Guardar nota
          </button>
        </div>
      </section>
    </article>
  );
}

type State = "aberto" | "concluido" | "descartado" | "todos";
type Kind = "" | "problema" | "sugestao";

export function ReportsQueue({ onChanged }: { onChanged: () => void }) {
  const [state, setState] = useState<State>("aberto");
  const [kind, setKind] = useState<Kind>("");
  const [chosen, setChosen] = useState<string | null>(null);
  const list = useRead(
    () => moderationRequest<ReportSummary[]>("GET", `relatos?${query({ estado: state, tipo: kind || undefined })}`),
    [state, kind],
  );
  const changed = () => {
    void list.reload();
    onChanged();
  };
  let body;
  if (list.failed) body = <FailureLine text="Não foi possível ler os relatos." reason={list.reason} onRetry={() => void list.reload()} />;
  else if (!list.data) body = <p className="mod-muted">Lendo…</p>;
  else if (list.data.length === 0) body = <p>{state === "aberto" ? "Nenhum relato aberto." : "Nenhum relato aqui."}</p>;
  else
    body = (
      <ul aria-label="Relatos" className="mod-list mod-queue">
        {list.data.map((r) => (
          <li key={r.id}>
            <button type="button" className={`mod-item ${r.id === chosen ? "is-chosen" : ""}`} aria-current={r.id === chosen ? "true" : undefined} onClick={() => setChosen(r.id)}>
              <span className="mod-item-title">
                <KindIcon kind={r.kind} /> {r.titulo || "(sem texto)"}
              </span>
              <span className="mod-muted">
                {r.autor.nome} · {modDate(r.criadoEm)}
                {r.imagens > 0 ? ` · ${plural(r.imagens, "imagem", "imagens")}` : ""}
                {r.respostas > 0 ? " · respondido" : ""}
              </span>
              <span className={`mod-chip ${r.status === "aberto" ? "is-accent" : ""}`}>{REPORT_STATES[r.status] ?? r.status}</span>
            </button>
          </li>
        ))}
      </ul>
    );
  return (
    <div className="mod-queue-tab">
      <div className="mod-filters">
        <Segmented<State>
          label="Situação"
          value={state}
          onChange={setState}
          options={[
            ["aberto", "Abertos"],
            ["concluido", "Concluídos"],
            ["descartado", "Descartados"],
            ["todos", "Todos"],
          ]}
        />
        <Segmented<Kind>
          label="Tipo"
          value={kind}
          onChange={setKind}
          options={[
            ["", "Tudo"],
            ["problema", "Problemas"],
            ["sugestao", "Sugestões"],
          ]}
        />
      </div>
      <div className="mod-split">
        <div className="mod-split-list">{body}</div>
        <div className="mod-split-detail">
          {chosen ? (
            <ReportDetail key={chosen} id={chosen} onClose={() => setChosen(null)} onChanged={changed} />
          ) : (
            <Section>
              <p className="mod-muted">Escolha um relato para ler.</p>
            </Section>
          )}
        </div>
      </div>
    </div>
  );
}
