import { useState, type ReactNode } from "react";
import { AlertTriangle, Info, Wrench } from "lucide-react";
import { errorMessageOr } from "../../bridge/errors";
import { NoticeBanner, NoticeCard } from "../NoticesLayer";
import { FailureLine, Section } from "./parts";
import { modDate, moderationRequest, seg } from "./moderation";
import { useRead } from "./useRead";
import { askToConfirm } from "../../lib/confirm";

interface SentAnnouncement {
  id: string;
  tipo: string;
  publico: string;
  por: string;
  em: string;
  ate: string | null;
  temImagem: boolean;
  titulo: string;
  texto: string;
  estado: string;
}
interface NoticesState {
  avisos: SentAnnouncement[];
  banner: { ativo: boolean; texto: string; tipo: string };
  versaoMinima: { versao: string; texto: string } | null;
}

type Kind = "emergencia" | "promocao" | "termos" | "novidade";
type Audience = "todos" | "sem_plano" | "com_plano";
const KINDS: [Kind, string][] = [
  ["emergencia", "Emergência"],
  ["promocao", "Promoção"],
  ["termos", "Termos de uso"],
  ["novidade", "Novidade"],
];
const AUDIENCES: [Audience, string][] = [
  ["todos", "Todo mundo"],
  ["sem_plano", "Quem está no Grátis"],
  ["com_plano", "Quem tem plano"],
];
const DURATIONS: [number, string][] = [
  [1, "1 hora"],
  [24, "1 dia"],
  [72, "3 dias"],
  [168, "7 dias"],
  [720, "30 dias"],
];
const STATES: Record<string, string> = { agendado: "Agendado", no_ar: "No ar", encerrado: "Encerrado" };
const BANNER_KINDS: [string, string, typeof Info][] = [
  ["info", "Informação", Info],
  ["atencao", "Atenção", AlertTriangle],
  ["manutencao", "Manutenção", Wrench],
];
const EXAMPLES: Record<Kind, [string, string]> = {
  emergencia: [
    "Instabilidade no servidor",
    "Estamos com um problema no servidor e a sincronização pode demorar. Suas notas continuam guardadas no computador.",
  ],
  termos: ["Termos de uso atualizados", "Atualizamos os termos de uso. Veja o que mudou."],
  novidade: ["Novidade no Norvo", "Agora dá para fazer enquetes no calendário do espaço."],
  promocao: ["20% de desconto no plano Mesa", "Até domingo, o plano Mesa sai com 20% de desconto no primeiro ano."],
};
const IMAGE_TYPES = ["image/png", "image/jpeg", "image/gif", "image/webp"];
const MAX_IMAGE_BYTES = 1_048_576;
const LINK = /^https:\/\/\S+$/;

/** The first failed check of an announcement, in the order the form asks them. */
export function announcementProblem(f: { texto: string; botao: string; link: string; scheduled: boolean; inicio: string }): string | null {
  if (f.texto.trim().length < 3) return "Escreva o texto do anúncio (pelo menos 3 letras) antes de enviar.";
  if (f.botao.trim() !== "" && f.link.trim() === "") return "Coloque o link do botão (ou apague o texto do botão).";
  if (f.link.trim() !== "" && !LINK.test(f.link.trim())) return "O link do botão precisa começar com https://";
  if (f.scheduled && !f.inicio) return "Escolha o dia e a hora em que o anúncio começa.";
  return null;
}

/** A local "YYYY-MM-DDTHH:MM" as the same instant in UTC. */
export function localToUtc(local: string): string {
  return new Date(local).toISOString();
}

function readImage(file: File): Promise<{ mime: string; dataBase64: string }> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result ?? "");
      resolve({ mime: file.type, dataBase64: url.slice(url.indexOf(",") + 1) });
    };
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(file);
  });
}

function Radios<T extends string | number>({ label, options, value, onChange }: { label: string; options: [T, string][]; value: T; onChange: (v: T) => void }) {
  return (
    <fieldset className="mod-radios" role="radiogroup" aria-label={label}>
      <legend>{label}</legend>
      {options.map(([v, text]) => (
        <label key={String(v)} className="check-row">
          <input type="radio" checked={v === value} onChange={() => onChange(v)} />
          <span>{text}</span>
        </label>
      ))}
    </fieldset>
  );
}

