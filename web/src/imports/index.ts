// Calendars brought in and out: the iCalendar text with its reader and
// writer, the import dialog and its settings section, link subscriptions and
// their refresh task, the online calendar's conversion, the calendar export,
// and the holidays' banner, settings section and city picker. The calendar
// area shows the buttons, the banner and the sections as its "imports" part
// (calendar/layout.ts), which app/pageLayout.ts answers from this folder.
export * from "./htmlText";
export * from "./icalText";
export * from "./icalReader";
export * from "./icalWriter";
export * from "./googleCalendar";
export * from "./importTexts";
export * from "./calendarExport";
export * from "./importSources";
export * from "./linkSubscriptions";
export { CalendarImportDialog, type CalendarImportDialogProps } from "./CalendarImportDialog";
export { CalendarImportsSection } from "./CalendarImportsSection";
export { LinkSubscriptionsSection, subscriptionTime } from "./LinkSubscriptionsSection";
export { LinkSubscriptionRefreshTask } from "./LinkSubscriptionRefreshTask";
export {
  CalendarImportButton,
  CalendarExportButton,
  type CalendarImportButtonProps,
  type CalendarExportButtonProps,
} from "./CalendarImportExport";
export {
  ImportedHolidaysBanner,
  importedHolidayCalendars,
  removedHolidaysNotice,
  type HolidayImportSpace,
  type ImportedHolidaysBannerProps,
} from "./ImportedHolidaysBanner";
export { HolidaysSection } from "./HolidaysSection";
export { CitiesPicker, type CitiesPickerProps } from "./CitiesPicker";
