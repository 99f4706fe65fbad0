// What the calendar area and its settings tab show of this folder: the
// calendar's "imports" part (calendar/layout.ts), named in app/pageLayout.ts.
import type { CalendarImports } from "../calendar/importsPart";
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
