// The sign-in dialog: sign in, create an account, ask for and use a password
// code, or wait for Google. Opened by "quorvelden:open_account"; a required
// dialog cannot be dismissed, so the program waits for an account.
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { Eye, EyeOff, Loader2, X } from "lucide-react";
import { AppEvents, useAppEvent } from "../bridge/events";
import { errorMessageOr, toNativeCommandError } from "../bridge/errors";
import { useFocusTrap } from "../lib/useFocusTrap";
import { accountCalls, hasSixDigits, openSiteLink, type AccountMode } from "../bridge/accountCalls";
import "./account.css";

export interface AccountForm {
  login: string;
  password: string;
  name: string;
  username: string;
  email: string;
  phone: string;
  code: string;
}

const EMPTY: AccountForm = { login: "", password: "", name: "", username: "", email: "", phone: "", code: "" };

const MODES: AccountMode[] = ["login", "register", "forgot", "reset", "google"];

/** Shown under a new password past the server's bound, before anything is sent. */
export const PASSWORD_TOO_LONG = "A senha pode ter no máximo 128 caracteres.";

// Counted as the server counts them: characters, not UTF-16 units.
const passwordLength = (p: string) => Array.from(p).length;
const newPasswordFits = (p: string) => passwordLength(p) >= 8 && passwordLength(p) <= 128;

// The login of an account a sign-up made on the server though its session
// could not be kept here; null for any other failure.
function createdAccountLogin(failure: unknown): string | null {
  const details = toNativeCommandError(failure).details as { accountCreated?: unknown; login?: unknown } | undefined;
  return details?.accountCreated === true && typeof details.login === "string" ? details.login : null;
}

export const SESSION_ENDED_TEXT =
  "Sua sessão terminou. Entre de novo para continuar: nada do que está neste computador se perdeu.";

/** Whether the mode's main button may be pressed with these fields. */
export function canSubmit(mode: AccountMode, f: AccountForm): boolean {
  switch (mode) {
    case "login":
      return f.login.trim() !== "" && f.password !== "";
    case "register":
      return [f.name, f.username, f.email, f.phone].every((v) => v.trim() !== "") && newPasswordFits(f.password);
    case "forgot":
      return f.email.trim() !== "";
    case "reset":
      return hasSixDigits(f.code) && newPasswordFits(f.password);
    default:
      return false;
  }
}

function PasswordField(props: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  shown: boolean;
  onToggle: () => void;
  autoComplete: string;
  autoFocus?: boolean;
}) {
  // A new password is never cut to the bound behind the person's back (a
  // pasted one would then be another password): it is told the bound.
  const tooLong = props.autoComplete === "new-password" && passwordLength(props.value) > 128;
  return (
    <>
      <label className="account-field">
        <span>{props.label}</span>
        <span className="password-box">
          <input
            type={props.shown ? "text" : "password"}
            autoFocus={props.autoFocus}
            autoComplete={props.autoComplete}
            value={props.value}
            onChange={(e) => props.onChange(e.target.value)}
          />
          <button
            type="button"
            className="icon-button"
            aria-label={props.shown ? "Esconder a senha" : "Mostrar a senha"}
            onClick={props.onToggle}
          >
            {props.shown ? <EyeOff aria-hidden size={16} /> : <Eye aria-hidden size={16} />}
          </button>
        </span>
      </label>
      {tooLong ? <p className="alert-line">{PASSWORD_TOO_LONG}</p> : null}
    </>
  );
}

