// Invitations to spaces: accepting one (with the recovery key first when the
// account never set up sync), the box in the sync section, and the toasts
// that announce invitations and joined spaces anywhere in the window.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { Check, Loader2, X } from "lucide-react";
import { AppEvents, onAppEvent, sendAppEvent, useNativeEvent } from "../bridge/events";
import { errorMessageOr } from "../bridge/errors";
import { createDataAdapter } from "../data/DataProvider";
import { useAppStore } from "../store/appStore";
import { roleLabel, syncCalls } from "../sync/calls";
import { RecoveryKeyDialog } from "../sync/RecoveryKeyDialog";
import type { SyncInvitesProps } from "../sync/SyncSection";
import { sharingCalls, type JoinedSpaceDto, type JoiningSpaceDto, type ReceivedInviteDto } from "./calls";
import "../sync/sync.css";
import "./sharing.css";

export const SECTION_INVITES_EVERY_MS = 30000;
export const TOAST_INVITES_EVERY_MS = 300000;

export interface InviteAcceptance {
  start: (invite: ReceivedInviteDto) => void;
  busy: boolean;
  error: string | null;
  dialog: ReactNode;
}

export function useInviteAcceptance(reload: () => unknown): InviteAcceptance {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [kept, setKept] = useState<ReceivedInviteDto | null>(null);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const accept = async (invite: ReceivedInviteDto) => {
    setBusy(true);
    setError(null);
    try {
      await sharingCalls.acceptInvite(invite.inviteId);
      await reload();
    } catch (failure) {
      if (live.current) setError(errorMessageOr(failure, "Não foi possível aceitar o convite."));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const start = async (invite: ReceivedInviteDto) => {
    setBusy(true);
    setError(null);
    let keys: string;
    try {
      keys = (await syncCalls.overview()).keys;
    } catch (failure) {
      if (live.current) {
        setError(errorMessageOr(failure, "Não foi possível aceitar o convite."));
        setBusy(false);
      }
      return;
    }
    if (!live.current) return;
    setBusy(false);
    if (keys === "READY") await accept(invite);
    else if (keys === "MISSING") setKept(invite);
    else sendAppEvent(AppEvents.openSettings, { tab: "account" });
  };

  const dialog = kept ? (
    <RecoveryKeyDialog
      renewing={false}
      invitedBy={kept.inviterName}
      onReady={() => {
        setKept(null);
        void accept(kept);
      }}
      onClose={() => setKept(null)}
    />
  ) : null;

  return { start: (invite) => void start(invite), busy, error, dialog };
}

function useInviteLists() {
  const [invites, setInvites] = useState<ReceivedInviteDto[]>([]);
  const [joining, setJoining] = useState<JoiningSpaceDto[]>([]);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);
  const load = useCallback(
    () =>
      Promise.all([
        sharingCalls.receivedInvites().then(
          (list) => live.current && Array.isArray(list) && setInvites(list),
          () => {},
        ),
        sharingCalls.joiningSpaces().then(
          (list) => live.current && Array.isArray(list) && setJoining(list),
          () => {},
        ),
      ]),
    [],
  );
  // A space that arrived is no longer being joined, here and in every list
  // that shows it, before the next reading says so too.
  useNativeEvent<JoinedSpaceDto>("sync://joined", (event) => {
    const id = event.payload?.workspaceId;
    if (id) setJoining((list) => list.filter((j) => j.workspaceId !== id));
    void load();
  });
  return { invites, joining, load };
}

const joiningText = (inviterName: string) => (
  <>
    Convite aceito. Você entra no espaço de <b>{inviterName}</b> sozinho, assim que o Norvo estiver aberto no computador dessa pessoa.
  </>
);

/** The invitations and the spaces being joined, inside the sync section. */
export function SyncInvites({ keys, sectionBusy, onCount, onAccepted }: SyncInvitesProps) {
  const { invites, joining, load } = useInviteLists();
  const acceptance = useInviteAcceptance(async () => {
    await load();
    onAccepted();
  });
  const [error, setError] = useState<string | null>(null);
  const counted = useRef(onCount);
  counted.current = onCount;

  useEffect(() => {
    if (keys === null) return;
    void load();
    const timer = setInterval(() => void load(), SECTION_INVITES_EVERY_MS);
    return () => clearInterval(timer);
  }, [keys, load]);
  useEffect(() => onAppEvent(AppEvents.invitesChanged, () => void load()), [load]);
  useEffect(() => counted.current(invites.length), [invites.length]);
  // The section sits below the account card: an invitation that arrives
  // is brought into view once, not left under the fold.
  const region = useRef<HTMLDivElement>(null);
  const shownOnce = useRef(false);
  useEffect(() => {
    if (invites.length === 0 || shownOnce.current) return;
    shownOnce.current = true;
    region.current?.scrollIntoView?.({ block: "nearest" });
  }, [invites.length]);

  const act = async (work: () => Promise<unknown>, fallback: string) => {
    setError(null);
    try {
      await work();
    } catch (failure) {
      setError(errorMessageOr(failure, fallback));
    }
    void load();
  };

  return (
    <>
      {invites.length > 0 ? (
        <div ref={region} className="sync-box sync-highlight" role="region" aria-label="Convites recebidos">
          <b>{invites.length === 1 ? "Você tem um convite" : `Você tem ${invites.length} convites`}</b>
          {keys === "NEEDS_RECOVERY" ? <p>Para aceitar, abra antes a chave da conta neste computador, logo abaixo.</p> : null}
          <ul className="sharing-list">
            {invites.map((invite) => (
              <li key={invite.inviteId} className="sharing-invite">
                <span>
                  <b>{invite.inviterName}</b> convidou você para um espaço, como {roleLabel(invite.role)}.
                </span>
                <span className="button-row">
                  <button
                    type="button"
                    className="btn btn-small"
                    disabled={sectionBusy || acceptance.busy || keys === "NEEDS_RECOVERY"}
                    onClick={() => acceptance.start(invite)}
                  >
                    Aceitar
                  </button>
                  <button
                    type="button"
                    className="btn btn-secondary btn-small"
                    disabled={sectionBusy}
                    onClick={() => void act(() => sharingCalls.declineInvite(invite.inviteId), "Não foi possível recusar o convite.")}
                  >
                    Recusar
                  </button>
                </span>
              </li>
            ))}
          </ul>
        </div>
      ) : null}
      {acceptance.error || error ? (
        <p className="alert-line" role="alert">
          {acceptance.error ?? error}
        </p>
      ) : null}
      {joining.map((j) => (
        <p key={j.workspaceId} className="sync-wait">
          <Loader2 size={14} className="spin" aria-hidden />
          <span>{joiningText(j.inviterName)}</span>{" "}
          <button
            type="button"
            className="link-button"
            onClick={() => void act(() => sharingCalls.forgetJoining(j.workspaceId), "Não foi possível deixar de esperar este espaço.")}
          >
            Deixar de esperar
          </button>
        </p>
      ))}
      {acceptance.dialog}
    </>
  );
}

async function openSpace(workspaceId: string): Promise<void> {
  sendAppEvent(AppEvents.flushSave);
  // The switcher learns of the new space before it becomes the open one.
  try {
    useAppStore.getState().setWorkspaces(await createDataAdapter().getWorkspaces());
  } catch (failure) {
    console.warn("Não foi possível ler os espaços de novo:", failure);
  }
  useAppStore.getState().setActiveWorkspaceId(workspaceId);
}

export function InvitationToasts() {
  const { invites, joining, load } = useInviteLists();
  const [joined, setJoined] = useState<JoinedSpaceDto[]>([]);
  const [hiddenInvites, setHiddenInvites] = useState<ReadonlySet<string>>(new Set());
  const [hiddenJoining, setHiddenJoining] = useState<ReadonlySet<string>>(new Set());
  const acceptance = useInviteAcceptance(load);

  useEffect(() => {
    void load();
    const timer = setInterval(() => void load(), TOAST_INVITES_EVERY_MS);
    const offs = [onAppEvent(AppEvents.accountChanged, () => void load()), onAppEvent(AppEvents.invitesChanged, () => void load())];
    return () => {
      clearInterval(timer);
      offs.forEach((off) => off());
    };
  }, [load]);
  useNativeEvent<JoinedSpaceDto>("sync://joined", (event) => {
    if (event.payload?.workspaceId) setJoined((q) => [...q, event.payload]);
  });

  const visibleInvites = invites.filter((i) => !hiddenInvites.has(i.inviteId));
  const visibleJoining = joining.filter((j) => !hiddenJoining.has(j.workspaceId));
  const dropJoined = (id: string) => setJoined((q) => q.filter((j) => j.workspaceId !== id));

  let toast: ReactNode = null;
  if (joined.length > 0) {
    const space = joined[0];
    toast = (
      <div className="sharing-toast" role="status">
        <p className="sharing-toast-joined">
          <Check size={16} aria-hidden className="tone-green" /> Você entrou em {space.name}.
        </p>
        <div className="button-row">
          <button type="button" className="btn btn-secondary btn-small" onClick={() => dropJoined(space.workspaceId)}>
            Depois
          </button>
          <button
            type="button"
            className="btn btn-small"
            onClick={() => {
              dropJoined(space.workspaceId);
              void openSpace(space.workspaceId);
            }}
          >
            Abrir o espaço
          </button>
        </div>
      </div>
    );
  } else if (visibleInvites.length > 0) {
    const first = visibleInvites[0];
    const more = visibleInvites.length - 1;
    const hideAll = () => setHiddenInvites(new Set([...hiddenInvites, ...invites.map((i) => i.inviteId)]));
    toast = (
      <div className="sharing-toast" role="status">
        <button type="button" className="icon-button sharing-toast-close" aria-label="Depois" onClick={hideAll}>
          <X size={14} aria-hidden />
        </button>
        <p>
          {first.inviterName} convidou você para um espaço do Norvo, como {roleLabel(first.role)}
          {more > 0 ? ` (e há mais ${more})` : ""}.
        </p>
        {acceptance.error ? (
          <p className="alert-line" role="alert">
            {acceptance.error}
          </p>
        ) : null}
        <div className="button-row">
          <button type="button" className="btn btn-secondary btn-small" onClick={hideAll}>
            Depois
          </button>
          <button type="button" className="btn btn-small" disabled={acceptance.busy} onClick={() => acceptance.start(first)}>
            Aceitar
          </button>
        </div>
      </div>
    );
  } else if (visibleJoining.length > 0) {
    toast = (
      <div className="sharing-toast" role="status">
        <p className="sync-wait">
          <Loader2 size={14} className="spin" aria-hidden />
          <span>{joiningText(visibleJoining[0].inviterName)}</span>
        </p>
        <div className="button-row">
          <button
            type="button"
            className="btn btn-secondary btn-small"
            onClick={() => setHiddenJoining(new Set([...hiddenJoining, ...joining.map((j) => j.workspaceId)]))}
          >
            Entendi
          </button>
        </div>
      </div>
    );
  }

  return (
    <>
      {toast}
      {acceptance.dialog}
    </>
  );
}
