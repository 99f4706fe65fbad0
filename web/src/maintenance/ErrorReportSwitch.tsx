// Configurações → Conta: whether this computer sends its errors to the
// makers by itself. Hidden when the choice cannot be read (for example while
// the database is closed during a restore).
import { useEffect, useState } from "react";
import { errorMessageOr } from "../bridge/errors";
import { invoke, isShellPresent } from "../bridge/shell";

export function ErrorReportSwitch() {
  const inShell = isShellPresent();
  const [on, setOn] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (!inShell) return;
    let live = true;
    invoke<unknown>("error_report_get").then(
      (v) => live && setOn(v !== false),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [inShell]);
  if (!inShell || on === null) return null;
  const change = async (enabled: boolean) => {
    setBusy(true);
    setError(null);
    try {
      await invoke("error_report_set", { enabled });
      setOn(enabled);
    } catch (failure) {
      setError(errorMessageOr(failure, "Não foi possível guardar a escolha."));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="account-block">
      <label className="check-row">
        <input type="checkbox" checked={on} disabled={busy} onChange={(e) => void change(e.target.checked)} />
        <span>
          Enviar erros automaticamente
          <small className="text-foreground-muted account-line">
            Quando algo dá errado no Norvo, a mensagem do erro vai para a equipe consertar, junto com a versão do app e a sua conta.
            Nunca vai o conteúdo das suas notas, nomes de arquivo, e-mails ou a sua pasta pessoal. Vale só para este computador.
          </small>
        </span>
      </label>
      {error ? (
        <p className="alert-line" role="alert">
          {error}
        </p>
      ) : null}
    </div>
  );
}
