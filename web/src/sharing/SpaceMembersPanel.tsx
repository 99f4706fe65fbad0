// The people of a linked space: roles, removal, invitations, the editor
// switches of the calendar, and leaving.
import { useCallback, useEffect, useRef, useState } from "react";
import { Crown, UserMinus } from "lucide-react";
import { accountCalls } from "../bridge/accountCalls";
import { errorMessageOr } from "../bridge/errors";
import { roleLabel } from "../sync/calls";
import { useDraft } from "../sync/drafts";
import type { SyncMembersProps } from "../sync/SyncSection";
import { inviteSentText, sharingCalls, type EditorPermissions, type MemberDto, type OpenInviteDto } from "./calls";
import { askToConfirm } from "../lib/confirm";

const ROLE_CHOICES: readonly [string, string][] = [
  ["EDITOR", "Editor"],
  ["VIEWER", "Leitor"],
  ["ADMIN", "Admin"],
];

const SWITCHES: readonly [keyof EditorPermissions, string][] = [
  ["editorsAddEvents", "Adicionar eventos"],
  ["editorsEvents", "Mudar e apagar eventos"],
  ["editorsPolls", "Criar enquetes (votar, todos votam)"],
];

// Keys that walk a closed select's options: each one changes its value, but
// the person is still choosing.
const WALKING_KEYS = new Set(["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Home", "End", "PageUp", "PageDown"]);

/**
 * A member's role: chosen by a click on an option, by Enter, or by leaving
 * the field; walking the options with the arrow keys sends nothing, so the
 * member does not become each role in turn.
 */
