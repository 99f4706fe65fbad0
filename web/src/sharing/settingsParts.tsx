// The sharing and sync sections of the settings, in their own chunk: the
// dialog fetches it the first time a tab that shows them is drawn.
import { SyncSection, type SyncSharingParts } from "../sync/SyncSection";
import { CalendarSharesSection } from "./CalendarSharesSection";
import { SyncInvites } from "./invitations";
import { OrganizationsSection } from "./OrganizationsSection";
import { SpaceMembersPanel } from "./SpaceMembersPanel";
import "./sharing.css";

const parts: SyncSharingParts = { Invites: SyncInvites, Members: SpaceMembersPanel };

export function SyncSectionWithSharing() {
  return <SyncSection sharing={parts} />;
}

export { CalendarSharesSection, OrganizationsSection };
