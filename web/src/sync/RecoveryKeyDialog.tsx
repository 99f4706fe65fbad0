// The recovery key, created, shown once, printed or saved, and confirmed by
// typing two of its groups back. Nothing of the key or the typed groups is
// written to the console: a failure shows only its message.
import { useEffect, useRef, useState, type FormEvent } from "react";
import { Check, Lock, X } from "lucide-react";
import { errorMessageOr } from "../bridge/errors";
import { syncCalls, type RecoverySetupDto } from "./calls";
import { printRecoveryKey } from "./printRecoveryKey";
import { useFocusTrap } from "../lib/useFocusTrap";

type Step = "explain" | "key" | "confirm" | "done";

export interface RecoveryKeyDialogProps {
  renewing: boolean;
  invitedBy?: string | null;
  nextStep?: string | null;
  onReady?: () => void;
  onClose: () => void;
}

export function RecoveryKeyDialog({ renewing, invitedBy, nextStep, onReady, onClose }: RecoveryKeyDialogProps) {
  const [step, setStepState] = useState<Step>("explain");
  const [setup, setSetup] = useState<RecoverySetupDto | null>(null);
  const [kept, setKept] = useState(false);
  const [groups, setGroups] = useState<[string, string]>(["", ""]);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const setStep = (next: Step) => {
    setError(null);
    setStepState(next);
  };

  const close = () => {
    if (!busy) onClose();
  };
  const dialogRef = useRef<HTMLDivElement>(null);
  useFocusTrap(dialogRef, true, close);

  const run = async (work: () => Promise<void>, fallback: string) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (failure) {
      if (live.current) setError(errorMessageOr(failure, fallback));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const create = () =>
    run(async () => {
      const answer = await syncCalls.beginSetup();
      if (!live.current) return;
      setSetup(answer);
      setStep("key");
    }, "Não foi possível criar a chave agora.");

  const saveFile = () =>
    run(async () => {
      setStatus(null);
      if ((await syncCalls.saveRecoveryFile()) === true && live.current) setStatus("Arquivo salvo. Guarde-o fora deste computador também.");
    }, "Não foi possível salvar o arquivo.");

  const confirmReady = !busy && groups.every((g) => g.trim().length === 4);
  const confirm = (e: FormEvent) => {
    e.preventDefault();
    if (!confirmReady) return;
    void run(async () => {
      await syncCalls.finishSetup(groups);
      if (!live.current) return;
      if (onReady) onReady();
      else setStep("done");
    }, "Os grupos não conferem.");
  };

  const title = renewing
    ? "Nova chave de recuperação"
    : invitedBy
      ? `Falta um passo para entrar no espaço de ${invitedBy}`
      : "Criptografia de ponta a ponta";
  const cells = setup ? setup.recoveryKey.split("-") : [];
  const ask = setup?.ask ?? [];

  return (
    <div className="modal-cover recovery-cover" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div ref={dialogRef} className="modal recovery-dialog" role="dialog" aria-modal="true" aria-label={title}>
        <button type="button" className="icon-button recovery-close" aria-label="Fechar" disabled={busy} onClick={close}>
          <X size={16} aria-hidden />
        </button>
        <h2 className="recovery-title">
          <Lock size={18} aria-hidden /> {title}
        </h2>

        {step === "explain" ? (
          <>
            {renewing ? (
              <p>Vamos criar uma chave de recuperação nova. Quando você confirmar, a antiga deixa de valer — pode jogar fora a cópia antiga.</p>
            ) : invitedBy ? (
              <>
                <p>
                  O que vocês compartilham fica <b>trancado</b>: só quem está no espaço consegue ler, nem a Quorvelden. Para o espaço
                  abrir aqui, sua conta precisa de uma chave.
                </p>
                <p>
                  É só desta vez. Guarde a <b>chave de recuperação</b> que vai aparecer: com ela você abre tudo num computador novo.
                  Depois disso, você entra no espaço sozinho.
                </p>
              </>
            ) : (
              <>
                <p>
                  Antes de sair deste computador, suas notas e sua agenda são <b>trancadas aqui</b>. O servidor guarda só o conteúdo
                  trancado: <b>ninguém consegue ler, nem a Quorvelden</b>.
                </p>
                <p>
                  Para isso funcionar, existe uma <b>chave de recuperação</b> que só você tem. Ela traz tudo de volta num computador novo
                  se você perder ou trocar os que tem hoje.
                </p>
                <p className="text-foreground-muted">
                  A senha da conta continua servindo para entrar, e o "Esqueci a senha" continua funcionando. A chave de recuperação é
                  outra coisa: ela abre o conteúdo trancado.
                </p>
              </>
            )}
            <div className="button-row">
              <button type="button" className="btn" disabled={busy} onClick={() => void create()}>
                Criar minha chave de recuperação
              </button>
            </div>
          </>
        ) : null}

        {step === "key" && setup ? (
          <>
            <p>
              Esta é a sua chave. <b>Ela aparece só agora.</b> Guarde em lugar seguro: imprima, salve em PDF ou num pendrive, ou anote num
              cofre de senhas.
            </p>
            <div className="recovery-grid" role="group" aria-label="Chave de recuperação">
              {cells.map((group, i) => (
                <span key={i} className="recovery-cell">
                  <small className="recovery-number text-foreground-muted">{i + 1}</small>
                  {group}
                </span>
              ))}
            </div>
            <div className="button-row">
              <button type="button" className="btn btn-secondary" disabled={busy} onClick={() => printRecoveryKey(setup.recoveryKey)}>
                Imprimir ou salvar em PDF
              </button>
              <button type="button" className="btn btn-secondary" disabled={busy} onClick={() => void saveFile()}>
                Salvar em arquivo
              </button>
            </div>
            {status ? (
              <p className="text-accent" role="status">
                {status}
              </p>
            ) : null}
            <label className="check-row">
              <input type="checkbox" checked={kept} onChange={(e) => setKept(e.target.checked)} />
              <span>Guardei a chave em lugar seguro e sei que, sem ela, ninguém consegue recuperar o que eu sincronizar.</span>
            </label>
            <div className="button-row">
              <button type="button" className="btn" disabled={!kept} onClick={() => setStep("confirm")}>
                Continuar
              </button>
            </div>
          </>
        ) : null}

        {step === "confirm" && setup ? (
          <form onSubmit={confirm}>
            <p>Para ter certeza de que você guardou, digite dois grupos da chave, olhando na cópia que fez.</p>
            <div className="recovery-groups">
              {ask.slice(0, 2).map((n, i) => (
                <label key={n} className="account-field">
                  <span>Grupo {n}</span>
                  <input
                    className="recovery-group-input"
                    maxLength={4}
                    autoComplete="off"
                    spellCheck={false}
                    autoFocus={i === 0}
                    value={groups[i]}
                    onChange={(e) => {
                      const next: [string, string] = [groups[0], groups[1]];
                      next[i] = e.target.value;
                      setGroups(next);
                    }}
                  />
                </label>
              ))}
            </div>
            <div className="button-row">
              <button type="button" className="btn btn-secondary" disabled={busy} onClick={() => setStep("key")}>
                Ver a chave de novo
              </button>
              <button type="submit" className="btn" disabled={!confirmReady}>
                Confirmar
              </button>
            </div>
          </form>
        ) : null}

        {step === "done" ? (
          <>
            <p className="recovery-done">
              <Check size={16} aria-hidden /> {renewing ? "Chave nova ativa." : "Sincronização ligada."}
            </p>
            <p>
              {renewing
                ? "A chave antiga não serve mais. Guarde só a nova."
                : nextStep || "Agora escolha, em Configurações → Conta, quais espaços sincronizar. Os outros continuam só neste computador."}
            </p>
            <div className="button-row">
              <button type="button" className="btn" onClick={onClose}>
                Fechar
              </button>
            </div>
          </>
        ) : null}

        {error ? (
          <p className="alert-line" role="alert">
            {error}
          </p>
        ) : null}
      </div>
    </div>
  );
}