function GoogleMark() {
  return (
    <svg viewBox="0 0 48 48" width="18" height="18" aria-hidden>
      <path fill="#EA4335" d="M24 9.5c3.5 0 6.6 1.2 9 3.5l6.7-6.7C35.6 2.5 30.2 0 24 0 14.6 0 6.6 5.4 2.7 13.3l7.8 6C12.4 13.6 17.7 9.5 24 9.5z" />
      <path fill="#4285F4" d="M46.5 24.5c0-1.6-.1-3.1-.4-4.5H24v9h12.7c-.6 3-2.3 5.5-4.8 7.2l7.5 5.8c4.4-4.1 7.1-10.1 7.1-17.5z" />
      <path fill="#FBBC05" d="M10.5 28.7c-.5-1.5-.8-3-.8-4.7s.3-3.2.8-4.7l-7.8-6C1 16.6 0 20.2 0 24s1 7.4 2.7 10.7l7.8-6z" />
      <path fill="#34A853" d="M24 48c6.5 0 11.9-2.1 15.9-5.8l-7.5-5.8c-2.1 1.4-4.9 2.3-8.4 2.3-6.3 0-11.6-4.1-13.5-9.8l-7.8 6C6.6 42.6 14.6 48 24 48z" />
    </svg>
  );
}

