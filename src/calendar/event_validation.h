// The checks every event passes before anything about it is stored, from
// whichever road it came. They are pure (no database, clock or time zone
// database) and stop at the first failure with one VALIDATION_ERROR and its
// Portuguese message; check_expected_revision alone answers CONFLICT.
// Characters are counted as Unicode scalar values; trimming removes Unicode
// white space. The time-zone id check is the calendar preferences' own
// (validate_timezone_id in the store's preferences): one rule for both.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <date/date.h>

#include "calendar/event_records.h"

namespace norvo::calendar {

inline constexpr std::size_t kEventTitleMaxChars = 255;
inline constexpr std::size_t kEventDescriptionMaxChars = 20000;
inline constexpr std::size_t kEventLocationMaxChars = 500;
// The longest all-day event: 365 days from its first to its last day.
inline constexpr int kAllDayMaxDaysApart = 365;
// No time zone is further than this from UTC.
inline constexpr int kMaxUtcOffsetMinutes = 840;

// The labels the checks put into their messages.
inline constexpr std::string_view kTitleLabel = "O título";
inline constexpr std::string_view kDescriptionLabel = "A descrição";
inline constexpr std::string_view kLocationLabel = "O local";
inline constexpr std::string_view kHolidayPolicyLabel = "Política de feriados";
inline constexpr std::string_view kAvailabilityLabel = "Disponibilidade";
inline constexpr std::string_view kStatusLabel = "Situação";
inline constexpr std::string_view kOccurrenceLabel = "A ocorrência";
inline constexpr std::string_view kEventRevisionLabel = "O evento";
inline constexpr std::string_view kCalendarRevisionLabel = "O calendário";

// EventFieldsDto checked and normalised: the form the event store writes.
struct ValidatedEventFields {
  std::string title;        // trimmed, 1 to 255 characters
  std::string description;  // trimmed, up to 20000
  std::string location;     // trimmed, up to 500
  EventTimingDto timing;    // as given, once checked
  std::optional<std::string> rrule;           // stored form; absent for none or blanks
  std::optional<std::string> holiday_policy;  // one of kHolidayPolicies
  std::string availability;                   // given or BUSY
  std::string status;                         // given or CONFIRMED
  std::optional<std::string> color;           // "#rrggbb" in lower case; absent for none or blanks
  bool operator==(const ValidatedEventFields&) const = default;
};

ValidatedEventFields validate_event_fields(const EventFieldsDto& fields);

// The time zone id, then the shape and order of the timing's kind: an
// all-day timing has both dates (at most 365 days apart) and no time; a
// timed one all four times (local and UTC pairs in order, each pair no more
// than 14 hours apart) and no date. The result is the timing unchanged.
EventTimingDto validate_event_timing(const EventTimingDto& timing);

// "YYYY-MM-DD" exactly as that pattern writes a real day of the years 1000
// to 9999. Fails with `label` + " deve ser uma data AAAA-MM-DD válida.".
date::sys_days parse_civil_date(std::string_view text, std::string_view label);

// Whether `text` is exactly such a day (parse_civil_date without a message).
bool is_civil_date(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS" the same way. Fails with `label` +
// " deve ser uma data e hora AAAA-MM-DDTHH:MM:SS válida.".
date::local_seconds parse_local_datetime(std::string_view text, std::string_view label);

// "YYYY-MM-DDTHH:MM:SSZ" only: a final "Z" (else `label` + " deve ser um
// instante UTC terminado em Z."), before it a wall-clock time as
// parse_local_datetime reads it (else `label` + " deve ser um instante UTC
// AAAA-MM-DDTHH:MM:SSZ."). Other offsets are refused; reminder times, which
// may carry any, have their own reader.
date::sys_seconds parse_utc_instant(std::string_view text, std::string_view label);

// `value` when it is exactly one of `allowed`; else `label` + " inválido: \"value\".".
std::string check_enum_value(std::string_view value, std::span<const std::string_view> allowed,
                             std::string_view label);

// The trimmed text, required to be non-empty when `required`, at most
// `max_chars` characters, never holding U+0000.
std::string check_text_field(std::string_view text, std::string_view label, std::size_t max_chars, bool required);
// Absent stays absent; a present text goes through check_text_field.
std::optional<std::string> check_optional_text_field(const std::optional<std::string>& text, std::string_view label,
                                                     std::size_t max_chars, bool required);

// Any difference, lower or higher, answers CONFLICT with `label` +
// " foi alterado em outro lugar. Abra de novo para ver a versão atual.".
void check_expected_revision(std::int64_t stored, std::int64_t expected, std::string_view label);

// An occurrence key: the occurrence's date for an all-day series, its
// wall-clock start in the series' zone for a timed one; never a UTC instant.
void check_occurrence_start(std::string_view key, bool is_all_day);

}  // namespace norvo::calendar
