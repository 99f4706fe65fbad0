// Puts the sync section, the organization code section and the calendar
// shares into the settings dialog's account and calendar tabs. Their code
// waits in its own chunk until one of those tabs is first drawn, so the
// dialog itself opens as soon as before.
import { Suspense, lazy, type ComponentType } from "react";
import { accountTabSlots } from "../account/AccountTab";
import { calendarSettingsSections } from "../calendar/CalendarSettingsTab";

type Parts = typeof import("./settingsParts");
const part = (pick: (m: Parts) => ComponentType) => {
  const Part = lazy(() => import("./settingsParts").then((m) => ({ default: pick(m) })));
  return () => (
    <Suspense fallback={null}>
      <Part />
    </Suspense>
  );
};

accountTabSlots.sync = part((m) => m.SyncSectionWithSharing);
accountTabSlots.organizations = part((m) => m.OrganizationsSection);
calendarSettingsSections.shares = part((m) => m.CalendarSharesSection);
