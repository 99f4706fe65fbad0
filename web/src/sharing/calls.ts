// The sharing side's calls: invitations, people and roles, organizations
// and calendars shared with other accounts. Calls that change the lists the
// sync section and the toasts keep tell the page once they succeeded.
import { AppEvents, sendAppEvent } from "../bridge/events";
import { syncCall } from "../sync/calls";

export interface ReceivedInviteDto {
  inviteId: string;
  workspace: string;
  role: string;
  inviterName: string;
  createdAt: string;
}

export interface JoiningSpaceDto {
  workspaceId: string;
  inviterName: string;
  accountId: string;
}

export interface JoinedSpaceDto {
  workspaceId: string;
  name: string;
}

export interface MemberDto {
  accountId: string;
  username?: string | null;
  displayName: string;
  role: string;
  owner: boolean;
  joinedAt?: string;
}

export interface OpenInviteDto {
  inviteId: string;
  role: string;
  status: string;
  label: string;
  createdAt?: string;
}

export interface EditorPermissions {
  editorsAddEvents: boolean;
  editorsEvents: boolean;
  editorsPolls: boolean;
}

export interface OrganizationDto {
  organizationId: string;
  name: string;
  features: string[];
  role: string;
}

export interface ShareOutDto {
  id: string;
  workspaceId: string;
  targetLabel: string;
  targetName: string | null;
  status: string;
  keyDelivered: boolean;
  feedRevision: number;
  lastError: string | null;
  createdAt?: string;
}

export interface IncomingShareDto {
  shareId: string;
  ownerName: string;
  status: string;
  placed: { id: string; name: string; color: string | null; workspaceId: string } | null;
}

export interface CalendarSharesDto {
  outgoing: ShareOutDto[];
  incoming: IncomingShareDto[];
}

async function tellingInvites<T>(name: string, args: Record<string, unknown>): Promise<T> {
  const answer = await syncCall<T>(name, args);
  sendAppEvent(AppEvents.invitesChanged);
  return answer;
}

async function tellingSync<T>(name: string, args: Record<string, unknown>): Promise<T> {
  const answer = await syncCall<T>(name, args);
  sendAppEvent(AppEvents.syncChanged);
  return answer;
}

export const sharingCalls = {
  invite: (workspaceId: string, target: string, role: string) => syncCall("sync_invite", { workspaceId, target, role }),
  receivedInvites: () => syncCall<ReceivedInviteDto[]>("sync_received_invites"),
  acceptInvite: (inviteId: string) => tellingInvites("sync_accept_invite", { inviteId }),
  joiningSpaces: () => syncCall<JoiningSpaceDto[]>("sync_joining_spaces"),
  forgetJoining: (workspaceId: string) => tellingInvites("sync_forget_joining", { workspaceId }),
  declineInvite: (inviteId: string) => tellingInvites("sync_decline_invite", { inviteId }),
  workspaceInvites: (workspaceId: string) => syncCall<OpenInviteDto[]>("sync_workspace_invites", { workspaceId }),
  cancelInvite: (workspaceId: string, inviteId: string) => syncCall("sync_cancel_invite", { workspaceId, inviteId }),
  members: (workspaceId: string) => syncCall<MemberDto[]>("sync_members", { workspaceId }),
  setRole: (workspaceId: string, accountId: string, role: string) => syncCall("sync_set_role", { workspaceId, accountId, role }),
  permissions: (workspaceId: string) => syncCall<EditorPermissions>("sync_get_space_permissions", { workspaceId }),
  setPermissions: (workspaceId: string, p: EditorPermissions) =>
    syncCall<EditorPermissions>("sync_set_space_permissions", { workspaceId, ...p }),
  removeMember: (workspaceId: string, accountId: string) => syncCall("sync_remove_member", { workspaceId, accountId }),
  leave: (workspaceId: string) => tellingSync("sync_leave", { workspaceId }),
  organizations: () => syncCall<OrganizationDto[]>("sync_organizations"),
  redeemCode: (code: string) => syncCall<OrganizationDto[]>("sync_redeem_code", { code }),
  leaveOrganization: (organizationId: string) => syncCall<OrganizationDto[]>("sync_leave_organization", { organizationId }),
  calendarShares: () => syncCall<CalendarSharesDto>("sync_calendar_shares"),
  shareCalendar: (workspaceId: string, target: string) => syncCall("sync_share_calendar", { workspaceId, target }),
  acceptCalendarShare: (shareId: string, workspaceId: string, calendarId: string, color: string) =>
    syncCall("sync_accept_calendar_share", { shareId, workspaceId, calendarId, color }),
  declineCalendarShare: (shareId: string) => syncCall("sync_decline_calendar_share", { shareId }),
  stopCalendarShare: (shareId: string, removeEvents = false) => syncCall("sync_stop_calendar_share", { shareId, removeEvents }),
  setReceivedColor: (subscriptionId: string, color: string) => syncCall("db_set_received_calendar_color", { subscriptionId, color }),
};

/** The e-mail text when something comes before an "@", else the in-app one. */
export function inviteSentText(target: string): string {
  return /^[^@]+@/.test(target)
    ? "Convite enviado. Se a pessoa ainda não usa o Norvo, o e-mail leva o link para baixar."
    : "Convite enviado. Ele aparece para a pessoa no Norvo.";
}

const FEATURE_LABELS: Record<string, string> = {
  "registro-de-sessoes": "registro das sessões e relatório, nos calendários compartilhados com a organização",
};

export function featureLabel(feature: string): string {
  return FEATURE_LABELS[feature] ?? feature;
}
