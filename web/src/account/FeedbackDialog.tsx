// "Relatar problema ou sugestão": a report prepared with the native side,
// then sent through the account, copied or saved; and the user's earlier
// reports with the staff's replies.
import { useEffect, useRef, useState, type ClipboardEvent, type DragEvent } from "react";
import { Bug, Lightbulb, X } from "lucide-react";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { errorMessageOr } from "../bridge/errors";
import { invoke } from "../bridge/shell";
import { noticeSessionLost } from "../bridge/accountCalls";
import { attachImages, fileToBase64, saveLabel } from "./feedback";
import type { MyFeedbackDto, ReportDto } from "./notices";
import "./notices.css";
import { useFocusTrap } from "../lib/useFocusTrap";

type Kind = "problema" | "sugestao";
interface Attached {
  file: File;
  url: string;
}

const pad = (n: number) => String(n).padStart(2, "0");
export function reportDate(text: string): string {
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return text;
  return `${pad(d.getDate())}/${pad(d.getMonth() + 1)}/${d.getFullYear()}, ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

function objectUrl(file: File): string {
  try {
    return URL.createObjectURL(file);
  } catch {
    return "";
  }
}
function releaseUrl(url: string): void {
  try {
    if (url) URL.revokeObjectURL(url);
  } catch {
    // nothing to release
  }
}

function NewReport() {
  const [kind, setKind] = useState<Kind>("problema");
  const [message, setMessage] = useState("");
  const [includeDiagnostic, setIncludeDiagnostic] = useState(true);
  const [images, setImages] = useState<Attached[]>([]);
  const [preview, setPreview] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [sent, setSent] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [dragging, setDragging] = useState(false);
  const busyRef = useRef(false);
  const imagesRef = useRef<Attached[]>([]);
  imagesRef.current = images;
  useEffect(() => () => imagesRef.current.forEach((i) => releaseUrl(i.url)), []);

  const choose = (k: Kind) => {
    setKind(k);
    setIncludeDiagnostic(k === "problema");
  };
  const offer = (files: File[]) => {
    if (files.length === 0) return;
    const { taken, error: refusal } = attachImages(imagesRef.current.length, files);
    setImages((list) => [...list, ...taken.map((file) => ({ file, url: objectUrl(file) }))]);
    setError(refusal);
  };
  const remove = (index: number) =>
    setImages((list) => {
      releaseUrl(list[index]?.url ?? "");
      return list.filter((_, i) => i !== index);
    });

  const run = async (fallback: string, job: () => Promise<void>) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setStatus(null);
    setError(null);
    try {
      await job();
    } catch (failure) {
      console.error(fallback, failure);
      noticeSessionLost(failure);
      setError(errorMessageOr(failure, fallback));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const prepare = () =>
    run("Não foi possível preparar o relato.", async () => {
      const answer = await invoke<{ text: string }>("prepare_feedback", { kind, message, includeDiagnostic });
      setPreview(answer.text);
    });
  const send = () =>
    run("Não foi possível enviar agora. Confira a internet e se você entrou na sua conta, ou copie o texto.", async () => {
      const payload = await Promise.all(
        images.map(async ({ file }) => ({ name: file.name || "imagem.png", dataBase64: await fileToBase64(file) })),
      );
      await invoke("account_send_feedback", { kind, text: preview, images: payload });
      setSent(true);
      setStatus("Enviado. Obrigado! A equipe do Norvo vai ler.");
    });
  const copy = () =>
    run("Não foi possível copiar o texto.", async () => {
      try {
        await navigator.clipboard.writeText(preview ?? "");
      } catch {
        throw new Error("");
      }
      setStatus(
        images.length > 0
          ? "Texto copiado (as imagens não vão junto no texto: para mandar tudo, use Salvar como arquivo…)."
          : "Texto copiado. Cole numa mensagem para quem enviou o Norvo para você.",
      );
    });
  const save = () =>
    run("Não foi possível salvar o arquivo.", async () => {
      const path =
        images.length > 0
          ? await invoke<string | null>("save_feedback_with_images", {
              images: await Promise.all(images.map(async ({ file }) => ({ dataBase64: await fileToBase64(file) }))),
            })
          : await invoke<string | null>("save_diagnostic");
      if (path) setStatus(`Arquivo salvo em ${path}`);
    });

  const onPaste = (e: ClipboardEvent) => {
    const files = Array.from(e.clipboardData?.files ?? []);
    if (files.length > 0) {
      e.preventDefault();
      offer(files);
    }
  };
  const carriesFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes("Files");
  const lines = (
    <>
      {status ? (
        <p className="feedback-status" role="status">
          {status}
        </p>
      ) : null}
      {error ? (
        <p className="alert-line" role="alert">
          {error}
        </p>
      ) : null}
    </>
  );

  if (preview !== null) {
    return (
      <div className="feedback-body">
        <pre className="feedback-preview" aria-label="Prévia do relato" tabIndex={0}>
          {preview}
        </pre>
        <div className="feedback-actions">
          <button type="button" className="btn" disabled={busy || sent} onClick={() => void send()}>
            {sent ? "Enviado" : busy ? "Enviando…" : "Enviar"}
          </button>
          <button type="button" className="btn btn-secondary" onClick={() => void copy()}>
            Copiar texto
          </button>
          <button type="button" className="btn btn-secondary" onClick={() => void save()}>
            {saveLabel(images.length)}
          </button>
          <button
            type="button"
            className="btn btn-secondary"
            onClick={() => {
              if (busyRef.current) return;
              setPreview(null);
              setStatus(null);
              setSent(false);
            }}
          >
            Voltar e editar
          </button>
        </div>
        {lines}
      </div>
    );
  }

  const problem = kind === "problema";
  return (
    <div
      className={`feedback-body ${dragging ? "is-dragging" : ""}`}
      onPaste={onPaste}
      onDragOver={(e) => {
        if (!carriesFiles(e)) return;
        e.preventDefault();
        setDragging(true);
      }}
      onDragLeave={() => setDragging(false)}
      onDrop={(e) => {
        if (!carriesFiles(e)) return;
        e.preventDefault();
        setDragging(false);
        offer(Array.from(e.dataTransfer.files));
      }}
    >
      <div className="segmented" role="group" aria-label="Tipo de relato">
        <button type="button" className={`btn btn-small ${problem ? "" : "btn-secondary"}`} aria-pressed={problem} onClick={() => choose("problema")}>
          <Bug aria-hidden /> Problema
        </button>
        <button type="button" className={`btn btn-small ${problem ? "btn-secondary" : ""}`} aria-pressed={!problem} onClick={() => choose("sugestao")}>
          <Lightbulb aria-hidden /> Sugestão
        </button>
      </div>
      <label className="account-field">
        {problem ? "O que aconteceu?" : "Qual é a sua ideia?"}
        <textarea
          autoFocus
          rows={6}
          maxLength={20000}
          placeholder={problem ? "O que você estava fazendo, o que esperava e o que aconteceu." : "O que poderia ser melhor ou o que está faltando."}
          value={message}
          onChange={(e) => setMessage(e.target.value)}
        />
      </label>
      <div className="feedback-attach">
        <label className="btn btn-secondary btn-small feedback-file">
          Anexar imagem
          <input
            type="file"
            accept="image/png,image/jpeg,image/gif,image/webp"
            multiple
            aria-label="Anexar imagem ao relato"
            onChange={(e) => {
              offer(Array.from(e.target.files ?? []));
              e.target.value = "";
            }}
          />
        </label>
        <span className="text-foreground-muted feedback-hint">ou cole um print (Ctrl+V) ou arraste para cá</span>
      </div>
      {images.length > 0 ? (
        <ul className="feedback-thumbs" aria-label="Imagens anexadas">
          {images.map((img, i) => (
            <li key={img.url || i}>
              <img src={img.url} alt={`Imagem ${i + 1}`} />
              <button type="button" className="icon-button feedback-thumb-remove" aria-label={`Tirar a imagem ${i + 1}`} onClick={() => remove(i)}>
                <X aria-hidden />
              </button>
            </li>
          ))}
        </ul>
      ) : null}
      <label className="check-row">
        <input type="checkbox" checked={includeDiagnostic} onChange={(e) => setIncludeDiagnostic(e.target.checked)} />
        <span>Incluir diagnóstico: versões do Norvo e do sistema, contagens e registros de erro, nunca o conteúdo das suas notas.</span>
      </label>
      <div className="feedback-actions">
        <button type="button" className="btn" disabled={busy || message.trim() === ""} onClick={() => void prepare()}>
          {busy ? "Preparando..." : "Ver o texto"}
        </button>
      </div>
      {lines}
    </div>
  );
}

export function MyReports() {
  const [reports, setReports] = useState<ReportDto[] | null>(null);
  const [unseen, setUnseen] = useState<Set<string>>(new Set());
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    invoke<MyFeedbackDto>("account_my_feedback").then(
      (answer) => {
        if (!live) return;
        const list = answer.relatos ?? [];
        const ids = list.flatMap((r) => r.respostas ?? []).filter((r) => r.vista === false).map((r) => r.id);
        setReports(list);
        setUnseen(new Set(ids));
        if (ids.length > 0) invoke("account_feedback_seen", { ids }).catch(() => {});
        sendAppEvent(AppEvents.feedbackReplies, { unseen: 0 });
      },
      (failure) => {
        noticeSessionLost(failure);
        if (live) setError(errorMessageOr(failure, "Não foi possível ler os seus relatos agora."));
      },
    );
    return () => {
      live = false;
    };
  }, []);
  if (error)
    return (
      <p className="alert-line" role="alert">
        {error}
      </p>
    );
  if (!reports) return <p>Lendo os seus relatos…</p>;
  if (reports.length === 0) return <p>Você ainda não enviou nenhum relato pelo Norvo.</p>;
  return (
    <ul className="my-reports" aria-label="Meus relatos">
      {reports.map((r) => {
        const Icon = r.kind === "sugestao" ? Lightbulb : Bug;
        return (
          <li key={r.id} className="my-report">
            <div className="my-report-title">
              <Icon aria-hidden /> <strong>{r.titulo || "(sem texto)"}</strong>
            </div>
            <div className="text-foreground-muted feedback-hint">
              Enviado em {reportDate(r.criadoEm)} · {(r.respostas ?? []).length > 0 ? "Respondido" : "Recebido pela equipe"}
            </div>
            {(r.respostas ?? []).map((reply) => (
              <div key={reply.id} className={`my-report-reply ${unseen.has(reply.id) ? "is-new" : ""}`}>
                <div className="feedback-hint">Equipe do Norvo, {reportDate(reply.em)}</div>
                <div className="notice-text">{reply.texto}</div>
              </div>
            ))}
          </li>
        );
      })}
    </ul>
  );
}

export function FeedbackDialog({ onClose }: { onClose: () => void }) {
  const [tab, setTab] = useState<"new" | "mine">("new");
  const dialog = useRef<HTMLElement>(null);
  useFocusTrap(dialog, true, onClose);
  return (
    <div className="modal-cover feedback-cover" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <section ref={dialog} className="modal feedback-dialog" role="dialog" aria-modal="true" aria-label="Relatar problema ou sugestão">
        <header className="feedback-head">
          <h2>Relatar problema ou sugestão</h2>
          <button type="button" className="icon-button" aria-label="Fechar" onClick={onClose}>
            <X aria-hidden />
          </button>
        </header>
        <p className="feedback-hint">
          Vai para a equipe do Norvo. Antes de enviar, você vê tudo o que vai junto; o diagnóstico não leva o conteúdo das suas notas.
        </p>
        <div className="settings-tabs feedback-tabs" role="tablist" aria-label="Relatos">
          {(
            [
              ["new", "Novo relato"],
              ["mine", "Meus relatos"],
            ] as const
          ).map(([id, label]) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              className={`settings-tab ${tab === id ? "is-current" : ""}`}
              onClick={() => setTab(id)}
            >
              {label}
            </button>
          ))}
        </div>
        <div role="tabpanel" className="feedback-panel">
          {tab === "new" ? <NewReport /> : <MyReports />}
        </div>
      </section>
    </div>
  );
}

