// The sync engine's calls from the page. A call that changes what the sync
// section shows tells the page only after it succeeded; a call that finds
// the account's session gone sends the page back to the sign-in dialog.
import { noticeSessionLost } from "../bridge/accountCalls";
import { AppEvents, sendAppEvent } from "../bridge/events";
import { invoke } from "../bridge/shell";

export type KeyState = "READY" | "NEEDS_RECOVERY" | "MISSING" | "SIGNED_OUT";

export interface WorkspaceSyncDto {
  workspaceId: string;
  name: string;
  state: "LOCAL" | "LINKING" | "LINKED" | string;
  pending: number;
  conflicts: number;
  failed: number;
  notices: number;
  role: string;
  lastError: string | null;
  lastSyncedAt: string | null;
  /** A copy kept after leaving the space (or being taken out of it): it is on the server under others. */
  left?: boolean;
}

export interface SyncOverviewDto {
  keys: KeyState | string;
  workspaces: WorkspaceSyncDto[];
  recoveryCheckDue: boolean;
}

export interface RecoverySetupDto {
  recoveryKey: string;
  ask: number[];
}

export interface ApprovalRequestDto {
  approvalId: string;
  code: string;
  expiresAt: string;
}

export interface PendingApprovalDto {
  approvalId: string;
  deviceName: string;
  code: string;
  createdAt: string;
}

export interface LinkProgressDto {
  workspaceId: string;
  done: number;
  total: number;
}

export interface RemoteWorkspaceDto {
  workspaceId: string;
  name: string;
  role: string;
}

export interface UsageDto {
  usedBytes: number;
  quotaBytes: number;
}

export interface SyncNoticeDto {
  id: string;
  workspaceId: string;
  workspaceName: string;
  kind: string;
  entityType: string;
  entityId: string;
  message: string;
  copyId: string | null;
  createdAt: string;
}

/** A call of the sync or sharing side; a lost session is noticed before the failure goes on. */
export async function syncCall<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return await invoke<T>(name, args);
  } catch (failure) {
    noticeSessionLost(failure);
    throw failure;
  }
}

async function announcing<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const answer = await syncCall<T>(name, args);
  sendAppEvent(AppEvents.syncChanged);
  return answer;
}

export const syncCalls = {
  overview: () => syncCall<SyncOverviewDto>("sync_overview"),
  beginSetup: () => syncCall<RecoverySetupDto>("sync_begin_setup"),
  finishSetup: (answers: [string, string]) => announcing("sync_finish_setup", { answers }),
  restoreWithRecovery: (recoveryKey: string) => announcing("sync_restore_with_recovery", { recoveryKey }),
  recoveryStillKept: () => announcing("sync_recovery_still_kept"),
  saveRecoveryFile: () => syncCall<boolean>("sync_save_recovery_file"),
  requestApproval: () => syncCall<ApprovalRequestDto>("sync_request_approval"),
  checkApproval: () => syncCall<string>("sync_check_approval"),
  pendingApprovals: () => syncCall<PendingApprovalDto[]>("sync_pending_approvals"),
  approveDevice: (approvalId: string) => syncCall("sync_approve_device", { approvalId }),
  declineDevice: (approvalId: string) => syncCall("sync_decline_device", { approvalId }),
  linkWorkspace: (workspaceId: string) => announcing("sync_link_workspace", { workspaceId }),
  remoteWorkspaces: () => syncCall<RemoteWorkspaceDto[]>("sync_remote_workspaces"),
  bringWorkspace: (workspaceId: string) => announcing("sync_bring_workspace", { workspaceId }),
  usage: () => syncCall<UsageDto>("sync_usage"),
  notices: () => syncCall<SyncNoticeDto[]>("sync_notices"),
  dismissNotices: (ids: string[]) => announcing("sync_dismiss_notices", { ids }),
};

/** Role labels everywhere in the sync and sharing screens; other roles read as they come. */
export function roleLabel(role: string): string {
  return role === "ADMIN" ? "Admin" : role === "EDITOR" ? "Editor" : role === "VIEWER" ? "Leitor" : role;
}

/** Below 1 MiB in KB, else in MB with at most one decimal below 100. */
export function formatAccountBytes(bytes: number): string {
  const n = Number.isFinite(bytes) ? bytes : 0;
  if (n < 1048576) return `${Math.max(0, Math.round(n / 1024)).toLocaleString("pt-BR")} KB`;
  const mb = n / 1048576;
  return `${mb.toLocaleString("pt-BR", { maximumFractionDigits: mb < 100 ? 1 : 0 })} MB`;
}

/** Letters and digits typed, whatever else is between them. */
export function keySymbols(text: string): number {
  return (text.match(/[A-Za-z0-9]/g) ?? []).length;
}
