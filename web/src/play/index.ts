// Polls and play sessions in the page: the polls dialog and its form, the
// record of a session inside the event editor, the monthly report with its
// spreadsheet, and what the calendar area takes from them.
export * from "./polls";
export * from "./sessions";
export * from "./spreadsheet";
export * from "./calendarArea";
export { PollsDialog, type PollsDialogProps } from "./PollsDialog";
export { PollForm, type PollFormProps } from "./PollForm";
export { SessionRecordSection, occurrenceHasBegun, occurrenceDate, withRecord, type SessionRecordSectionProps } from "./SessionRecordSection";
export { SessionReportDialog, spreadsheetName, type SessionReportDialogProps } from "./SessionReportDialog";
