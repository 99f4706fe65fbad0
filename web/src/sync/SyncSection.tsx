// The sync part of the account tab: what it shows for each state of the
// account key, its loaders and timers, and the one way every action of the
// section runs. The sharing screens (invitations, people) come in through
// `sharing`, since they stand above this folder.
import { useCallback, useEffect, useRef, useState, type ComponentType } from "react";
import { Lock } from "lucide-react";
import { AppEvents, onAppEvent, useNativeEvent } from "../bridge/events";
import { errorMessageOr } from "../bridge/errors";
import { createDataAdapter } from "../data/DataProvider";
import { askToConfirm } from "../lib/confirm";
import { creationMarks } from "../lib/spaceNames";
import { useAppStore } from "../store/appStore";
import { ApprovalRequestBox, approvalOutcomeText } from "./approval";
import {
  keySymbols,
  syncCalls,
  type LinkProgressDto,
  type RemoteWorkspaceDto,
  type SyncNoticeDto,
  type SyncOverviewDto,
  type UsageDto,
} from "./calls";
import { useDraft } from "./drafts";
import { RecoveryKeyDialog } from "./RecoveryKeyDialog";
import { NoticesBlock, RemoteSpaces, SpaceSyncRow, UsageBlock, isLeftCopy } from "./spaces";
import "./sync.css";

export const OVERVIEW_EVERY_MS = 5000;
export const REMOTE_EVERY_MS = 30000;
export const USAGE_EVERY_MS = 60000;

export interface SyncInvitesProps {
  /** The account key's state, null until the first overview. */
  keys: string | null;
  sectionBusy: boolean;
  /** How many invitations wait: the recovery key dialog names the next step while any do. */
  onCount: (n: number) => void;
  /** An invitation was accepted: the section reads the overview again. */
  onAccepted: () => void;
}

export interface SyncMembersProps {
  workspaceId: string;
  workspaceName: string;
  role: string;
  onLeft: () => void;
}

export interface SyncSharingParts {
  Invites: ComponentType<SyncInvitesProps>;
  Members: ComponentType<SyncMembersProps>;
}

/** The typed recovery key counts 36 letters and digits, whatever is between them. */
export function recoveryKeyComplete(typed: string): boolean {
  return keySymbols(typed) >= 36;
}

async function reloadSpaces(): Promise<void> {
  try {
    useAppStore.getState().setWorkspaces(await createDataAdapter().getWorkspaces());
  } catch (failure) {
    console.warn("Não foi possível ler os espaços de novo:", failure);
  }
}

