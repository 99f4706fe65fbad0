// What the sync section shows once the account key is here: this computer's
// spaces with their state, the account's storage use, the conflict notices
// and the spaces that are on the account but not on this computer.
import { useState, type ReactNode } from "react";
import { AlertTriangle, Check, Loader2, RefreshCw } from "lucide-react";
import {
  formatAccountBytes,
  roleLabel,
  type LinkProgressDto,
  type RemoteWorkspaceDto,
  type SyncNoticeDto,
  type UsageDto,
  type WorkspaceSyncDto,
} from "./calls";

const pad = (n: number) => String(n).padStart(2, "0");

function hourMinute(at: string): string | null {
  const d = new Date(at);
  return Number.isNaN(d.getTime()) ? null : `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function dayMonthHourMinute(at: string): string {
  const d = new Date(at);
  if (Number.isNaN(d.getTime())) return at;
  return `${pad(d.getDate())}/${pad(d.getMonth() + 1)}, ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many.replace("{n}", String(n)));

export type RowStatus =
  | { tone: "progress"; text: string }
  | { tone: "muted" | "amber" | "red" | "green"; text: string; mark?: "warning" | "check" }
  | { tone: "pending"; text: string; error: string | null };

/** The status line of a space: the first rule that applies. */
export const LEFT_COPY_TEXT = "Você não participa mais deste espaço: a cópia ficou só neste computador. Para voltar, só com um convite novo.";

/** A copy kept after leaving: it cannot be sent again as a space of its own. */
export const isLeftCopy = (w: Pick<WorkspaceSyncDto, "state" | "left">) => w.left === true && w.state !== "LINKED";

export function rowStatus(w: WorkspaceSyncDto, progress: LinkProgressDto | null): RowStatus {
  if (isLeftCopy(w)) return { tone: "muted", text: LEFT_COPY_TEXT };
  if (progress) return { tone: "progress", text: `Enviando a primeira cópia… ${progress.done} de ${progress.total}` };
  if (w.state === "LOCAL") return { tone: "muted", text: "Só neste computador" };
  if (w.state === "LINKING") return { tone: "amber", text: "A primeira cópia não terminou" };
  if (w.failed > 0)
    return { tone: "red", mark: "warning", text: plural(w.failed, "1 mudança não foi aceita", "{n} mudanças não foram aceitas") };
  if (w.conflicts > 0)
    return { tone: "amber", mark: "warning", text: plural(w.conflicts, "1 item mudou em outro lugar", "{n} itens mudaram em outro lugar") };
  if (w.pending > 0)
    return { tone: "pending", text: plural(w.pending, "1 mudança para enviar", "{n} mudanças para enviar"), error: w.lastError || null };
  const at = w.lastSyncedAt ? hourMinute(w.lastSyncedAt) : null;
  return { tone: "green", mark: "check", text: at ? `Sincronizado às ${at}` : "Sincronizado" };
}

export interface SpaceSyncRowProps {
  w: WorkspaceSyncDto;
  progress: LinkProgressDto | null;
  busy: boolean;
  onLink: () => void;
  onReload: () => void;
  /** The failure of this row's own action, shown on the row. */
  error?: string | null;
  /** What tells this space apart from another of its name. */
  mark?: string | null;
  /** The people of a linked space, drawn under the row while open. */
  renderMembers?: (props: { workspaceId: string; workspaceName: string; role: string; onLeft: () => void }) => ReactNode;
}

export function SpaceSyncRow({ w, progress, busy, onLink, onReload, renderMembers, error, mark }: SpaceSyncRowProps) {
  const [people, setPeople] = useState(false);
  const status = rowStatus(w, progress);
  return (
    <li className="sync-space">
      <div className="sync-space-line">
        <div className="sync-space-names">
          <b className="sync-space-name">{w.name}</b>
          {mark ? <small className="text-foreground-muted sync-space-mark">{mark}</small> : null}
          <span className={`sync-status tone-${status.tone}`}>
            {status.tone === "progress" ? <Loader2 size={13} className="spin" aria-hidden /> : null}
            {status.tone === "pending" ? <RefreshCw size={13} aria-hidden /> : null}
            {"mark" in status && status.mark === "warning" ? <AlertTriangle size={13} aria-hidden /> : null}
            {"mark" in status && status.mark === "check" ? <Check size={13} aria-hidden /> : null}
            {status.text}
            {status.tone === "pending" && status.error ? (
              <>
                {" — "}
                <span className="warning">{status.error}</span>
              </>
            ) : null}
          </span>
          {w.notices > 0 ? (
            <small className="warning">
              {plural(w.notices, "1 conflito resolvido para você ver", "{n} conflitos resolvidos para você ver")}
            </small>
          ) : null}
        </div>
        {(w.state === "LOCAL" || w.state === "LINKING") && !progress && !isLeftCopy(w) ? (
          <button type="button" className="btn btn-small" disabled={busy} onClick={onLink}>
            {w.state === "LINKING" ? "Continuar" : "Sincronizar este espaço"}
          </button>
        ) : null}
        {w.state === "LINKED" && renderMembers ? (
          <button type="button" className="btn btn-secondary btn-small" aria-expanded={people} onClick={() => setPeople(!people)}>
            Pessoas
          </button>
        ) : null}
      </div>
      {error ? (
        <p className="alert-line sync-row-error" role="alert">
          {error}
        </p>
      ) : null}
      {w.state === "LINKED" && people && renderMembers
        ? renderMembers({
            workspaceId: w.workspaceId,
            workspaceName: w.name,
            role: w.role,
            onLeft: () => {
              setPeople(false);
              onReload();
            },
          })
        : null}
    </li>
  );
}

