// Records of the calendar commands as the page reads them. Times are the text
// forms of ./time: dates "YYYY-MM-DD", local date-times "YYYY-MM-DDTHH:MM:SS"
// (read in the zone beside them) and instants "YYYY-MM-DDTHH:MM:SSZ".

export type HolidayPolicy = "IGNORE" | "NON_WORKING" | "MOVE_BEFORE" | "MOVE_AFTER" | "CANCEL_OCCURRENCE" | "ASK";

export interface CalendarDto {
  id: string;
  workspaceId: string;
  scope?: string;
  name: string;
  color: string | null;
  timezoneId: string;
  defaultHolidayPolicy: HolidayPolicy | string | null;
  syncRevision?: number;
  createdAt?: string;
  updatedAt?: string;
}

export interface CalendarPreferencesDto {
  timezoneId: string | null;
  hiddenSpaceIds: string[];
  personalSpaceId: string | null;
}

export interface EventTimingDto {
  isAllDay: boolean;
  timezoneId: string;
  startLocal: string | null;
  endLocal: string | null;
  startUtc: string | null;
  endUtc: string | null;
  startDate: string | null;
  endDate: string | null;
}

export type OverrideType = "CANCELLED" | "MODIFIED";

export interface EventOverrideDto {
  id?: string;
  eventId?: string;
  /** A date for all-day series, a local date-time in the event's zone otherwise. */
  originalStart: string;
  overrideType: OverrideType | string;
  source?: "USER" | "HOLIDAY_POLICY" | string;
  startLocal?: string | null;
  endLocal?: string | null;
  startUtc?: string | null;
  endUtc?: string | null;
  startDate?: string | null;
  endDate?: string | null;
  title?: string | null;
  description?: string | null;
  location?: string | null;
  syncRevision?: number;
  createdAt?: string;
  updatedAt?: string;
}

export interface NoteLinkDto {
  noteId: string;
  noteTitle: string;
  noteIsTrashed: boolean;
  relationType: string;
}

export interface EventDto {
  id: string;
  calendarId?: string;
  title?: string;
  description?: string;
  location?: string;
  isAllDay: boolean;
  timezoneId: string;
  startLocal?: string | null;
  endLocal?: string | null;
  startUtc?: string | null;
  endUtc?: string | null;
  startDate?: string | null;
  /** An all-day end is included in the event. */
  endDate?: string | null;
  /** The normalised rule without "RRULE:", or nothing. */
  rrule?: string | null;
  /** Nothing: the calendar's default applies. */
  holidayPolicy?: HolidayPolicy | string | null;
  availability?: string;
  status?: string;
  color?: string | null;
  importId?: string | null;
  isTrashed?: boolean;
  syncRevision?: number;
  createdAt?: string;
  updatedAt?: string;
  overrides?: EventOverrideDto[];
  noteLinks?: NoteLinkDto[];
  sessionRecords?: unknown[];
}

export type HolidayKind = "HOLIDAY" | "OPTIONAL";

export interface HolidayDto {
  ruleId: string;
  date: string;
  name: string;
  kind: HolidayKind | string;
  legalSource: string;
  /** "BR", "BR-" + state, or "BR-" + state + "-" + the 7-digit IBGE city code. */
  region: string;
}

export interface HolidayYearDto {
  year: number;
  catalogVersion: string;
  fetchedAt: string;
  holidays: HolidayDto[];
  municipalVersion: string | null;
}

export interface HolidaySettingsDto {
  regions: string[];
  optionalAsHoliday: boolean;
  disabledRuleIds: string[];
  cities: string[];
}

export interface HolidayRefreshResultDto {
  catalogVersion: string;
  updatedYears: number[];
  unchangedYears: number[];
  missingYears: number[];
  fetchedAt: string;
}

export type OccurrenceStatus = "ACTIVE" | "CANCELLED" | "SKIPPED_HOLIDAY" | "HOLIDAY_DECISION_PENDING";
export type OccurrenceOrigin = "SINGLE" | "SERIES" | "OVERRIDE";

/** One date of an event. Keys stay in this order: views and tests compare records whole. */
export interface Occurrence {
  /** The original start: a date (all-day) or a local date-time in the event's zone. */
  occurrenceId: string;
  isAllDay: boolean;
  startUtc: string | null;
  endUtc: string | null;
  startLocal: string | null;
  endLocal: string | null;
  startDate: string | null;
  /** Included in the occurrence. */
  endDate: string | null;
  status: OccurrenceStatus;
  origin: OccurrenceOrigin;
  /** The holidays of the original day that triggered the policy. */
  holidays: HolidayDto[];
  movedByHoliday: "BEFORE" | "AFTER" | null;
  needsHolidayOverride: boolean;
  title: string | null;
  description: string | null;
  location: string | null;
}

export interface EventOccurrence extends Occurrence {
  event: EventDto;
  calendarColor?: string;
}

/** An occurrence as the views use it: for another space's event, the space it comes from. */
export interface AreaOccurrence extends EventOccurrence {
  space?: OtherSpaceRef;
}

export interface OtherSpaceRef {
  workspaceId: string;
  name: string;
  color: string | null;
  calendar: Pick<CalendarDto, "id" | "color" | "defaultHolidayPolicy" | "syncRevision">;
}
