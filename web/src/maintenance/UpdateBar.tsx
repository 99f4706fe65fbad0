// The bar of a mandatory update at the top of the main window: the staff's
// text, and the button that saves what was typed and installs the update.
// The notices layer (account) shows it as its `UpdateBar` part.
import { useEffect, useState } from "react";
import { AlertTriangle } from "lucide-react";
import { errorMessageOr } from "../bridge/errors";
import { useNoteSaveQueue } from "../data/DataProvider";
import { DOWNLOAD_URL, canInstallUpdates, checkForUpdate, saveThenInstall } from "./updates";
import "./maintenance.css";

// The staff may leave the message empty: the bar still says what it is for.
export const UPDATE_BAR_FALLBACK = "Saiu uma atualização importante do Norvo. Atualize para continuar usando.";

export function UpdateBar({ text }: { text: string }) {
  const queue = useNoteSaveQueue();
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  // A build that cannot install updates is offered none: only where to get one.
  const [installable, setInstallable] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    void canInstallUpdates().then((can) => live && setInstallable(can));
    return () => {
      live = false;
    };
  }, []);
  const start = async () => {
    setBusy(true);
    setMessage(null);
    const update = await checkForUpdate();
    if (!update) {
      setMessage(
        `A atualização ainda não apareceu para este computador. Tente de novo em alguns minutos ou baixe em ${DOWNLOAD_URL}.`,
      );
      setBusy(false);
      return;
    }
    try {
      await saveThenInstall(queue);
    } catch (failure) {
      setMessage(errorMessageOr(failure, "Não foi possível atualizar agora."));
      setBusy(false);
    }
  };
  return (
    <div role="alert" className="update-bar">
      <div className="update-bar-row">
        <AlertTriangle aria-hidden />
        <span className="update-bar-text">{(typeof text === "string" ? text.trim() : "") || UPDATE_BAR_FALLBACK}</span>
        {installable === false ? null : (
          <button type="button" className="btn btn-small update-bar-button" disabled={busy} onClick={() => void start()}>
            {busy ? "Atualizando…" : "Atualizar agora"}
          </button>
        )}
      </div>
      {installable === false ? (
        <p className="update-bar-message">{`Esta cópia do Norvo não instala atualizações. Baixe a nova versão em ${DOWNLOAD_URL}.`}</p>
      ) : message ? (
        <p className="update-bar-message">{message}</p>
      ) : null}
    </div>
  );
}
