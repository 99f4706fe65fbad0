// Sharing in the page: inviting people to a space and answering invitations,
// members and their roles, organizations and calendars shared with other
// people. The approval of a new computer lives with the sync screens.
export { CalendarSharesSection, shareStatusText } from "./CalendarSharesSection";
export { InvitationToasts, SyncInvites, useInviteAcceptance } from "./invitations";
export { OrganizationsSection } from "./OrganizationsSection";
export { ShareRequestsBanner } from "./ShareRequestsBanner";
export { SpaceMembersPanel } from "./SpaceMembersPanel";
export { sharingCalls } from "./calls";