export function AccountDialog() {
  const [open, setOpen] = useState(false);
  const [required, setRequired] = useState(false);
  const [mode, setMode] = useState<AccountMode>("login");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [google, setGoogle] = useState(false);
  const [shown, setShown] = useState(false);
  // Opened because this computer's session ended: the account is asked back.
  const [ended, setEnded] = useState(false);
  const [form, setForm] = useState<AccountForm>(EMPTY);
  const mounted = useRef(true);
  const opening = useRef(0);
  const busyRef = useRef(false);
  busyRef.current = busy;
  const dialogRef = useRef<HTMLFormElement>(null);
  useFocusTrap(dialogRef, open, () => close());

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const set = (field: keyof AccountForm) => (value: string) => setForm((f) => ({ ...f, [field]: value }));

  useAppEvent<{ mode?: unknown; required?: unknown; login?: unknown; sessionEnded?: unknown } | undefined>(AppEvents.openAccount, (detail) => {
    // Asked again while it already asks for an account (the session found
    // gone by several screens at once): what the person typed stays.
    if (open && required && detail?.required === true) return;
    const wanted = MODES.includes(detail?.mode as AccountMode) ? (detail!.mode as AccountMode) : "login";
    setRequired(detail?.required === true);
    setMode(wanted);
    setError(null);
    setStatus(null);
    const login = typeof detail?.login === "string" ? detail.login : "";
    setEnded(detail?.sessionEnded === true && login !== "");
    setForm({ ...EMPTY, login });
    setShown(false);
    setBusy(false);
    setOpen(true);
    const round = ++opening.current;
    accountCalls.profileName().then(
      (name) => {
        if (!mounted.current || round !== opening.current || name === "") return;
        setForm((f) => (f.name === "" ? { ...f, name } : f));
      },
      () => {},
    );
    accountCalls.googleAvailable().then(
      (answer) => mounted.current && round === opening.current && setGoogle(answer === true),
      () => {},
    );
  });

  const close = (force = false) => {
    if (busyRef.current && !force) return;
    if (mode === "google") accountCalls.cancelGoogle().catch(() => {});
    if (required) {
      if (mode === "google") setMode("login");
      return;
    }
    setOpen(false);
  };


  const run = async (action: () => Promise<unknown>, fallback: string, onSuccess: () => void) => {
    setBusy(true);
    setError(null);
    setStatus(null);
    try {
      await action();
      if (mounted.current) onSuccess();
    } catch (failure) {
      if (mounted.current) setError(errorMessageOr(failure, fallback));
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  // The password code modes ask for a new password: the one typed to sign in
  // (the form's one password field) must not be taken for it. Going into or
  // out of them leaves the older answer behind; the two tabs keep it.
  const goTo = (to: AccountMode) => {
    const codeMode = (m: AccountMode) => m === "forgot" || m === "reset";
    if (codeMode(to)) {
      setForm((f) => ({ ...f, password: "" }));
      setShown(false);
    }
    if (codeMode(to) || codeMode(mode)) {
      setError(null);
      setStatus(null);
    }
    setMode(to);
  };

  const submit = (e?: FormEvent) => {
    e?.preventDefault();
    if (busy || !canSubmit(mode, form)) return;
    const done = () => setOpen(false);
    if (mode === "login") void run(() => accountCalls.login(form.login.trim(), form.password), "Não foi possível entrar.", done);
    else if (mode === "register")
      void run(
        async () => {
          try {
            await accountCalls.register({
              displayName: form.name.trim(),
              username: form.username.trim(),
              email: form.email.trim(),
              phone: form.phone.trim(),
              password: form.password,
            });
          } catch (failure) {
            // The account was made and only this computer's session was not
            // kept: creating it again would meet the name taken, so the
            // sign-in opens with its login (the password stays typed).
            const login = createdAccountLogin(failure);
            if (login !== null && mounted.current) {
              setForm((f) => ({ ...f, login }));
              setMode("login");
            }
            throw failure;
          }
        },
        "Não foi possível criar a conta.",
        done,
      );
    else if (mode === "forgot") {
      const email = form.email.trim();
      void run(() => accountCalls.forgotPassword(email), "Não foi possível pedir o código.", () => {
        goTo("reset");
        setStatus(`Se ${email} tiver conta no Norvo, chega um código nesse e-mail em instantes.`);
      });
    } else if (mode === "reset")
      void run(
        () => accountCalls.resetPassword({ email: form.email.trim(), code: form.code.trim(), password: form.password }),
        "Não foi possível trocar a senha.",
        done,
      );
  };

  const signInWithGoogle = async () => {
    setMode("google");
    setBusy(true);
    setError(null);
    setStatus(null);
    try {
      await accountCalls.loginGoogle();
      if (mounted.current) setOpen(false);
    } catch (failure) {
      if (mounted.current) {
        setMode("login");
        setError(errorMessageOr(failure, "Não foi possível entrar com o Google."));
      }
    } finally {
      if (mounted.current) setBusy(false);
    }
  };

  if (!open) return null;

  const codeMode = mode === "forgot" || mode === "reset";
  const spinner = busy ? <Loader2 aria-hidden size={16} className="spin" /> : null;
  const mainButton = (label: string): ReactNode => (
    <button type="submit" className="btn account-main" disabled={busy || !canSubmit(mode, form)}>
      {spinner}
      {label}
    </button>
  );
  const pw = (label: string, autoComplete: string, autoFocus = false) => (
    <PasswordField
      label={label}
      value={form.password}
      onChange={set("password")}
      shown={shown}
      onToggle={() => setShown((s) => !s)}
      autoComplete={autoComplete}
      autoFocus={autoFocus}
    />
  );
  const link = (label: string, to: AccountMode) => (
    <button type="button" className="link-button" onClick={() => goTo(to)}>
      {label}
    </button>
  );

  return (
    <div className="modal-cover account-cover" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <form ref={dialogRef} className="modal account-dialog" role="dialog" aria-modal="true" aria-label="Entrar no Norvo" onSubmit={submit} noValidate>
        {!required ? (
          <button type="button" className="icon-button account-close" aria-label="Fechar" onClick={() => close(true)}>
            <X aria-hidden size={18} />
          </button>
        ) : null}
        <img className="account-logo" src="/logo.png" alt="" />
        <h2>{codeMode ? "Criar uma senha nova" : "Entrar no Norvo"}</h2>
        <p className="account-subtitle">
          {codeMode
            ? "Enviamos um código para o seu e-mail."
            : ended
              ? SESSION_ENDED_TEXT
              : required
              ? "Para usar o Norvo, crie sua conta ou entre. Com ela você recebe convites, compartilha espaços e sincroniza seus computadores."
              : "Sua conta guarda quem você é, recebe convites e sincroniza seus computadores."}
        </p>
        {mode === "login" || mode === "register" ? (
          <div className="segmented account-tabs" role="tablist">
            <button type="button" role="tab" aria-selected={mode === "login"} className={mode === "login" ? "is-current" : ""} onClick={() => setMode("login")}>
              Já possuo conta
            </button>
            <button type="button" role="tab" aria-selected={mode === "register"} className={mode === "register" ? "is-current" : ""} onClick={() => setMode("register")}>
              Criar conta
            </button>
          </div>
        ) : null}

        {mode === "google" ? (
          <div className="account-google-wait">
            <p>Na janela do navegador que abriu, escolha a sua conta Google. Depois é só voltar aqui.</p>
            <p role="status" className="text-accent">
              <Loader2 aria-hidden size={16} className="spin" /> Esperando o Google…
            </p>
            <button type="button" className="link-button" onClick={() => accountCalls.cancelGoogle().catch(() => {})}>
              Cancelar
            </button>
          </div>
        ) : null}

        {mode === "login" ? (
          <>
            <label className="account-field">
              <span>Usuário ou e-mail</span>
              <input autoFocus={!ended} maxLength={254} autoComplete="username" value={form.login} onChange={(e) => set("login")(e.target.value)} />
            </label>
            {pw("Senha", "current-password", ended)}
            <div className="account-row-end">{link("Esqueci a senha", "forgot")}</div>
            {mainButton("Entrar na conta")}
          </>
        ) : null}

        {mode === "register" ? (
          <>
            <label className="account-field">
              <span>Como quer ser chamado?</span>
              <input autoFocus maxLength={60} placeholder="Seu nome" value={form.name} onChange={(e) => set("name")(e.target.value)} />
            </label>
            <label className="account-field">
              <span>Nome de usuário</span>
              <input maxLength={30} placeholder="ex.: ana.silva" autoComplete="username" value={form.username} onChange={(e) => set("username")(e.target.value)} />
            </label>
            <label className="account-field">
              <span>E-mail</span>
              <input type="email" maxLength={254} autoComplete="email" value={form.email} onChange={(e) => set("email")(e.target.value)} />
            </label>
            <label className="account-field">
              <span>Celular (com DDD)</span>
              <input type="tel" maxLength={25} placeholder="(11) 98765-4321" autoComplete="tel" value={form.phone} onChange={(e) => set("phone")(e.target.value)} />
            </label>
            {pw("Senha (pelo menos 8 caracteres)", "new-password")}
            {mainButton("Criar conta")}
            <p className="account-terms">
              Ao criar a conta, você confirma ter 13 anos ou mais e concorda com os{" "}
              <button type="button" className="link-button" onClick={() => openSiteLink("termos")}>
                Termos de Uso
              </button>{" "}
              e a{" "}
              <button type="button" className="link-button" onClick={() => openSiteLink("privacidade")}>
                Política de Privacidade
              </button>
              .
            </p>
          </>
        ) : null}

        {mode === "forgot" ? (
          <>
            <label className="account-field">
              <span>E-mail da conta</span>
              <input type="email" autoFocus maxLength={254} autoComplete="email" value={form.email} onChange={(e) => set("email")(e.target.value)} />
            </label>
            {mainButton("Enviar código")}
            <div className="account-row-center">{link("Voltar para entrar", "login")}</div>
          </>
        ) : null}

        {mode === "reset" ? (
          <>
            <label className="account-field">
              <span>Código do e-mail (6 dígitos)</span>
              <input
                autoFocus
                className="code-input"
                inputMode="numeric"
                maxLength={7}
                autoComplete="one-time-code"
                value={form.code}
                onChange={(e) => set("code")(e.target.value)}
              />
            </label>
            {pw("Senha nova", "new-password")}
            {mainButton("Trocar a senha e entrar")}
            <div className="account-row-center">{link("Não chegou? Pedir outro código", "forgot")}</div>
          </>
        ) : null}

        {(mode === "login" || mode === "register") && google ? (
          <>
            <div className="account-divider">
              <span>OU ACESSE COM</span>
            </div>
            <button type="button" className="btn google-button" disabled={busy} onClick={() => void signInWithGoogle()}>
              <GoogleMark />
              Entrar com o Google
            </button>
          </>
        ) : null}

        {mode === "login" ? (
          <p className="account-footer">
            Ainda não tem conta? {link("Criar conta agora", "register")}
          </p>
        ) : null}
        {mode === "register" ? (
          <p className="account-footer">
            Já tem conta? {link("Entrar", "login")}
          </p>
        ) : null}

        {status ? (
          <p className="account-status text-accent" role="status">
            {status}
          </p>
        ) : null}
        {error ? (
          <p className="alert-line" role="alert">
            {error}
          </p>
        ) : null}
      </form>
    </div>
  );
}
