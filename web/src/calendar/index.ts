// Calendar time for the page: zones and the three text forms, repetition
// rules, holidays and the expansion of events into their occurrences.
export * from "./errors";
export * from "./types";
export * from "./time";
export * from "./recurrence";
export * from "./seriesCursor";
export * from "./holidays";
export * from "./occurrences";
export { TimeZonePicker, type TimeZonePickerProps } from "./TimeZonePicker";
