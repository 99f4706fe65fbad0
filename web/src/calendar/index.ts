// The page's calendar, by road:
// - dates/: zones and the three text forms, repetition rules, holidays, and
//   the expansion of events into their occurrences (no screen, no command);
// - views/: the grids and day layout, the month, week and list views, and
//   moving an occurrence by dragging it;
// - editor/: the event editor with its reminders, zone and note links;
// - here: the commands' adapter, the calendar area, its settings tab, the
//   tray page and the parts other areas give it.
// The calendar files, link subscriptions and the holidays' screens are in
// imports/; polls and play sessions in play/. Both reach the area as the
// named parts of layout.ts (their types in playPart.ts and importsPart.ts).
export * from "./errors";
export * from "./types";
export * from "./dates/time";
export * from "./dates/recurrence";
export * from "./dates/seriesCursor";
export * from "./dates/holidays";
export * from "./dates/occurrences";
export { TimeZonePicker, type TimeZonePickerProps } from "./editor/TimeZonePicker";
export * from "./adapter";
export * from "./views/grid";
export * from "./views/labels";
export * from "./views/viewSettings";
export * from "./colors";
export * from "./subscriptions";
export * from "./views/viewText";
export * from "./views/paging";
export * from "./views/moveOccurrence";
export * from "./editor/reminders";
export * from "./editor/planningTask";
export { useOccurrenceDrag, type OccurrenceDrag, type OccurrenceDrop, type DragMode, type DropKind } from "./views/useOccurrenceDrag";
export { ColorPicker, type ColorPickerProps } from "./ColorPicker";
export { MonthView, type MonthViewProps } from "./views/MonthView";
export { WeekView, type WeekViewProps } from "./views/WeekView";
export { ListView, type ListViewProps } from "./views/ListView";
export { MoveScopeDialog } from "./views/MoveScopeDialog";
export { CalendarArea } from "./CalendarArea";
export { ReminderSection, useEventReminders, type ReminderSectionProps, type EventReminders } from "./editor/ReminderSection";
export { ReminderPlanningTask } from "./editor/ReminderPlanningTask";
export * from "./editor/eventForm";
export { EventEditor, type EventEditorProps, type EditorOutcome, type EditorSpace, type SessionRecordSlotProps } from "./editor/EventEditor";
export { NoteLinksSection, openLinkedNote } from "./editor/NoteLinksSection";
export { TrayCalendarPage } from "./TrayCalendarPage";
export * from "./calendarSettings";
export { CalendarSettingsTab, MainCalendarSection, TimeZoneSection, WeekStartSection } from "./CalendarSettingsTab";
