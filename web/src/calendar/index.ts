// The page's calendar: zones and the three text forms, repetition rules,
// holidays, the expansion of events into their occurrences, the commands'
// adapter, the grids and day layout, the views, the event editor with its
// reminders and note links, and the calendar area with the tray page. The
// calendar files, link subscriptions and the holidays' screens are in
// imports/; polls and play sessions in play/. Both reach the area through the
// slots in playSlot.ts and importsSlot.ts.
export * from "./errors";
export * from "./types";
export * from "./time";
export * from "./recurrence";
export * from "./seriesCursor";
export * from "./holidays";
export * from "./occurrences";
export { TimeZonePicker, type TimeZonePickerProps } from "./TimeZonePicker";
export * from "./adapter";
export * from "./grid";
export * from "./labels";
export * from "./viewSettings";
export * from "./colors";
export * from "./subscriptions";
export * from "./viewText";
export * from "./paging";
export * from "./moveOccurrence";
export * from "./reminders";
export * from "./planningTask";
export { useOccurrenceDrag, type OccurrenceDrag, type OccurrenceDrop, type DragMode, type DropKind } from "./useOccurrenceDrag";
export { ColorPicker, type ColorPickerProps } from "./ColorPicker";
export { MonthView, type MonthViewProps } from "./MonthView";
export { WeekView, type WeekViewProps } from "./WeekView";
export { ListView, type ListViewProps } from "./ListView";
export { MoveScopeDialog } from "./MoveScopeDialog";
export { CalendarArea } from "./CalendarArea";
export { ReminderSection, useEventReminders, type ReminderSectionProps, type EventReminders } from "./ReminderSection";
export { ReminderPlanningTask } from "./ReminderPlanningTask";
export * from "./eventForm";
export { EventEditor, type EventEditorProps, type EditorOutcome, type EditorSpace, type SessionRecordSlotProps } from "./EventEditor";
export { NoteLinksSection, openLinkedNote } from "./NoteLinksSection";
export { TrayCalendarPage } from "./TrayCalendarPage";
export * from "./calendarSettings";
export { CalendarSettingsTab, calendarSettingsSections, MainCalendarSection, TimeZoneSection, WeekStartSection } from "./CalendarSettingsTab";
