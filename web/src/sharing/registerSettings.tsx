// Puts the sync section, the organization code section and the calendar
// shares into the settings dialog's account and calendar tabs.
import { accountTabSlots } from "../account/AccountTab";
import { calendarSettingsSections } from "../calendar/CalendarSettingsTab";
import { SyncSection, type SyncSharingParts } from "../sync/SyncSection";
import { CalendarSharesSection } from "./CalendarSharesSection";
import { SyncInvites } from "./invitations";
import { OrganizationsSection } from "./OrganizationsSection";
import { SpaceMembersPanel } from "./SpaceMembersPanel";
import "./sharing.css";

const parts: SyncSharingParts = { Invites: SyncInvites, Members: SpaceMembersPanel };

accountTabSlots.sync = () => <SyncSection sharing={parts} />;
accountTabSlots.organizations = () => <OrganizationsSection />;
calendarSettingsSections.shares = () => <CalendarSharesSection />;
