// Configurações → Conta while signed in: the account's card with its photo,
// the e-mail and its confirmation, the ways to sign in, sign-out, and below
// them the sync, the computers, the organizations and the deletion.
import { useRef, useState, type ReactNode } from "react";
import { AlertTriangle, Check } from "lucide-react";
import { errorMessageOr } from "../bridge/errors";
import { SettingsSection } from "../settings/layout";
import { AccountAvatar, prepareAvatarImage, useAccountAvatar } from "./avatar";
import { DeleteAccountSection } from "./DeleteAccountSection";
import { DevicesSection } from "./DevicesSection";
import {
  accountCalls,
  hasSixDigits,
  noticeSessionLost,
  photoKey,
  type AccountDto,
  type AccountStatusDto,
} from "../bridge/accountCalls";

/** Where an action's answer is drawn: beside its control, or at the tab's foot. */
export type Spot = "email" | "foot";
export type Actions = (work: () => Promise<unknown>, ok: string | null, fallback: string, after?: () => void, spot?: Spot) => Promise<void>;

export function signInWays(account: Pick<AccountDto, "hasPassword" | "hasGoogle">): string {
  return [account.hasPassword ? "usuário e senha" : null, account.hasGoogle ? "conta Google" : null].filter(Boolean).join(" e ");
}

type PhotoMessage = { kind: "enviando" | "ok" | "erro"; text: string } | null;

export function SignedInAccount(props: {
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
