// Calendar time for the page: zones and the three text forms, repetition
// rules, holidays, the expansion of events into their occurrences, and
// calendars brought in and out as iCalendar.
export * from "./errors";
export * from "./types";
export * from "./time";
export * from "./recurrence";
export * from "./seriesCursor";
export * from "./holidays";
export * from "./occurrences";
export { TimeZonePicker, type TimeZonePickerProps } from "./TimeZonePicker";
export * from "./htmlText";
export * from "./icalText";
export * from "./icalReader";
export * from "./icalWriter";
export * from "./googleCalendar";
export * from "./importTexts";
export * from "./calendarExport";
export * from "./importSources";
export * from "./subscriptions";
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
