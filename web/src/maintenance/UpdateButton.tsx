// The rail's update button: it appears once a newer version is found and
// installs it, saving the open edits first; the tray's download item starts
// the same install even while the button draws nothing.
import { useEffect, useRef, useState } from "react";
import { Download, Loader2 } from "lucide-react";
import { listenNativeEvent } from "../bridge/events";
import { errorMessageOr } from "../bridge/errors";
import { useNoteSaveQueue } from "../data/DataProvider";
import { checkForUpdate, progressText, saveThenInstall, type AvailableUpdateDto, type UpdateProgressDto } from "./updates";
import "./maintenance.css";

export const UPDATE_CHECK_MS = 21_600_000;

export function UpdateButton({ checkMs = UPDATE_CHECK_MS }: { checkMs?: number }) {
  const queue = useNoteSaveQueue();
  const [update, setUpdate] = useState<AvailableUpdateDto | null>(null);
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<UpdateProgressDto | null>(null);
  const [error, setError] = useState<string | null>(null);
  const started = useRef(false);
  const live = useRef(true);
  const startRef = useRef<() => void>(() => {});

  startRef.current = () => {
    if (started.current) return;
    started.current = true;
    setBusy(true);
    setError(null);
    setProgress(null);
    saveThenInstall(queue).catch((failure) => {
      if (!live.current) return;
      setError(errorMessageOr(failure, "Não foi possível baixar a atualização."));
      setBusy(false);
      started.current = false;
    });
  };

  useEffect(() => {
    live.current = true;
    const check = () =>
      void checkForUpdate().then((found) => {
        if (found && live.current) setUpdate(found);
      });
    check();
    const timer = setInterval(check, checkMs);
    const offs: (() => void)[] = [];
    const keep = (p: Promise<() => void>) =>
      p.then(
        (off) => (live.current ? offs.push(off) : off()),
        () => {},
      );
    keep(listenNativeEvent<UpdateProgressDto>("update://progress", (e) => live.current && setProgress(e.payload)));
    keep(listenNativeEvent("norvo:baixar-atualizacao", () => startRef.current()));
    return () => {
      live.current = false;
      clearInterval(timer);
      offs.forEach((off) => off());
    };
  }, [checkMs]);

  if (!update) return null;
  const title = `Atualizar o Norvo para a versão ${update.version}. Ele fecha e abre de novo sozinho.`;
  return (
    <div className="update-button-box">
      <button type="button" className="rail-button update-button" title={title} aria-label={title} disabled={busy} onClick={() => startRef.current()}>
        {busy ? <Loader2 aria-hidden className="spin" /> : <Download aria-hidden />}
      </button>
      {error ? (
        <div className="update-bubble is-error" role="alert">
          {error}
        </div>
      ) : busy ? (
        <div className="update-bubble" role="status">
          {progressText(progress)}
        </div>
      ) : null}
    </div>
  );
}
