// Calendars brought in and out (imports/) stand above the calendar: the area
// and the settings tab show their buttons, banner and sections as the
// calendar's "imports" part (see layout.ts). The props are the calendar's
// own, so both sides share them from here.
import type { ComponentType } from "react";
import type { CalendarDto } from "./types";

export interface CalendarImportButtonProps {
  workspaceId: string | null;
  workspaceName: string;
  /** Null until the area has loaded it. */
  calendar: CalendarDto | null;
  /** The dialog imported, subscribed or undid something: the area reloads. */
  onChanged: () => void;
}

export interface CalendarExportButtonProps {
  workspaceId: string | null;
  spaceName: string;
  calendar: CalendarDto | null;
  /** The notice line's text after a saved export. */
  onNotice: (text: string) => void;
  /** The error line: null clears it. */
  onError: (text: string | null) => void;
}

export interface HolidayImportSpace {
  workspaceId: string;
  calendarId: string;
}

export interface ImportedHolidaysBannerProps {
  /** The active space and every shown other space whose events the user may change. */
  spaces: readonly HolidayImportSpace[];
  /** Raised by the area after every change: the imports are read again. */
  reloadKey: unknown;
  /** The notice line's text after the imports were taken out. */
  onNotice: (text: string) => void;
}

export interface CalendarImports {
  CalendarImportButton: ComponentType<CalendarImportButtonProps>;
  CalendarExportButton: ComponentType<CalendarExportButtonProps>;
  ImportedHolidaysBanner: ComponentType<ImportedHolidaysBannerProps>;
  // The settings tab's sections, in the tab's order.
  CalendarImportsSection: ComponentType;
  LinkSubscriptionsSection: ComponentType;
  HolidaysSection: ComponentType<{ now?: number }>;
}
