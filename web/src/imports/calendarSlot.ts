// What the calendar area and its settings tab show of this folder; the
// page's start hands it to the calendar's slot (calendar/importsSlot.ts).
import type { CalendarImports } from "../calendar/importsSlot";
import { CalendarExportButton, CalendarImportButton } from "./CalendarImportExport";
import { CalendarImportsSection } from "./CalendarImportsSection";
import { HolidaysSection } from "./HolidaysSection";
import { ImportedHolidaysBanner } from "./ImportedHolidaysBanner";
import { LinkSubscriptionsSection } from "./LinkSubscriptionsSection";

export const importsForCalendar: CalendarImports = {
  CalendarImportButton,
  CalendarExportButton,
  ImportedHolidaysBanner,
  CalendarImportsSection,
  LinkSubscriptionsSection,
  HolidaysSection,
};
