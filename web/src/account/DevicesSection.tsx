// Configurações → Conta: the account's computers, each with when it was last
// used, and the dialog that disconnects one (and may wipe what it keeps).
import { useEffect, useRef, useState } from "react";
import { errorMessageOr } from "../bridge/errors";
import { useFocusTrap } from "../lib/useFocusTrap";
import { accountCalls, noticeSessionLost, type DeviceDto } from "../bridge/accountCalls";

const pad = (n: number) => String(n).padStart(2, "0");
export function lastUsedText(at: string): string {
  const d = new Date(at);
  if (Number.isNaN(d.getTime())) return at;
  return `${pad(d.getDate())}/${pad(d.getMonth() + 1)}, ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function DevicesSection() {
  const [devices, setDevices] = useState<DeviceDto[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [chosen, setChosen] = useState<DeviceDto | null>(null);
  const [wipe, setWipe] = useState<boolean | null>(null);
  const [understood, setUnderstood] = useState(false);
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

  const load = () => {
    accountCalls.devices().then(
      (list) => {
        if (!live.current) return;
        setDevices(Array.isArray(list) ? list : []);
        setLoadError(null);
      },
      (failure) => {
        noticeSessionLost(failure);
        if (live.current) setLoadError("Não foi possível ver os computadores agora.");
      },
    );
  };
  useEffect(load, []);

  const closeDialog = () => {
    if (busy) return;
    setChosen(null);
    setWipe(null);
    setUnderstood(false);
  };
  const deviceDialog = useRef<HTMLDivElement>(null);
  useFocusTrap(deviceDialog, !!chosen, closeDialog);
  const confirm = async () => {
    if (!chosen || wipe === null) return;
    setBusy(true);
    setError(null);
    setStatus(null);
    try {
      await accountCalls.disconnectDevice(chosen.deviceId, wipe);
      if (!live.current) return;
      setStatus(
        wipe
          ? `${chosen.deviceName} foi desconectado. Quando se conectar de novo, tudo dele será apagado.`
          : `${chosen.deviceName} foi desconectado. Ele perde o acesso ao que vier depois; o que já está lá fica.`,
      );
      setChosen(null);
      setWipe(null);
      setUnderstood(false);
      load();
    } catch (failure) {
      noticeSessionLost(failure);
      if (live.current) setError(errorMessageOr(failure, "Não foi possível desconectar o computador."));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  return (
    <section className="account-block" aria-label="Seus computadores">
      <h4>Seus computadores</h4>
      <p className="text-foreground-muted">Onde a sua conta está aberta. Perdeu um computador? Desconecte-o daqui.</p>
      {devices === null && !loadError ? <p className="text-foreground-muted">Verificando…</p> : null}
      {loadError ? (
        <p className="alert-line" role="alert">
          {loadError}
        </p>
      ) : null}
      {devices ? (
        <ul className="device-list">
          {devices.map((d) => (
            <li key={d.deviceId} className="device-row">
              <div>
                <span className="device-name">
                  {d.deviceName}
                  {d.current ? " (este computador)" : ""}
                </span>
                <small className="text-foreground-muted account-line">Usado pela última vez em {lastUsedText(d.lastUsedAt)}</small>
              </div>
              {!d.current ? (
                <button type="button" className="btn btn-secondary btn-small" onClick={() => setChosen(d)}>
                  Desconectar
                </button>
              ) : null}
            </li>
          ))}
        </ul>
      ) : null}
      {status ? <p className="text-accent" role="status">{status}</p> : null}
      {error ? (
        <p className="alert-line" role="alert">
          {error}
        </p>
      ) : null}
      {chosen ? (
        <div className="modal-cover account-subcover" onMouseDown={(e) => e.target === e.currentTarget && closeDialog()}>
          <div ref={deviceDialog} className="modal" role="dialog" aria-modal="true" aria-label={`Desconectar ${chosen.deviceName}`}>
            <h2>Desconectar {chosen.deviceName}</h2>
            <p>A conta sai dele na hora. E o que já está lá?</p>
            <label className="choice-row">
              <input type="radio" name="wipe" checked={wipe === false} onChange={() => { setWipe(false); setUnderstood(false); }} />
              <span>
                <b>Só tirar o acesso</b>
                <small className="account-line">Ele não recebe mais nada novo. O que já está nele continua lá.</small>
              </span>
            </label>
            <label className="choice-row">
              <input type="radio" name="wipe" checked={wipe === true} onChange={() => setWipe(true)} />
              <span>
                <b>Apagar tudo dele</b>
                <small className="account-line">
                  Quando ele se conectar de novo, todas as notas, imagens e agendas dele são apagadas, inclusive o que só existia nele.
                </small>
              </span>
            </label>
            {wipe === true ? (
              <label className="check-row">
                <input type="checkbox" checked={understood} onChange={(e) => setUnderstood(e.target.checked)} />
                <span>Entendo que apagar não tem volta: o que só existia naquele computador se perde.</span>
              </label>
            ) : null}
            {error ? (
              <p className="alert-line" role="alert">
                {error}
              </p>
            ) : null}
            <div className="button-row">
              <button type="button" className="btn btn-secondary" disabled={busy} onClick={closeDialog}>
                Cancelar
              </button>
              <button
                type="button"
                className="btn btn-danger"
                disabled={busy || wipe === null || (wipe === true && !understood)}
                onClick={() => void confirm()}
              >
                Desconectar
              </button>
            </div>
          </div>
        </div>
      ) : null}
    </section>
  );
}
