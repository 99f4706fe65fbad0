/**
 * Bad calendar data: an unreadable time, an unknown zone, a refused rule, an
 * event that cannot be expanded. The message is Portuguese and meant for the
 * user; callers catch this kind to tell bad data apart from other failures.
 */
export class CalendarEngineError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "CalendarEngineError";
  }
}

export function isCalendarEngineError(value: unknown): value is CalendarEngineError {
  return value instanceof CalendarEngineError;
}
