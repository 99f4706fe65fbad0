// The calendar and event records that cross the command boundary and that
// imports, subscriptions, shared-calendar feeds and the agents' tools read
// and write.
//
// Writers: every record has a text form, to_ordered (keys in declaration
// order, for command results and the shared-calendar feed), and all but
// CalendarDto a value form, to_value (a sorted JSON tree, for the agents'
// tools and the subscription refresh). Both forms carry every key: a text
// or record that is absent is written as null, never left out.
//
// Readers exist for the three input records only. They check the JSON shape
// and nothing else: texts are kept as given (no trimming, no case change),
// enumerations are plain texts here; event_validation.h checks the values.
// Unknown keys are skipped. Failures throw json::DecodeError with the
// reader's text (json::ParseError with line and column from JSON text).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/session_record_dto.h"
#include "core/json.h"

namespace norvo::calendar {

// ---- enumeration texts -------------------------------------------------
// Compared exactly, upper snake case.

inline constexpr std::string_view kCalendarScopes[] = {"WORKSPACE", "PERSONAL", "SHARED"};
inline constexpr std::string_view kHolidayPolicies[] = {"IGNORE",     "NON_WORKING",       "MOVE_BEFORE",
                                                        "MOVE_AFTER", "CANCEL_OCCURRENCE", "ASK"};
inline constexpr std::string_view kAvailabilities[] = {"BUSY", "FREE", "TENTATIVE"};
inline constexpr std::string_view kEventStatuses[] = {"CONFIRMED", "TENTATIVE", "CANCELLED"};
inline constexpr std::string_view kOverrideTypes[] = {"CANCELLED", "MODIFIED"};
inline constexpr std::string_view kOverrideSources[] = {"USER", "HOLIDAY_POLICY"};
inline constexpr std::string_view kNoteRelationTypes[] = {"PREPARATION", "SUMMARY", "LOGISTICS", "REFERENCE"};

inline constexpr std::string_view kDefaultAvailability = "BUSY";
inline constexpr std::string_view kDefaultStatus = "CONFIRMED";
inline constexpr std::string_view kDefaultOverrideSource = "USER";

// ---- records -----------------------------------------------------------
// Event times take three forms: a civil date "YYYY-MM-DD", a wall-clock
// date-time "YYYY-MM-DDTHH:MM:SS" read in the record's zone, and a UTC
// instant "YYYY-MM-DDTHH:MM:SSZ". Record times are UTC with milliseconds.

struct CalendarDto {
  std::string id;
  std::string workspace_id;
  std::string scope;
  std::string name;
  std::optional<std::string> color;
  std::string timezone_id;
  std::string default_holiday_policy;
  std::int64_t sync_revision = 1;
  std::string created_at;
  std::string updated_at;
  bool operator==(const CalendarDto&) const = default;
};

// When an event or an occurrence happens. Stored, an all-day timing has both
// dates and no time, a timed one all four times and no date. The UTC
// instants are those of the first occurrence, supplied by the caller with
// the wall-clock times; nothing here converts between them.
struct EventTimingDto {
  bool is_all_day = false;
  std::string timezone_id;
  std::optional<std::string> start_local;
  std::optional<std::string> end_local;
  std::optional<std::string> start_utc;
  std::optional<std::string> end_utc;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;  // inclusive
  bool operator==(const EventTimingDto&) const = default;
};

// One changed or cancelled occurrence of a series. The series' zone applies;
// a cancelled one carries no timing and no texts.
struct EventOverrideDto {
  std::string id;
  std::string event_id;
  std::string original_start;  // the occurrence key
  std::string override_type;
  std::string source;
  std::optional<std::string> start_local;
  std::optional<std::string> end_local;
  std::optional<std::string> start_utc;
  std::optional<std::string> end_utc;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::optional<std::string> title;        // absent: the series' own
  std::optional<std::string> description;  // absent: the series' own
  std::optional<std::string> location;     // absent: the series' own
  std::int64_t sync_revision = 1;
  std::string created_at;
  std::string updated_at;
  bool operator==(const EventOverrideDto&) const = default;
};

struct NoteLinkDto {
  std::string note_id;
  std::string note_title;
  bool note_is_trashed = false;
  std::string relation_type;
  bool operator==(const NoteLinkDto&) const = default;
};

// One event with everything shown with it.
struct EventDto {
  std::string id;
  std::string calendar_id;
  std::string creator_id;
  std::string title;
  std::string description;
  std::string location;
  bool is_all_day = false;
  std::string timezone_id;
  std::optional<std::string> start_local;
  std::optional<std::string> end_local;
  std::optional<std::string> start_utc;
  std::optional<std::string> end_utc;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::optional<std::string> rrule;  // stored form; absent for a single event
  std::optional<std::string> holiday_policy;
  std::string availability;
  std::string status;
  std::optional<std::string> split_from_event_id;
  std::optional<std::string> color;
  std::optional<std::string> import_id;
  bool is_trashed = false;
  std::optional<std::string> trashed_at;
  std::int64_t sync_revision = 1;
  std::string created_at;
  std::string updated_at;
  std::vector<EventOverrideDto> overrides;        // ascending originalStart
  std::vector<NoteLinkDto> note_links;            // relation type, title, id
  std::vector<SessionRecordDto> session_records;  // ascending originalStart
  bool operator==(const EventDto&) const = default;
};

// The editable fields of an event, as given: the input of creating and
// changing events, of splits, imports, subscriptions and feed items.
struct EventFieldsDto {
  std::string title;
  std::string description;  // absent: ""
  std::string location;     // absent: ""
  EventTimingDto timing;
  std::optional<std::string> rrule;
  std::optional<std::string> holiday_policy;
  std::optional<std::string> availability;  // absent: BUSY once validated
  std::optional<std::string> status;        // absent: CONFIRMED once validated
  std::optional<std::string> color;
  bool operator==(const EventFieldsDto&) const = default;
};

// Sets one occurrence override; also the override items of imports,
// subscriptions and feeds.
struct SetEventOverridePayloadDto {
  std::string original_start;
  std::string override_type;
  std::optional<std::string> source;  // absent: USER
  std::optional<EventTimingDto> timing;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<std::string> location;
  bool operator==(const SetEventOverridePayloadDto&) const = default;
};

// ---- writers -----------------------------------------------------------

json::Ordered to_ordered(const CalendarDto& c);
json::Ordered to_ordered(const EventTimingDto& t);
json::Ordered to_ordered(const EventOverrideDto& o);
json::Ordered to_ordered(const NoteLinkDto& l);
json::Ordered to_ordered(const EventDto& e);
json::Ordered to_ordered(const EventFieldsDto& f);
json::Ordered to_ordered(const SetEventOverridePayloadDto& p);

json::Value to_value(const EventTimingDto& t);
json::Value to_value(const EventOverrideDto& o);
json::Value to_value(const NoteLinkDto& l);
json::Value to_value(const EventDto& e);
json::Value to_value(const EventFieldsDto& f);
json::Value to_value(const SetEventOverridePayloadDto& p);

// The record as compact JSON text, keys in declaration order.
template <typename T>
std::string to_json_text(const T& record) {
  return json::write(to_ordered(record));
}

// ---- readers -----------------------------------------------------------
// Each takes a JSON value (a json::Value converts) or a node of JSON text.

// `isAllDay` and `timezoneId` required (null refused); the times and dates
// text or null, null meaning absent.
EventTimingDto read_event_timing(json::Node n);
// `title` and `timing` required (null refused); `description` and
// `location` absent give "", null is refused; the rest text or null.
EventFieldsDto read_event_fields(json::Node n);
// `originalStart` and `overrideType` required; `timing` null or absent means
// no timing; the rest text or null.
SetEventOverridePayloadDto read_set_event_override_payload(json::Node n);

// `expectedSyncRevision` of the payloads that change a calendar or an
// event: a JSON integer (a fraction or a text is refused).
std::int64_t read_expected_sync_revision(json::Node n);

// The readers above applied to JSON text. A key given twice in any object of
// the text is refused ("duplicate field `k`"), also one the record does not
// know; every failure is a json::ParseError with its position.
EventTimingDto read_event_timing_text(std::string_view text);
EventFieldsDto read_event_fields_text(std::string_view text);
SetEventOverridePayloadDto read_set_event_override_payload_text(std::string_view text);

}  // namespace norvo::calendar