export function usageFill(usage: UsageDto): number {
  return Math.min(100, (usage.usedBytes / Math.max(1, usage.quotaBytes)) * 100);
}

export function UsageBlock({ usage }: { usage: UsageDto }) {
  const high = usage.usedBytes / usage.quotaBytes > 0.9;
  return (
    <div className="sync-usage">
      <p>
        Em uso na conta: {formatAccountBytes(usage.usedBytes)} de {formatAccountBytes(usage.quotaBytes)}
      </p>
      <div
        className="sync-usage-bar"
        role="progressbar"
        aria-label="Espaço usado na conta"
        aria-valuemin={0}
        aria-valuemax={usage.quotaBytes}
        aria-valuenow={usage.usedBytes}
      >
        <div className={`sync-usage-fill ${high ? "is-high" : ""}`} style={{ width: `${usageFill(usage)}%` }} />
      </div>
      <small className="text-foreground-muted">Imagem que nenhuma nota usa mais é apagada e devolve o espaço.</small>
    </div>
  );
}

type Dismiss = (ids: string[], fallback: string) => void;

function NoticeItems({ notices, busy, onDismiss }: { notices: SyncNoticeDto[]; busy: boolean; onDismiss: Dismiss }) {
  return (
    <ul className="sync-notice-list">
      {notices.map((n) => (
        <li key={n.id}>
          <span>{n.message}</span>
          <small className="text-foreground-muted">
            {n.workspaceName} · {dayMonthHourMinute(n.createdAt)}
          </small>
          <button type="button" className="link-button" disabled={busy} onClick={() => onDismiss([n.id], "Não foi possível marcar o aviso.")}>
            Entendi
          </button>
        </li>
      ))}
    </ul>
  );
}

/** The notices to read: what changed on two computers at once, and apart from it the spaces left. */
export function NoticesBlock({ notices, busy, onDismiss }: { notices: SyncNoticeDto[]; busy: boolean; onDismiss: Dismiss }) {
  const left = notices.filter((n) => n.kind === "LEFT_SPACE");
  const conflicts = notices.filter((n) => n.kind !== "LEFT_SPACE");
  return (
    <>
      {conflicts.length > 0 ? <ConflictNotices notices={conflicts} busy={busy} onDismiss={onDismiss} /> : null}
      {left.length > 0 ? (
        <div className="sync-box sync-notices" role="region" aria-label="Espaços que você deixou">
          <div className="sync-box-head">
            <b>Espaços que você deixou</b>
          </div>
          <NoticeItems notices={left} busy={busy} onDismiss={onDismiss} />
        </div>
      ) : null}
    </>
  );
}

function ConflictNotices({ notices, busy, onDismiss }: { notices: SyncNoticeDto[]; busy: boolean; onDismiss: Dismiss }) {
  return (
    <div className="sync-box sync-notices" role="region" aria-label="Mudou em dois computadores ao mesmo tempo">
      <div className="sync-box-head">
        <b>Mudou em dois computadores ao mesmo tempo</b>
        {notices.length > 1 ? (
          <button type="button" className="link-button" disabled={busy} onClick={() => onDismiss([], "Não foi possível marcar os avisos.")}>
            Entendi todos
          </button>
        ) : null}
      </div>
      <p>Nada se perdeu: o Norvo juntou as mudanças ou guardou a outra versão numa cópia.</p>
      <NoticeItems notices={notices} busy={busy} onDismiss={onDismiss} />
    </div>
  );
}

export function RemoteSpaces({
  spaces,
  progress,
  busy,
  onBring,
}: {
  spaces: RemoteWorkspaceDto[];
  progress: LinkProgressDto | null;
  busy: boolean;
  onBring: (space: RemoteWorkspaceDto) => void;
}) {
  return (
    <div className="sync-remote">
      <h5>Na sua conta, ainda não neste computador</h5>
      <ul className="sync-remote-list">
        {spaces.map((s) => {
          const mine = progress?.workspaceId === s.workspaceId ? progress : null;
          return (
            <li key={s.workspaceId} className="sync-remote-space">
              <div className="sync-space-names">
                <b className="sync-space-name">{s.name}</b>
                {mine ? (
                  <span className="sync-status tone-progress">
                    <Loader2 size={13} className="spin" aria-hidden /> Trazendo…{mine.total ? ` ${mine.total} itens` : ""}
                  </span>
                ) : (
                  <small className="text-foreground-muted">
                    {s.role === "ADMIN" ? "Ainda não está neste computador" : `Compartilhado com você, como ${roleLabel(s.role)}`}
                  </small>
                )}
              </div>
              {!mine ? (
                <button type="button" className="btn btn-secondary btn-small" disabled={busy} onClick={() => onBring(s)}>
                  Trazer para este computador
                </button>
              ) : null}
            </li>
          );
        })}
      </ul>
    </div>
  );
}
