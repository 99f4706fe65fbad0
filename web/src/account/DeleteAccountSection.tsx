// Configurações → Conta: deleting the account, once no shared space would be
// left without an administrator and the user's name is typed again.
import { useState } from "react";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { errorMessageOr } from "../bridge/errors";
import { useAppStore } from "../store/appStore";
import { accountCalls, noticeSessionLost, type DeletionCheckDto } from "../bridge/accountCalls";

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
