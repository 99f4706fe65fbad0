// Opening the account key with another computer's approval: the request on
// the computer without the key, and the pop-up on the computers that hold it.
import { useEffect, useRef, useState } from "react";
import { Loader2, ShieldCheck } from "lucide-react";
import { AppEvents, onAppEvent } from "../bridge/events";
import { errorMessageOr } from "../bridge/errors";
import { useFocusTrap } from "../lib/useFocusTrap";
import { syncCalls, type ApprovalRequestDto, type PendingApprovalDto } from "./calls";
import "./sync.css";

export const CHECK_EVERY_MS = 3000;
export const PENDING_EVERY_MS = 15000;

/** What a finished wait says, by the status the check answered. */
export function approvalOutcomeText(status: string): string {
  if (status === "APPROVED") return "Aprovado! Este computador já abre o que está sincronizado.";
  if (status === "DECLINED") return "O pedido foi recusado no outro computador.";
  return "O pedido passou do prazo. Peça de novo.";
}

export function ApprovalRequestBox({ onApproved }: { onApproved: () => void }) {
  const [request, setRequest] = useState<ApprovalRequestDto | null>(null);
  const [asking, setAsking] = useState(false);
  const [result, setResult] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const approved = useRef(onApproved);
  approved.current = onApproved;

  const ask = async () => {
    setAsking(true);
    setResult(null);
    setError(null);
    try {
      setRequest(await syncCalls.requestApproval());
    } catch (failure) {
      setError(errorMessageOr(failure, "Não foi possível pedir a aprovação agora."));
    } finally {
      setAsking(false);
    }
  };

  // Polls while a request waits; leaving the screen stops it (the request
  // itself stays on the server until it expires).
  useEffect(() => {
    if (!request) return;
    let live = true;
    let checking = false;
    const timer = setInterval(() => {
      if (checking) return;
      checking = true;
      syncCalls.checkApproval().then(
        (status) => {
          checking = false;
          if (!live || status === "PENDING") return;
          setRequest(null);
          setResult(approvalOutcomeText(String(status)));
          if (status === "APPROVED") approved.current();
        },
        (failure) => {
          checking = false;
          if (!live) return;
          setRequest(null);
          setError(errorMessageOr(failure, "Não foi possível conferir a resposta."));
        },
      );
    }, CHECK_EVERY_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [request]);

  return (
    <div className="sync-box approval-request">
      {request ? (
        <>
          <p>Abra o Norvo em outro computador seu, com esta conta. Lá vai aparecer o pedido. Aprove só se o código for este:</p>
          <p className="approval-code" aria-label="Código para conferir">
            {request.code}
          </p>
          <p className="sync-wait" role="status">
            <Loader2 size={14} className="spin" aria-hidden /> Esperando a resposta (o pedido vale 15 minutos)…
          </p>
        </>
      ) : (
        <>
          <p>Não está com a chave? Peça a outro computador seu que já sincroniza.</p>
          <div className="button-row">
            <button type="button" className="btn btn-secondary" disabled={asking} onClick={() => void ask()}>
              Pedir a outro computador
            </button>
          </div>
        </>
      )}
      {result ? (
        <p className="text-accent" role="status">
          {result}
        </p>
      ) : null}
      {error ? (
        <p className="alert-line" role="alert">
          {error}
        </p>
      ) : null}
    </div>
  );
}

export function ApprovalPrompt() {
  const [list, setList] = useState<PendingApprovalDto[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);

  const load = () => {
    syncCalls.pendingApprovals().then(
      (answer) => live.current && Array.isArray(answer) && setList(answer),
      () => {},
    );
  };
  useEffect(() => {
    live.current = true;
    load();
    const timer = setInterval(load, PENDING_EVERY_MS);
    const off = onAppEvent(AppEvents.accountChanged, load);
    return () => {
      live.current = false;
      clearInterval(timer);
      off();
    };
  }, []);

  const first = list[0];
  const promptRef = useRef<HTMLDivElement>(null);
  useFocusTrap(promptRef, first !== undefined);
  if (!first) return null;

  const answer = async (approve: boolean) => {
    setBusy(true);
    setError(null);
    try {
      await (approve ? syncCalls.approveDevice(first.approvalId) : syncCalls.declineDevice(first.approvalId));
      if (live.current) setList((l) => l.filter((r) => r.approvalId !== first.approvalId));
    } catch (failure) {
      if (live.current) setError(errorMessageOr(failure, "Não foi possível responder ao pedido."));
    } finally {
      if (live.current) setBusy(false);
      load();
    }
  };

  const title = `${first.deviceName} quer entrar na sua conta`;
  return (
    <div ref={promptRef} className="approval-prompt" role="alertdialog" aria-label={title}>
      <h3 className="approval-title">
        <ShieldCheck size={18} aria-hidden /> {title}
      </h3>
      <p>Aprove só se for você, agora, e se o outro computador mostrar este mesmo código:</p>
      <p className="approval-code" aria-label="Código para conferir">
        {first.code}
      </p>
      {error ? (
        <p className="alert-line" role="alert">
          {error}
        </p>
      ) : null}
      <div className="button-row">
        <button type="button" className="btn btn-secondary" disabled={busy} onClick={() => void answer(false)}>
          Recusar
        </button>
        <button type="button" className="btn" disabled={busy} onClick={() => void answer(true)}>
          É o mesmo código: aprovar
        </button>
      </div>
    </div>
  );
}
