// The top of the main window: the bar of a mandatory update, the staff's
// banner and the pop-up of a new announcement, fed by the notices poll. The
// bar itself belongs to the updates (maintenance) and comes in as the layer's
// `UpdateBar` part (noticesParts.ts).
import { useEffect, useRef, useState, type ReactNode } from "react";
import {
  AlertTriangle,
  FileText,
  Info,
  Megaphone,
  Sparkles,
  Tag,
  Wrench,
  X,
} from "lucide-react";
import { AppEvents, onAppEvent } from "../bridge/events";
import { invoke } from "../bridge/shell";
import { useFocusTrap } from "../lib/useFocusTrap";
import { noticesHoles } from "./noticesParts";
import { NOTICES_POLL_MS, imageSource, pollNotices, type Announcement, type NoticesDto } from "./notices";
import "./notices.css";

const KINDS: Record<string, { label: string; Icon: typeof Info; red?: boolean }> = {
  emergencia: { label: "Aviso importante", Icon: AlertTriangle, red: true },
  promocao: { label: "Promoção", Icon: Tag },
  termos: { label: "Termos de uso", Icon: FileText },
  novidade: { label: "Novidade no Norvo", Icon: Sparkles },
};
const OTHER_KIND = { label: "Aviso do Norvo", Icon: Megaphone, red: false };
export const kindOf = (tipo: string | undefined) => (tipo && KINDS[tipo]) || OTHER_KIND;

export function NoticeCard(props: {
  kind: string;
  title: string;
  text: string;
  buttonLabel: string | null;
  imageSrc: string | null;
  onButton?: () => void;
}) {
  const { label, Icon, red } = kindOf(props.kind);
  return (
    <div className="notice-card">
      {props.imageSrc ? <img className="notice-image" src={props.imageSrc} alt="" /> : null}
      <div className={`notice-kind ${red ? "is-red" : ""}`}>
        <Icon aria-hidden /> {label}
      </div>
      {props.title ? <h3 className="notice-title">{props.title}</h3> : null}
      <p className="notice-text">{props.text}</p>
      {props.buttonLabel ? (
        <button type="button" className="btn" onClick={props.onButton}>
          {props.buttonLabel}
        </button>
      ) : null}
    </div>
  );
}

export function NoticePopup({ notice, onClose }: { notice: Announcement; onClose: () => void }) {
  const [image, setImage] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (!notice.temImagem) return;
    let live = true;
    invoke<{ mime?: unknown; dataBase64?: unknown }>("account_notice_image", { id: notice.id }).then(
      (answer) => live && setImage(imageSource(answer)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [notice.id, notice.temImagem]);
  const dialog = useRef<HTMLDivElement>(null);
  useFocusTrap(dialog, true, onClose);
  const title = notice.titulo || "Aviso do Norvo";
  const openLink = () =>
    invoke("open_notice_link", { url: notice.link }).then(onClose, () => setError("Não foi possível abrir o navegador."));
  return (
    <div ref={dialog} role="dialog" aria-modal="true" aria-label={title} className={`notice-popup ${notice.tipo === "emergencia" ? "is-red" : ""}`}>
      <button type="button" className="icon-button notice-close" aria-label="Fechar o aviso" onClick={onClose}>
        <X aria-hidden />
      </button>
      <NoticeCard
        kind={notice.tipo}
        title={notice.titulo}
        text={notice.texto}
        imageSrc={image}
        buttonLabel={notice.link ? notice.botao || "Saiba mais" : null}
        onButton={() => void openLink()}
      />
      {error ? (
        <p className="alert-line" role="alert">
          {error}
        </p>
      ) : null}
      <button type="button" className={notice.link ? "btn btn-secondary" : "btn"} onClick={onClose}>
        Entendi
      </button>
    </div>
  );
}

export function NoticeBanner({ tipo, texto, label = "Aviso da equipe do Norvo" }: { tipo: string; texto: string; label?: string }) {
  const Icon = tipo === "manutencao" ? Wrench : tipo === "atencao" ? AlertTriangle : Info;
  return (
    <div role="status" aria-label={label} className={`notice-banner ${tipo === "info" ? "is-accent" : "is-amber"}`}>
      <Icon aria-hidden />
      <span>{texto}</span>
    </div>
  );
}

export function NoticesLayer({ pollMs = NOTICES_POLL_MS }: { pollMs?: number }) {
  const { UpdateBar } = noticesHoles.parts();
  const [notices, setNotices] = useState<NoticesDto | null>(null);
  const [updateDue, setUpdateDue] = useState(false);
  const [shown, setShown] = useState<Announcement | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    let running = false;
    const run = async () => {
      if (running) return;
      running = true;
      try {
        const outcome = await pollNotices();
        if (!outcome || !live.current) return;
        setNotices(outcome.notices);
        setUpdateDue(outcome.updateDue);
        if (outcome.shown) setShown(outcome.shown);
      } finally {
        running = false;
      }
    };
    void run();
    const timer = setInterval(() => void run(), pollMs);
    // A first sign-in sees its notices at once.
    const off = onAppEvent(AppEvents.accountChanged, () => void run());
    return () => {
      live.current = false;
      clearInterval(timer);
      off();
    };
  }, [pollMs]);

  const parts: ReactNode[] = [];
  if (updateDue && notices?.versaoMinima) parts.push(<UpdateBar key="bar" text={notices.versaoMinima.texto} />);
  if (notices?.banner) parts.push(<NoticeBanner key="banner" tipo={notices.banner.tipo} texto={notices.banner.texto} />);
  return (
    <>
      {parts.length > 0 ? <div className="notices-top">{parts}</div> : null}
      {shown ? <NoticePopup key={shown.id} notice={shown} onClose={() => setShown(null)} /> : null}
    </>
  );
}
