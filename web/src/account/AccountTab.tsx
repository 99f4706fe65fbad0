// Configurações → Conta: the signed-in account on this computer, its photo,
// the e-mail confirmation, start-up with the system, sign-out, the account's
// computers and the deletion of the account.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { AlertTriangle, Check } from "lucide-react";
import { AppEvents, onAppEvent, sendAppEvent } from "../bridge/events";
import { errorMessageOr } from "../bridge/errors";
import { invoke, isShellPresent } from "../bridge/shell";
import { useFocusTrap } from "../lib/useFocusTrap";
import { SettingsSection } from "../settings/layout";
import { useAppStore } from "../store/appStore";
import { AccountAvatar, prepareAvatarImage, useAccountAvatar } from "./avatar";
import {
  accountCalls,
  hasSixDigits,
  noticeSessionLost,
  openAccountDialog,
  photoKey,
  type AccountDto,
  type AccountStatusDto,
  type DeletionCheckDto,
  type DeviceDto,
} from "../bridge/accountCalls";
import "./account.css";

const pad = (n: number) => String(n).padStart(2, "0");
export function lastUsedText(at: string): string {
  const d = new Date(at);
  if (Number.isNaN(d.getTime())) return at;
  return `${pad(d.getDate())}/${pad(d.getMonth() + 1)}, ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function signInWays(account: Pick<AccountDto, "hasPassword" | "hasGoogle">): string {
  return [account.hasPassword ? "usuário e senha" : null, account.hasGoogle ? "conta Google" : null].filter(Boolean).join(" e ");
}

/** The red alert naming the shared spaces that still need another administrator. */
export function blockedSpacesText(ids: string[], spaces: { id: string; name: string }[]): string {
  const names = ids.map((id) => `"${spaces.find((s) => s.id === id)?.name ?? "um espaço compartilhado"}"`).join(", ");
  return [
    "Antes, torne outra pessoa administradora",
    ids.length === 1 ? "do espaço" : "dos espaços",
    names,
    "(em Compartilhar). Você é a única pessoa que administra, e os outros membros ficariam sem ninguém para cuidar.",
  ].join(" ");
}

/** Whether the typed confirmation names this account's user. */
export function confirmsUser(typed: string, username: string): boolean {
  return typed.trim().replace(/^@/, "").toLowerCase() === username.toLowerCase();
}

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

// Always mounted while signed in: a status answered from the kept copy (a slow
// server) hides the section's first view but never takes an open panel, or
// what was typed in it, away.
export function DeleteAccountSection({ username, offline = false }: { username: string; offline?: boolean }) {
  const spaces = useAppStore((s) => s.workspaces);
  const [check, setCheck] = useState<DeletionCheckDto | null>(null);
  const [panel, setPanel] = useState(false);
  const [typed, setTyped] = useState("");
  const [password, setPassword] = useState("");
  const [wipe, setWipe] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const ask = async () => {
    setBusy(true);
    setError(null);
    try {
      const answer = await accountCalls.deletionCheck();
      setCheck(answer);
      setTyped("");
      setPassword("");
      setWipe(false);
      setPanel(true);
    } catch (failure) {
      noticeSessionLost(failure);
      setError("Não foi possível conferir a conta agora. Confira a internet e tente de novo.");
    } finally {
      setBusy(false);
    }
  };
  const remove = async () => {
    if (!check) return;
    setBusy(true);
    setError(null);
    try {
      await accountCalls.deleteAccount(typed.trim(), check.needsPassword ? password : null, wipe);
    } catch (failure) {
      noticeSessionLost(failure);
      setError(errorMessageOr(failure, "Não foi possível apagar a conta."));
      setBusy(false);
      return;
    }
    if (wipe) {
      window.alert("Sua conta foi apagada, e tudo deste computador também. O Norvo vai recomeçar.");
      window.location.reload();
    } else {
      window.alert("Sua conta foi apagada. As notas e eventos deste computador ficaram aqui.");
      sendAppEvent(AppEvents.accountChanged);
    }
  };

  if (offline && !panel) return null;
  const blocked = check?.blockedWorkspaces ?? [];
  const ready = !busy && confirmsUser(typed, username) && (!check?.needsPassword || password !== "");
  return (
    <section className="account-block account-danger" aria-label="Apagar minha conta">
      <h4>Apagar minha conta</h4>
      {!panel ? (
        <>
          <p className="text-foreground-muted">Apaga a sua conta do Norvo e o que está no servidor em nome dela. Não dá para desfazer.</p>
          <button type="button" className="btn btn-secondary" disabled={busy} onClick={() => void ask()}>
            Quero apagar minha conta
          </button>
        </>
      ) : (
        <div className="delete-panel">
          <p>Ao apagar a conta:</p>
          <ul>
            <li>os espaços em que só você está saem do servidor inteiros;</li>
            <li>nos espaços compartilhados, você sai; o que escreveu lá continua sendo do espaço;</li>
            <li>calendários compartilhados, convites e códigos de organização deixam de valer;</li>
            <li>nos seus outros computadores, o Norvo pede para entrar de novo; o que está neles fica até você apagar.</li>
          </ul>
          <p>Não dá para desfazer. Você recebe um e-mail confirmando.</p>
          <p className="text-foreground-muted">Antes, se quiser, guarde uma cópia de tudo em Configurações → Dados → Baixar meus dados.</p>
          {blocked.length > 0 ? (
            <p className="alert-line" role="alert">
              {blockedSpacesText(blocked, spaces)}
            </p>
          ) : (
            <>
              <label className="account-field">
                <span>Para confirmar, digite o seu nome de usuário (@{username})</span>
                <input value={typed} onChange={(e) => setTyped(e.target.value)} autoComplete="off" />
              </label>
              {check?.needsPassword ? (
                <label className="account-field">
                  <span>Sua senha</span>
                  <input type="password" value={password} autoComplete="current-password" onChange={(e) => setPassword(e.target.value)} />
                </label>
              ) : null}
              <label className="check-row">
                <input type="checkbox" checked={wipe} onChange={(e) => setWipe(e.target.checked)} />
                <span>Apagar também tudo deste computador (notas, eventos e imagens). Sem marcar, ficam aqui, como quando você sai da conta.</span>
              </label>
              <div className="button-row">
                <button type="button" className="btn btn-secondary" disabled={busy} onClick={() => setPanel(false)}>
                  Cancelar
                </button>
                <button type="button" className="btn btn-danger" disabled={!ready} onClick={() => void remove()}>
                  {busy ? "Apagando…" : "Apagar a conta para sempre"}
                </button>
              </div>
            </>
          )}
        </div>
      )}
      {error ? (
        <p className="alert-line" role="alert">
          {error}
        </p>
      ) : null}
    </section>
  );
}

type PhotoMessage = { kind: "enviando" | "ok" | "erro"; text: string } | null;

function AccountPart(props: {
  status: AccountStatusDto;
  busy: boolean;
  act: Actions;
  code: string;
  setCode: (code: string) => void;
  /** The answer of an action, drawn beside the control that caused it. */
  answerAt: (spot: Spot) => ReactNode;
}) {
  const { status, busy, act, code, setCode, answerAt } = props;
  const account = status.account!;
  const offline = status.offline === true;
  const photo = useAccountAvatar(photoKey(account));
  const chooser = useRef<HTMLInputElement>(null);
  const [photoMessage, setPhotoMessage] = useState<PhotoMessage>(null);
  const [confirmOut, setConfirmOut] = useState(false);
  const confirmEmail = () =>
    void act(() => accountCalls.verifyEmail(code.trim()), "E-mail confirmado.", "Não foi possível confirmar.", () => setCode(""), "email");

  const photoAction = async (work: () => Promise<unknown>, ok: string, fallback: string) => {
    setPhotoMessage({ kind: "enviando", text: "Enviando a foto…" });
    try {
      await work();
      setPhotoMessage({ kind: "ok", text: ok });
    } catch (failure) {
      noticeSessionLost(failure);
      setPhotoMessage({ kind: "erro", text: errorMessageOr(failure, fallback) });
    }
  };
  const chosen = (file: File | undefined) => {
    if (chooser.current) chooser.current.value = "";
    if (!file) return;
    void photoAction(
      async () => accountCalls.setAvatar(await prepareAvatarImage(file)),
      "Foto trocada.",
      "Não foi possível trocar a foto.",
    );
  };

  return (
    <>
      <div className="account-card">
        <AccountAvatar url={photo} name={account.displayName} size={56} />
        <div className="account-card-names">
          <b>{account.displayName}</b>
          <span className="text-foreground-muted">@{account.username}</span>
        </div>
        <div className="account-card-actions">
          <input
            ref={chooser}
            type="file"
            hidden
            accept="image/png,image/jpeg,image/webp"
            aria-label="Escolher a foto da conta"
            onChange={(e) => chosen(e.target.files?.[0])}
          />
          <button type="button" className="btn btn-secondary btn-small" disabled={busy || offline} onClick={() => chooser.current?.click()}>
            {photo ? "Trocar foto" : "Escolher foto"}
          </button>
          {photo ? (
            <button
              type="button"
              className="link-button"
              disabled={busy || offline}
              onClick={() =>
                void photoAction(
                  () => accountCalls.deleteAvatar(),
                  "Foto tirada: aparece a inicial do seu nome.",
                  "Não foi possível tirar a foto.",
                )
              }
            >
              Tirar foto
            </button>
          ) : null}
        </div>
      </div>
      {photoMessage ? (
        <p
          className={photoMessage.kind === "erro" ? "alert-line" : photoMessage.kind === "ok" ? "text-accent" : "text-foreground-muted"}
          role={photoMessage.kind === "erro" ? "alert" : "status"}
        >
          {photoMessage.text}
        </p>
      ) : null}
      {account.hasGoogle && !account.avatarUpdatedAt ? (
        <p className="text-foreground-muted">Quem entra com o Google recebe a foto de lá; depois de tirada, ela não volta sozinha.</p>
      ) : null}

      <dl className="account-details">
        <dt>E-mail</dt>
        <dd>
          {account.email}{" "}
          {account.emailVerified ? (
            <span className="email-ok">
              <Check aria-hidden size={14} /> confirmado
            </span>
          ) : (
            <span className="warning">
              <AlertTriangle aria-hidden size={14} /> não confirmado
            </span>
          )}
        </dd>
        {account.phone ? (
          <>
            <dt>Celular</dt>
            <dd>{account.phone}</dd>
          </>
        ) : null}
        <dt>Entra com</dt>
        <dd>{signInWays(account)}</dd>
      </dl>
      {offline ? (
        <p className="warning">Sem conexão com o servidor do Norvo agora: os dados acima são os guardados neste computador.</p>
      ) : null}

      {!account.emailVerified && !offline ? (
        <div className="account-block email-box">
          <p>Enviamos um código de 6 dígitos para {account.email}. Digite-o para confirmar o e-mail.</p>
          <div className="inline-form">
            <input
              className="code-input"
              inputMode="numeric"
              maxLength={7}
              placeholder="000000"
              aria-label="Código de confirmação"
              value={code}
              onChange={(e) => setCode(e.target.value)}
              onKeyDown={(e) => {
                if (e.key !== "Enter") return;
                e.preventDefault();
                if (!busy && hasSixDigits(code)) confirmEmail();
              }}
            />
            <button type="button" className="btn btn-small" disabled={busy || !hasSixDigits(code)} onClick={confirmEmail}>
              Confirmar
            </button>
            <button
              type="button"
              className="btn btn-secondary btn-small"
              disabled={busy}
              onClick={() =>
                void act(() => accountCalls.resendVerification(), `Código reenviado para ${account.email}.`, "Não foi possível reenviar.", undefined, "email")
              }
            >
              Reenviar código
            </button>
          </div>
        </div>
      ) : null}
      {answerAt("email")}

      <div className="account-block">
        <div className="account-signout">
          {!confirmOut ? (
            <button type="button" className="btn btn-secondary" disabled={busy} onClick={() => setConfirmOut(true)}>
              Sair
            </button>
          ) : (
            <>
              <button
                type="button"
                className="btn btn-danger"
                disabled={busy}
                onClick={() => {
                  setConfirmOut(false);
                  void act(() => accountCalls.logout(), null, "Não foi possível sair.");
                }}
              >
                Sair da conta neste computador
              </button>
              <button type="button" className="btn btn-secondary" disabled={busy} onClick={() => setConfirmOut(false)}>
                Cancelar
              </button>
            </>
          )}
        </div>
        <small className="text-foreground-muted">Sair não apaga nada: suas notas e eventos continuam neste computador.</small>
      </div>

      <SettingsSection name="account.sync" />
      <DevicesSection />
      <SettingsSection name="account.organizations" />
      <DeleteAccountSection username={account.username} offline={offline} />
    </>
  );
}

/** Where an action's answer is drawn: beside its control, or at the tab's foot. */
type Spot = "email" | "foot";
type Actions = (work: () => Promise<unknown>, ok: string | null, fallback: string, after?: () => void, spot?: Spot) => Promise<void>;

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
  // Kept here, not in the account part: a session ended elsewhere redraws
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
    part = <AccountPart status={status} busy={busy} act={act} code={code} setCode={setCode} answerAt={answerAt} />;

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