export function SyncSection({ sharing }: { sharing?: SyncSharingParts }) {
  const [overview, setOverview] = useState<SyncOverviewDto | null>(null);
  const [dialog, setDialog] = useState<null | "setup" | "renew">(null);
  const [typedKey, setTypedKey] = useDraft("sync.recoveryKey");
  const [progress, setProgress] = useState<LinkProgressDto | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // The space whose own button caused the error: it is drawn on that row.
  const [errorAt, setErrorAt] = useState<string | null>(null);
  const [notices, setNotices] = useState<SyncNoticeDto[]>([]);
  const [remote, setRemote] = useState<RemoteWorkspaceDto[] | null>(null);
  const storeSpaces = useAppStore((s) => s.workspaces);
  const createdAtOf = new Map(storeSpaces.map((w) => [w.id, w.createdAt]));
  const [usage, setUsage] = useState<UsageDto | null>(null);
  const [invites, setInvites] = useState(0);
  // The approval's result stays in sight once the key is here and the request box is gone.
  const [approved, setApproved] = useState(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const loadOverview = useCallback(() => {
    syncCalls.overview().then(
      (answer) => {
        if (!live.current) return;
        setOverview(answer);
        setError((e) => (e === "Não foi possível ver a sincronização agora." ? null : e));
        if (answer?.keys === "READY") {
          syncCalls.notices().then(
            (list) => live.current && Array.isArray(list) && setNotices(list),
            () => {},
          );
        }
      },
      () => {
        if (!live.current) return;
        setErrorAt(null);
        setError("Não foi possível ver a sincronização agora.");
      },
    );
  }, []);

  useEffect(() => {
    loadOverview();
    const timer = setInterval(loadOverview, OVERVIEW_EVERY_MS);
    const off = onAppEvent(AppEvents.syncChanged, loadOverview);
    return () => {
      clearInterval(timer);
      off();
    };
  }, [loadOverview]);
  useNativeEvent("sync://changed", loadOverview);
  useNativeEvent<LinkProgressDto>("sync://progress", (event) => {
    if (live.current && event.payload) setProgress(event.payload);
  });

  const keys = overview?.keys ?? null;
  const ready = keys === "READY";

  const loadRemote = useCallback(() => {
    syncCalls.remoteWorkspaces().then(
      (list) => live.current && setRemote(Array.isArray(list) ? list : []),
      () => live.current && setRemote(null),
    );
  }, []);
  useEffect(() => {
    if (!ready) return;
    loadRemote();
    const timer = setInterval(loadRemote, REMOTE_EVERY_MS);
    return () => clearInterval(timer);
  }, [ready, loadRemote]);

  useEffect(() => {
    if (!ready) return;
    const load = () =>
      syncCalls.usage().then(
        (answer) => live.current && answer && setUsage(answer),
        () => {},
      );
    load();
    const timer = setInterval(load, USAGE_EVERY_MS);
    return () => clearInterval(timer);
  }, [ready]);

  const run = async (work: () => Promise<unknown>, fallback: string, after?: () => void, at: string | null = null) => {
    setBusy(true);
    setError(null);
    setErrorAt(at);
    try {
      await work();
      after?.();
    } catch (failure) {
      if (live.current) setError(errorMessageOr(failure, fallback));
    } finally {
      if (live.current) {
        setBusy(false);
        setProgress(null);
      }
      loadOverview();
    }
  };

  const openWithKey = () =>
    void run(
      () => syncCalls.restoreWithRecovery(typedKey),
      "Não foi possível usar esta chave.",
      () => setTypedKey(""),
    );

  const Invites = sharing?.Invites;
  const Members = sharing?.Members;
  const spaces = overview?.workspaces ?? [];
  const marks = creationMarks(spaces.map((w) => ({ id: w.workspaceId, name: w.name, createdAt: createdAtOf.get(w.workspaceId) })));

  // A name the account already synchronises: sending this one too makes two
  // spaces of that name on every computer of the account, so it asks first.
  const link = async (w: (typeof spaces)[number]) => {
    const name = w.name.trim();
    const twin =
      spaces.some((o) => o.workspaceId !== w.workspaceId && o.state !== "LOCAL" && !isLeftCopy(o) && o.name.trim() === name) ||
      (remote ?? []).some((r) => r.name.trim() === name);
    if (
      twin &&
      !(await askToConfirm({
        title: "Já existe um espaço com este nome",
        text: `A sua conta já sincroniza um espaço chamado “${name}”. Sincronizar este também deixa dois espaços “${name}” em todos os seus computadores. Para não confundir, você pode renomear este antes.`,
        confirmLabel: "Sincronizar mesmo assim",
        danger: false,
      }))
    )
      return;
    void run(() => syncCalls.linkWorkspace(w.workspaceId), "Não foi possível sincronizar este espaço.", undefined, w.workspaceId);
  };

  return (
    <section className="account-block sync-section" aria-label="Sincronização">
      <h4 className="sync-heading">
        <Lock size={16} aria-hidden /> Sincronização
      </h4>
      <p className="text-foreground-muted">
        Com criptografia de ponta a ponta: o que você sincroniza é trancado neste computador antes de sair. Nem a Quorvelden consegue ler.
      </p>

      {Invites ? <Invites keys={keys} sectionBusy={busy} onCount={setInvites} onAccepted={loadOverview} /> : null}

      {keys !== "SIGNED_OUT" ? (
        <>
          {!overview && !error ? <p className="text-foreground-muted">Verificando…</p> : null}

          {keys === "MISSING" ? (
            <div className="button-row">
              <button type="button" className="btn" disabled={busy} onClick={() => setDialog("setup")}>
                Ligar a sincronização
              </button>
            </div>
          ) : null}

          {keys === "NEEDS_RECOVERY" ? (
            <>
              <div className="sync-box recovery-form">
                <p>
                  Sua conta já sincroniza em outro computador. Para abrir aqui o que está trancado, digite a sua chave de recuperação (a
                  que você imprimiu ou salvou).
                </p>
                <input
                  className="recovery-key-input"
                  aria-label="Chave de recuperação"
                  placeholder="XXXX-XXXX-XXXX-…"
                  autoComplete="off"
                  autoCorrect="off"
                  autoCapitalize="characters"
                  spellCheck={false}
                  value={typedKey}
                  onChange={(e) => setTypedKey(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key !== "Enter") return;
                    e.preventDefault();
                    if (!busy && recoveryKeyComplete(typedKey)) openWithKey();
                  }}
                />
                <div className="button-row">
                  <button type="button" className="btn" disabled={busy || !recoveryKeyComplete(typedKey)} onClick={openWithKey}>
                    Usar a chave
                  </button>
                </div>
              </div>
              <ApprovalRequestBox
                onApproved={() => {
                  setApproved(true);
                  // An older refusal of the typed key is answered by now.
                  setError(null);
                  loadOverview();
                }}
              />
            </>
          ) : null}

          {ready && overview ? (
            <>
              {approved ? (
                <p className="text-accent" role="status">
                  {approvalOutcomeText("APPROVED")}
                </p>
              ) : null}
              {overview.recoveryCheckDue ? (
                <div className="sync-box sync-amber">
                  <p>
                    Você ainda sabe onde está a sua chave de recuperação? Sem ela, se perder todos os computadores, não há como recuperar o
                    que está sincronizado.
                  </p>
                  <div className="button-row">
                    <button
                      type="button"
                      className="btn btn-small"
                      disabled={busy}
                      onClick={() => void run(() => syncCalls.recoveryStillKept(), "Não foi possível guardar a resposta.")}
                    >
                      Sim, está guardada
                    </button>
                    <button type="button" className="link-button" onClick={() => setDialog("renew")}>
                      Não sei — criar uma nova
                    </button>
                  </div>
                </div>
              ) : null}
              <ul className="sync-spaces" aria-label="Espaços deste computador">
                {spaces.map((w) => (
                  <SpaceSyncRow
                    key={w.workspaceId}
                    w={w}
                    progress={progress?.workspaceId === w.workspaceId ? progress : null}
                    busy={busy}
                    mark={marks.get(w.workspaceId) ?? null}
                    onLink={() => void link(w)}
                    error={errorAt === w.workspaceId ? error : null}
                    onReload={loadOverview}
                    renderMembers={Members ? (props) => <Members {...props} /> : undefined}
                  />
                ))}
              </ul>
              <p className="text-foreground-muted">
                Só os espaços que você escolher vão para o servidor. O que muda num computador aparece no outro em até meio minuto.
              </p>
              {usage ? <UsageBlock usage={usage} /> : null}
              {notices.length > 0 ? (
                <NoticesBlock
                  notices={notices}
                  busy={busy}
                  onDismiss={(ids, fallback) =>
void run(() => syncCalls.dismissNotices(ids), fallback)
                  }
                />
              ) : null}
              {remote && remote.length > 0 ? (
                <RemoteSpaces
                  spaces={remote}
                  progress={progress}
                  busy={busy}
                  onBring={(s) =>
                    void run(() => syncCalls.bringWorkspace(s.workspaceId), "Não foi possível trazer este espaço.", () => {
                      loadRemote();
                      void reloadSpaces();
                    })
                  }
                />
              ) : null}
              {!overview.recoveryCheckDue ? (
                <button type="button" className="link-button sync-renew" onClick={() => setDialog("renew")}>
                  Criar uma chave de recuperação nova
                </button>
              ) : null}
            </>
          ) : null}
        </>
      ) : null}

      {error && !(errorAt && spaces.some((w) => w.workspaceId === errorAt)) ? (
        <p className="alert-line" role="alert">
          {error}
        </p>
      ) : null}

      {dialog ? (
        <RecoveryKeyDialog
          renewing={dialog === "renew"}
          nextStep={invites > 0 ? "Agora é só clicar em Aceitar no convite, em Configurações → Conta." : null}
          onClose={() => {
            setDialog(null);
            loadOverview();
          }}
        />
      ) : null}
    </section>
  );
}
