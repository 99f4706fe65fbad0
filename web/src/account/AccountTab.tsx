// Configurações → Conta: the signed-in account on this computer, its photo,
// the e-mail confirmation, start-up with the system, sign-out, the account's
// computers and the deletion of the account.
// Each section is a file of its own; this tab composes them and owns the
// answer line that any of them may write to.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { AppEvents, onAppEvent } from "../bridge/events";
import { errorMessageOr } from "../bridge/errors";
import { SettingsSection } from "../settings/layout";
import { accountCalls, noticeSessionLost, openAccountDialog, type AccountStatusDto } from "../bridge/accountCalls";
import { SignedInAccount, type Actions, type Spot } from "./SignedInAccount";
import { StartWithSystemSwitch } from "./StartWithSystemSwitch";
import "./account.css";

/** A status or error line that scrolls itself into view when it appears. */
function AnswerLine({ text, failed }: { text: string; failed: boolean }) {
  const ref = useRef<HTMLParagraphElement>(null);
  useEffect(() => {
    ref.current?.scrollIntoView?.({ block: "nearest" });
  }, [text]);
  return (
    <p ref={ref} className={failed ? "alert-line" : "text-accent"} role={failed ? "alert" : "status"}>
      {text}
    </p>
  );
}

export function AccountTab() {
  const [status, setStatus] = useState<AccountStatusDto | null>(null);
  const [busy, setBusy] = useState(false);
  const [line, setLine] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [spot, setSpot] = useState<Spot>("foot");
  // Kept here, not in the signed-in part: a session ended elsewhere redraws
  // the part signed out, and the code typed must still be there after the
  // next sign-in.
  const [code, setCode] = useState("");
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    let round = 0;
    const load = () => {
      const mine = ++round;
      accountCalls.status().then(
        (answer) => {
          if (!live.current || mine !== round) return;
          setStatus(answer);
          setError(null);
        },
        () => {
          if (!live.current || mine !== round) return;
          setSpot("foot");
          setError("Não foi possível ver a conta agora.");
        },
      );
    };
    load();
    const off = onAppEvent(AppEvents.accountChanged, load);
    return () => {
      live.current = false;
      off();
    };
  }, []);

  const act: Actions = async (work, ok, fallback, after, at = "foot") => {
    setBusy(true);
    setLine(null);
    setError(null);
    setSpot(at);
    try {
      await work();
      if (!live.current) return;
      if (ok) setLine(ok);
      after?.();
    } catch (failure) {
      noticeSessionLost(failure);
      if (live.current) setError(errorMessageOr(failure, fallback));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  let part: ReactNode = null;
  if (!status && !error) part = <p className="text-foreground-muted">Verificando…</p>;
  else if (status && (!status.signedIn || !status.account))
    part = (
      <div className="button-row account-start">
        <button type="button" className="btn" onClick={() => openAccountDialog("login")}>
          Entrar
        </button>
        <button type="button" className="btn btn-secondary" onClick={() => openAccountDialog("register")}>
          Criar conta
        </button>
      </div>
    );
  const answerAt = (where: Spot): ReactNode =>
    where !== spot ? null : (
      <>
        {line ? <AnswerLine text={line} failed={false} /> : null}
        {error ? <AnswerLine text={error} failed /> : null}
      </>
    );
  const signedIn = !!status?.signedIn && !!status.account;
  if (status && signedIn)
    part = <SignedInAccount status={status} busy={busy} act={act} code={code} setCode={setCode} answerAt={answerAt} />;

  return (
    <div className="account-tab">
      <h3>Conta do Norvo</h3>
      <p className="text-foreground-muted">
        Com a conta você recebe convites, compartilha espaços e sincroniza seus computadores. Sair da conta não apaga nenhuma nota
        deste computador; para continuar usando o Norvo, entre de novo.
      </p>
      <StartWithSystemSwitch />
      <SettingsSection name="account.errorReports" />
      {part}
      {answerAt(signedIn ? "foot" : spot)}
    </div>
  );
}