export function NoticesTab() {
  const state = useRead(() => moderationRequest<NoticesState>("GET", "avisos"), []);
  const [busy, setBusy] = useState(false);
  const [success, setSuccess] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  // The banner and mandatory-update fields, reloaded from each answer.
  const [fields, setFields] = useState<{ from: NoticesState | null; bannerText: string; bannerKind: string; version: string; versionText: string }>({
    from: null,
    bannerText: "",
    bannerKind: "info",
    version: "",
    versionText: "",
  });
  if (state.data && fields.from !== state.data) {
    setFields({
      from: state.data,
      bannerText: state.data.banner?.texto ?? "",
      bannerKind: state.data.banner?.tipo || "info",
      version: state.data.versaoMinima?.versao ?? "",
      versionText: state.data.versaoMinima?.texto ?? "",
    });
  }
  // The announcement's own fields.
  const [kind, setKind] = useState<Kind>("novidade");
  const [titulo, setTitulo] = useState("");
  const [texto, setTexto] = useState("");
  const [botao, setBotao] = useState("");
  const [link, setLink] = useState("");
  const [image, setImage] = useState<{ mime: string; dataBase64: string } | null>(null);
  const [audience, setAudience] = useState<Audience>("todos");
  const [scheduled, setScheduled] = useState(false);
  const [inicio, setInicio] = useState("");
  const [hours, setHours] = useState(168);

  if (state.failed) return <FailureLine text="Não foi possível ler os avisos." reason={state.reason} onRetry={() => void state.reload()} />;
  if (!state.data) return <p className="mod-muted">Lendo os avisos…</p>;
  const notices = state.data;

  const change = async (method: "POST" | "PUT", path: string, body: unknown, done: string, after?: () => void): Promise<void> => {
    if (busy) return;
    setBusy(true);
    setError(null);
    setSuccess(null);
    try {
      state.setData(await moderationRequest<NoticesState>(method, path, body));
      after?.();
      setSuccess(done);
    } catch (failure) {
      setError(errorMessageOr(failure, "Não foi possível fazer isso agora."));
    } finally {
      setBusy(false);
    }
  };
  const refuse = (text: string) => {
    setSuccess(null);
    setError(text);
  };

  const send = async () => {
    const problem = announcementProblem({ texto, botao, link, scheduled, inicio });
    if (problem) return refuse(problem);
    const audienceLabel = AUDIENCES.find(([v]) => v === audience)![1].toLowerCase();
    const yes = await askToConfirm({ title: "Enviar anúncio", text: `Enviar este anúncio para ${audienceLabel}?`, confirmLabel: "Enviar", danger: false });
    if (!yes) return;
    void change(
      "POST",
      "avisos",
      {
        titulo: titulo.trim(),
        texto: texto.trim(),
        tipo: kind,
        botao: botao.trim(),
        link: link.trim(),
        imagem: image,
        publico: audience,
        inicio: scheduled ? localToUtc(inicio) : null,
        horas: hours,
        confirmar: true,
      },
      scheduled ? "Anúncio agendado." : "Anúncio enviado.",
      () => {
        setTitulo("");
        setTexto("");
        setBotao("");
        setLink("");
        setImage(null);
        setInicio("");
        setScheduled(false);
      },
    );
  };
  const chooseImage = async (file: File | undefined) => {
    if (!file) return;
    if (!IMAGE_TYPES.includes(file.type)) return refuse("A imagem precisa ser PNG, JPG, GIF ou WebP.");
    if (file.size > MAX_IMAGE_BYTES) return refuse("A imagem pode ter até 1 MB.");
    try {
      setImage(await readImage(file));
    } catch {
      refuse("Não foi possível ler a imagem.");
    }
  };
  const [exampleTitle, exampleText] = EXAMPLES[kind];
  const bannerOn = notices.banner?.ativo === true;
  const lines: ReactNode = (
    <>
      {success ? (
        <p className="mod-success" role="status">
          {success}
        </p>
      ) : null}
      {error ? <FailureLine text={error} /> : null}
    </>
  );

  return (
    <div className="mod-notices">
      <div className="mod-sticky">{lines}</div>
      <Section title="Anúncio para todos" label="Anúncio para todos">
        <p className="mod-muted">
          Uma janela que abre no Norvo de cada pessoa, uma vez, com aviso na área de trabalho: emergência ou problema no servidor,
          promoção ou desconto nos planos, mudança nos termos de uso, novidade. Quem abrir o Norvo enquanto o anúncio vale também vê.
        </p>
        <Radios<Kind> label="Tipo do anúncio" options={KINDS} value={kind} onChange={setKind} />
        <label className="account-field">
          Título
          <input maxLength={120} placeholder={`Ex.: ${exampleTitle}`} value={titulo} onChange={(e) => setTitulo(e.target.value)} />
        </label>
        <label className="account-field">
          Texto
          <textarea rows={4} maxLength={4000} placeholder={`Ex.: ${exampleText}`} value={texto} onChange={(e) => setTexto(e.target.value)} />
        </label>
        <label className="account-field">
          Botão (opcional)
          <input maxLength={40} placeholder="Ex.: Ver promoção" value={botao} onChange={(e) => setBotao(e.target.value)} />
        </label>
        <label className="account-field">
          Link do botão
          <input maxLength={500} placeholder="https://norvo.app/planos" value={link} onChange={(e) => setLink(e.target.value)} />
        </label>
        <div className="feedback-attach">
          <label className="btn btn-secondary btn-small feedback-file">
            {image ? "Trocar imagem" : "Escolher imagem"}
            <input
              type="file"
              aria-label="Imagem do anúncio"
              accept="image/png,image/jpeg,image/gif,image/webp"
              onChange={(e) => {
                void chooseImage(e.target.files?.[0]);
                e.target.value = "";
              }}
            />
          </label>
          {image ? (
            <button type="button" className="btn btn-secondary btn-small" onClick={() => setImage(null)}>
              Tirar a imagem
            </button>
          ) : (
            <span className="mod-muted">Opcional. Aparece no alto da janela. PNG, JPG, GIF ou WebP, até 1 MB.</span>
          )}
        </div>
        <Radios<Audience> label="Para quem" options={AUDIENCES} value={audience} onChange={setAudience} />
        <Radios<string>
          label="Quando"
          options={[
            ["agora", "Agora"],
            ["marcar", "Marcar dia e hora"],
          ]}
          value={scheduled ? "marcar" : "agora"}
          onChange={(v) => setScheduled(v === "marcar")}
        />
        {scheduled ? (
          <label className="account-field">
            Começa em
            <input type="datetime-local" value={inicio} onChange={(e) => setInicio(e.target.value)} />
          </label>
        ) : null}
        <label className="account-field">
          Vale por
          <select value={hours} onChange={(e) => setHours(Number(e.target.value))}>
            {DURATIONS.map(([h, label]) => (
              <option key={h} value={h}>
                {label}
              </option>
            ))}
          </select>
        </label>
        {texto.trim() !== "" ? (
          <div className="mod-preview" aria-label="Prévia do anúncio" role="group">
            <span className="mod-muted">prévia</span>
            <NoticeCard
              kind={kind}
              title={titulo.trim()}
              text={texto.trim()}
              buttonLabel={link.trim() ? botao.trim() || "Saiba mais" : null}
              imageSrc={image ? `data:${image.mime};base64,${image.dataBase64}` : null}
            />
          </div>
        ) : null}
        <div>
          <button type="button" className="btn btn-small" disabled={busy} onClick={() => void send()}>
            {scheduled ? "Agendar" : "Enviar"}
          </button>
        </div>
        <h4>Anúncios enviados</h4>
        <ul className="mod-list" aria-label="Anúncios enviados">
          {notices.avisos.map((a) => (
            <li key={a.id}>
              <div className="mod-muted">
                {KINDS.find(([v]) => v === a.tipo)?.[1] ?? "Aviso"} · {AUDIENCES.find(([v]) => v === a.publico)?.[1] ?? "Todo mundo"} · {a.por},{" "}
                {modDate(a.em)}
                {a.ate ? ` até ${modDate(a.ate)}` : ""}
                {a.temImagem ? " · com imagem" : ""}
              </div>
              {a.titulo ? <strong>{a.titulo}</strong> : null}
              <div className="mod-pre">{a.texto}</div>
              <div className="feedback-actions">
                <span className={`mod-chip ${a.estado === "no_ar" ? "is-accent" : ""}`}>{STATES[a.estado] ?? a.estado}</span>
                {a.estado !== "encerrado" ? (
                  <button
                    type="button"
                    className="btn btn-secondary btn-small"
                    disabled={busy}
                    onClick={async () => {
                      const yes = await askToConfirm({
                        title: "Tirar do ar",
                        text: "Tirar este anúncio do ar? Quem ainda não viu não vê mais.",
                        confirmLabel: "Tirar do ar",
                      });
                      if (yes)
                        void change("POST", `avisos/${seg(a.id)}/encerrar`, null, "Anúncio tirado do ar.");
                    }}
                  >
                    Tirar do ar
                  </button>
                ) : null}
              </div>
            </li>
          ))}
        </ul>
      </Section>

      <Section
        label="Faixa no topo do app"
        title={
          <>
            Faixa no topo do app <span className={`mod-chip ${bannerOn ? "is-accent" : ""}`}>{bannerOn ? "No ar" : "Desligada"}</span>
          </>
        }
      >
        <p className="mod-muted">
          Aparece no alto do Norvo de todo mundo até ser desligada. Ex.: "Hoje às 23h o Norvo fica em manutenção por cerca de 1 hora."
        </p>
        <input
          aria-label="Mensagem da faixa"
          maxLength={300}
          placeholder="Escreva o aviso da faixa"
          value={fields.bannerText}
          onChange={(e) => setFields({ ...fields, bannerText: e.target.value })}
        />
        <Radios<string>
          label="Tipo da faixa"
          options={BANNER_KINDS.map(([v, l]) => [v, l] as [string, string])}
          value={fields.bannerKind}
          onChange={(v) => setFields({ ...fields, bannerKind: v })}
        />
        {fields.bannerText.trim() !== "" ? (
          <div className="mod-preview">
            <span className="mod-muted">prévia</span>
            <NoticeBanner tipo={fields.bannerKind} texto={fields.bannerText.trim()} label="Prévia da faixa" />
          </div>
        ) : null}
        <div className="feedback-actions">
          <button
            type="button"
            className="btn btn-small"
            disabled={busy}
            onClick={() =>
              fields.bannerText.trim().length < 3
                ? refuse("Escreva a mensagem da faixa (pelo menos 3 letras) antes de pôr no ar.")
                : void change("PUT", "avisos/faixa", { ativo: true, texto: fields.bannerText.trim(), tipo: fields.bannerKind }, "Faixa no ar.")
            }
          >
            {bannerOn ? "Atualizar a faixa" : "Pôr no ar"}
          </button>
          {bannerOn ? (
            <button
              type="button"
              className="btn btn-secondary btn-small"
              disabled={busy}
              onClick={() => void change("PUT", "avisos/faixa", { ativo: false, texto: notices.banner.texto, tipo: notices.banner.tipo }, "Faixa desligada.")}
            >
              Desligar
            </button>
          ) : null}
        </div>
      </Section>

      <Section title="Atualização obrigatória" label="Atualização obrigatória">
        <p className="mod-muted">
          Para emergências: quem estiver numa versão mais antiga que esta vê uma faixa vermelha com o botão de atualizar. Deixe em branco
          para tirar.
        </p>
        <label className="account-field">
          Versão mínima
          <input placeholder="Ex.: 0.8.0-teste.8" value={fields.version} onChange={(e) => setFields({ ...fields, version: e.target.value })} />
        </label>
        <label className="account-field">
          Mensagem da atualização obrigatória
          <input
            maxLength={300}
            placeholder="Saiu uma atualização importante do Norvo. Atualize para continuar usando."
            value={fields.versionText}
            onChange={(e) => setFields({ ...fields, versionText: e.target.value })}
          />
        </label>
        <div>
          {fields.version.trim() !== "" ? (
            <button
              type="button"
              className="btn btn-small"
              disabled={busy}
              onClick={() =>
                void change(
                  "PUT",
                  "avisos/versao-minima",
                  fields.versionText.trim() ? { versao: fields.version.trim(), texto: fields.versionText.trim() } : { versao: fields.version.trim() },
                  "Atualização obrigatória no ar.",
                )
              }
            >
              Guardar
            </button>
          ) : (
            <button type="button" className="btn btn-secondary btn-small" disabled={busy} onClick={() => void change("PUT", "avisos/versao-minima", { versao: "" }, "Atualização obrigatória tirada.")}>
              Tirar
            </button>
          )}
        </div>
      </Section>
    </div>
  );
}
