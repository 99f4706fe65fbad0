// Configurações → Conta: whether the program opens with the system's session
// on this computer; shown only inside the program's window.
import { useEffect, useState } from "react";
import { errorMessageOr } from "../bridge/errors";
import { invoke, isShellPresent } from "../bridge/shell";

export function StartWithSystemSwitch() {
  const inShell = isShellPresent();
  const [on, setOn] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (!inShell) return;
    let live = true;
    invoke<unknown>("autostart_get").then(
      (v) => live && setOn(v === true),
      () => live && setOn(false),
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
      setOn((await invoke<unknown>("autostart_set", { enabled })) === true);
    } catch (failure) {
      setError(errorMessageOr(failure, "Não foi possível mudar a inicialização com o sistema."));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="account-block">
      <label className="check-row">
        <input type="checkbox" checked={on} disabled={busy} onChange={(e) => void change(e.target.checked)} />
        <span>
          Abrir o Norvo junto com o sistema
          <small className="text-foreground-muted account-line">
            Ao ligar o computador e entrar na sua sessão, o Norvo abre sozinho e já sincroniza. Vale só para este computador.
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