export function RoleChooser(props: { label: string; role: string; disabled: boolean; onChoose: (role: string) => Promise<unknown> }) {
  const { label, role, disabled, onChoose } = props;
  const [draft, setDraft] = useState<string | null>(null);
  const walking = useRef(false);
  const sending = useRef(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  // A focused select that became disabled would hand the focus to the
  // page's body: while it has the focus it only refuses choices.
  const [focused, setFocused] = useState(false);
  const value = draft ?? role;
  const choose = (chosen: string) => {
    walking.current = false;
    if (sending.current || disabled) return;
    if (chosen === role) {
      setDraft(null);
      return;
    }
    setDraft(chosen);
    sending.current = true;
    // Once answered (and the people read again) the select shows the role the server holds.
    void onChoose(chosen).finally(() => {
      sending.current = false;
      if (live.current) setDraft(null);
    });
  };
  return (
    <select
      aria-label={label}
      value={value}
      disabled={disabled && !focused}
      aria-disabled={disabled || undefined}
      onFocus={() => setFocused(true)}
      onKeyDown={(e) => {
        if (WALKING_KEYS.has(e.key) || (e.key.length === 1 && e.key !== " ")) walking.current = true;
        else if (e.key === "Enter") {
          e.preventDefault();
          choose(e.currentTarget.value);
        }
      }}
      onChange={(e) => {
        const next = e.target.value;
        if (walking.current) setDraft(next);
        else choose(next);
      }}
      onBlur={(e) => {
        setFocused(false);
        if (walking.current || (draft !== null && draft !== role)) choose(e.currentTarget.value);
      }}
    >
      {ROLE_CHOICES.some(([v]) => v === role) ? null : <option value={role}>{role}</option>}
      {ROLE_CHOICES.map(([v, text]) => (
        <option key={v} value={v}>
          {text}
        </option>
      ))}
    </select>
  );
}

export function SpaceMembersPanel({ workspaceId, workspaceName, role, onLeft }: SyncMembersProps) {
  const admin = role === "ADMIN";
  const [members, setMembers] = useState<MemberDto[] | null>(null);
  const [invites, setInvites] = useState<OpenInviteDto[]>([]);
  const [perms, setPerms] = useState<EditorPermissions | null>(null);
  const [me, setMe] = useState<string | null>(null);
  const [target, setTarget] = useDraft(`sharing.invite.${workspaceId}`);
  const [inviteRole, setInviteRole] = useState("EDITOR");
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);

  const load = useCallback(() => {
    sharingCalls.members(workspaceId).then(
      (list) => live.current && setMembers(Array.isArray(list) ? list : []),
      () => live.current && setError("Não foi possível ver as pessoas agora."),
    );
    if (admin) {
      sharingCalls.workspaceInvites(workspaceId).then(
        (list) => live.current && Array.isArray(list) && setInvites(list),
        () => {},
      );
    }
    sharingCalls.permissions(workspaceId).then(
      (p) => live.current && p && setPerms(p),
      () => {},
    );
  }, [workspaceId, admin]);

  useEffect(() => {
    live.current = true;
    load();
    accountCalls.status().then(
      (s) => live.current && setMe(s?.account?.id ?? null),
      () => {},
    );
    return () => {
      live.current = false;
    };
  }, [load]);

  const act = async (work: () => Promise<unknown>, ok: string | null, fallback: string, after?: (answer: unknown) => void) => {
    setBusy(true);
    setError(null);
    setStatus(null);
    try {
      const answer = await work();
      if (!live.current) return;
      after?.(answer);
      if (ok) setStatus(ok);
    } catch (failure) {
      if (live.current) setError(errorMessageOr(failure, fallback));
    } finally {
      if (live.current) {
        setBusy(false);
        load();
      }
    }
  };

  const remove = async (m: MemberDto) => {
    const question = `Tirar ${m.displayName} de “${workspaceName}”? A pessoa perde o acesso na hora, e a chave do espaço troca: o que mudar daqui em diante fica fora do alcance dela. O que já estava no computador dela continua lá.`;
    if (!(await askToConfirm({ title: `Tirar ${m.displayName} do espaço`, text: question, confirmLabel: "Tirar do espaço" }))) return;
    void act(
      () => sharingCalls.removeMember(workspaceId, m.accountId),
      `${m.displayName} não participa mais do espaço.`,
      "Não foi possível tirar a pessoa do espaço.",
    );
  };

  const invite = () => {
    const text = target.trim();
    if (!text) return;
    void act(() => sharingCalls.invite(workspaceId, text, inviteRole), inviteSentText(text), "Não foi possível convidar agora.", () => setTarget(""));
  };

  const leave = async () => {
    const yes = await askToConfirm({
      title: "Sair do espaço",
      text: `Sair de “${workspaceName}”? Ele para de sincronizar, e a cópia fica neste computador, só para você.`,
      confirmLabel: "Sair do espaço",
    });
    if (!yes) return;
    void act(() => sharingCalls.leave(workspaceId), null, "Não foi possível sair do espaço.", () => onLeft());
  };

  const someOff = perms ? SWITCHES.some(([key]) => perms[key] === false) : false;
  const mine = members?.find((m) => m.accountId === me);

  return (
    <div className="members-panel" role="region" aria-label={`Pessoas em ${workspaceName}`}>
      <h5>Pessoas neste espaço</h5>
      {members === null ? (
        !error ? <p className="text-foreground-muted">Carregando…</p> : null
      ) : (
        <ul className="sharing-list">
          {members.map((m) => {
            const self = m.accountId === me;
            const manageable = admin && !m.owner && !self;
            return (
              <li key={m.accountId} className="member-row">
                <span className="member-name">
                  {m.displayName}
                  {m.username ? <span className="text-foreground-muted"> @{m.username}</span> : null}
                  {self ? " (você)" : null}
                  {m.owner ? (
                    <>
                      {" "}
                      <span className="member-owner">
                        <Crown size={13} aria-hidden /> dono
                      </span>
                    </>
                  ) : null}
                </span>
                {manageable ? (
                  <span className="member-actions">
                    <RoleChooser
                      label={`Papel de ${m.displayName}`}
                      role={m.role}
                      disabled={busy}
                      onChoose={(chosen) => act(() => sharingCalls.setRole(workspaceId, m.accountId, chosen), null, "Não foi possível mudar o papel.")}
                    />
                    <button
                      type="button"
                      className="icon-button"
                      aria-label={`Tirar ${m.displayName} do espaço`}
                      title="Tirar do espaço"
                      disabled={busy}
                      onClick={() => remove(m)}
                    >
                      <UserMinus size={15} aria-hidden />
                    </button>
                  </span>
                ) : (
                  <span className="text-foreground-muted">{roleLabel(m.role)}</span>
                )}
              </li>
            );
          })}
        </ul>
      )}

      {admin ? (
        <div className="invite-form">
          <div className="inline-form">
            <input
              aria-label="Nome de usuário ou e-mail"
              placeholder="nome de usuário ou e-mail"
              autoComplete="off"
              maxLength={254}
              value={target}
              onChange={(e) => setTarget(e.target.value)}
              onKeyDown={(e) => {
                if (e.key !== "Enter" || e.nativeEvent.isComposing) return;
                e.preventDefault();
                if (!busy) invite();
              }}
            />
            <select aria-label="Papel do convite" value={inviteRole} disabled={busy} onChange={(e) => setInviteRole(e.target.value)}>
              {ROLE_CHOICES.map(([value, label]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
            <button type="button" className="btn btn-small" disabled={busy || target.trim() === ""} onClick={invite}>
              Convidar
            </button>
          </div>
          <small className="text-foreground-muted">Admin convida e muda papéis; Editor muda o conteúdo; Leitor só lê.</small>
        </div>
      ) : null}

      {perms && (admin || someOff) ? (
        <fieldset className="editor-switches">
          <legend>No calendário, quem é Editor pode</legend>
          {SWITCHES.map(([key, label]) => (
            <label key={key} className="check-row">
              <input
                type="checkbox"
                checked={perms[key]}
                disabled={busy || !admin}
                onChange={(e) =>
                  void act(
                    () => sharingCalls.setPermissions(workspaceId, { ...perms, [key]: e.target.checked }),
                    null,
                    "Não foi possível guardar a permissão.",
                    (answer) => answer && setPerms(answer as EditorPermissions),
                  )
                }
              />
              <span>{label}</span>
            </label>
          ))}
          {!admin ? <small className="text-foreground-muted">Quem administra o espaço escolhe.</small> : null}
        </fieldset>
      ) : null}

      {admin && invites.length > 0 ? (
        <div className="open-invites">
          <h5>Convites em aberto</h5>
          <ul className="sharing-list">
            {invites.map((i) => (
              <li key={i.inviteId}>
                <span>
                  {i.label} · {roleLabel(i.role)}
                </span>
                <small className="text-foreground-muted account-line">
                  {i.status === "ACCEPTED" ? "Aceitou. A chave do espaço vai na próxima sincronização deste computador." : "Esperando a resposta."}
                </small>
                <button
                  type="button"
                  className="link-button"
                  disabled={busy}
                  onClick={() => void act(() => sharingCalls.cancelInvite(workspaceId, i.inviteId), null, "Não foi possível cancelar o convite.")}
                >
                  Cancelar
                </button>
              </li>
            ))}
          </ul>
        </div>
      ) : null}

      {members && me && !mine?.owner ? (
        <button type="button" className="link-button member-leave" disabled={busy} onClick={leave}>
          Sair do espaço
        </button>
      ) : null}

      {status ? (
        <p className="text-accent" role="status">
          {status}
        </p>
      ) : null}
      {error ? (
        <p className="alert-line" role="alert">
          {error}
        </p>
      ) : null}
    </div>
  );
}
