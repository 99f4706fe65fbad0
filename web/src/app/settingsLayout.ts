// Every tab of Configurações drawn outside the settings folder, and every
// section one area draws in another's tab: the one place that says which
// code answers each name. The tabs, the error reports switch and the
// diagnostics come with the dialog; sharing's sections (with sync's) wait
// in their own chunk until a tab that shows them is first drawn, so the
// dialog opens as soon as it would without them.
import type { SettingsLayout } from "../settings/layout";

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
