// Every hole a folder leaves for a higher folder's code, and which code
// answers each by its name: the one place that says so, whether the hole is
// a tab or section of Configurações, a part of the calendar or of the
// notices layer. The folders below know only the names (settings/layout.tsx,
// calendar/layout.ts, account/noticesParts.ts), so every import between
// folders runs one way.
import { noticesHoles, type NoticesParts } from "../account/noticesParts";
import { calendarHoles, type CalendarParts } from "../calendar/layout";
import type { PagePartList } from "../lib/pageParts";
import type { SettingsLayout } from "../settings/layout";

// The tabs, the error reports switch and the diagnostics come with the
// dialog; sharing's sections (with sync's) wait in their own chunk until a
// tab that shows them is first drawn, so the dialog opens as soon as it
// would without them.
const sharingPart = <K extends keyof typeof import("../sharing/settingsParts")>(name: K) => ({
  load: () => import("../sharing/settingsParts").then((m) => m[name]),
});

export const settingsLayout: SettingsLayout = {
  tabs: {
    account: { load: () => import("../account/AccountTab").then((m) => m.AccountTab), withDialog: true },
    data: { load: () => import("../maintenance/DataTab").then((m) => m.DataTab), withDialog: true },
    calendar: { load: () => import("../calendar/CalendarSettingsTab").then((m) => m.CalendarSettingsTab), withDialog: true },
    agents: { load: () => import("../agents/AgentsTab").then((m) => m.AgentsTab), withDialog: true },
  },
  sections: {
    "account.sync": sharingPart("SyncSectionWithSharing"),
    "account.organizations": sharingPart("OrganizationsSection"),
    "account.errorReports": {
      load: () => import("../maintenance/ErrorReportSwitch").then((m) => m.ErrorReportSwitch),
      withDialog: true,
    },
    "calendar.shares": sharingPart("CalendarSharesSection"),
    "about.diagnostics": {
      load: () => import("../maintenance/DiagnosticsCard").then((m) => m.DiagnosticsCard),
      withDialog: true,
    },
  },
};

// Play before imports: their style sheets then come in the order the
// calendar area has always loaded them.
export const calendarLayout: PagePartList<CalendarParts> = {
  play: { load: () => import("../play/calendarPart").then((m) => m.playForCalendar) },
  imports: { load: () => import("../imports/calendarPart").then((m) => m.importsForCalendar) },
  shareRequests: { load: () => import("../sharing/ShareRequestsBanner").then((m) => m.ShareRequestsBanner) },
};

export const noticesLayout: PagePartList<NoticesParts> = {
  UpdateBar: { load: () => import("../maintenance/UpdateBar").then((m) => m.UpdateBar) },
};

/** Every screen that shows the calendar (its area, settings tab, tray page and tasks) waits for this. */
export function loadCalendarParts(): Promise<unknown> {
  return calendarHoles.load(calendarLayout);
}

export function loadNoticesParts(): Promise<unknown> {
  return noticesHoles.load(noticesLayout);
}
