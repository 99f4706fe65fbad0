/*
 * Turns raw event input into the normalised form that is stored, throwing at the first value that
 * breaks a rule. Two internal readers parse dates and times and return nothing on failure; the
 * public parse functions wrap them and add a labelled message. validate_event_fields drives the
 * whole check, starting with the timing because the recurrence rule is judged by whether the event
 * is all-day.
 */
#include "calendar/event_validation.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "calendar/civil_fields.h"
#include "calendar/recurrence_rule.h"
#include "core/errors.h"
#include "core/text.h"
#include "store/preferences.h"

namespace norvo::calendar {

namespace {

constexpr std::string_view kColorMessage = "A cor do evento precisa estar no formato #RRGGBB.";

// A four-digit field cannot exceed 9999, so the lower bound is what matters: "0999-01-01" is
// refused. Fixed-width years also keep the text order of dates equal to their time order.
bool in_year_range(unsigned year) { return year >= 1000 && year <= 9999; }

// The day of a "YYYY-MM-DD" text, when the text is exactly that.
std::optional<date::sys_days> read_civil_date(std::string_view s) {
  // Checking the length first keeps the fixed positions below within the text. Digits alone are
  // not enough: "2023-02-29" has the right shape but is refused because that day does not exist.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  const auto y = detail::digit_field(s, 0, 4), m = detail::digit_field(s, 5, 2), d = detail::digit_field(s, 8, 2);
  if (!y || !m || !d || !in_year_range(*y)) return std::nullopt;
  const auto day = detail::civil_day(*y, *m, *d);
  if (!day) return std::nullopt;
  return date::sys_days{*day};
}

// Reads the date from the first 10 characters and the time from fixed positions after the "T",
// then adds them up: "2024-03-10T09:30:00" is the start of that day plus 9 hours and 30 minutes.
// The result is wall-clock time with no zone attached.
std::optional<date::local_seconds> read_local_datetime(std::string_view s) {
  if (s.size() != 19 || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  const auto day = read_civil_date(s.substr(0, 10));
  const auto h = detail::digit_field(s, 11, 2), mi = detail::digit_field(s, 14, 2), se = detail::digit_field(s, 17, 2);
  if (!day || !h || !mi || !se || !detail::is_time_of_day(*h, *mi, *se)) return std::nullopt;
  return date::local_seconds{day->time_since_epoch()} + std::chrono::hours{*h} + std::chrono::minutes{*mi} +
         std::chrono::seconds{*se};
}

// Because this never returns, callers can dereference an optional right after the check that calls
// it.
[[noreturn]] void refuse(std::string message) { throw validation_error(std::move(message)); }

void require_present(const std::optional<std::string>& value, std::string_view missing_label) {
  if (!value) refuse(fmt::format("Informe {}.", missing_label));
}

// Local minus UTC, in whole minutes toward zero, must fit some zone.
void check_offset(date::local_seconds local, date::sys_seconds utc) {
  // Local 09:00 with UTC 12:00 gives -10800 seconds, or -180 minutes, which passes. Dropping the
  // odd seconds means 50459 seconds still counts as 840 minutes and passes, while 50460 makes 841
  // and is refused.
  const auto seconds = local.time_since_epoch().count() - utc.time_since_epoch().count();
  if (std::llabs(seconds / 60) > kMaxUtcOffsetMinutes) {
    refuse("A hora local e o instante UTC não combinam com nenhum fuso.");
  }
}

void check_all_day(const EventTimingDto& t) {
  if (t.start_local || t.end_local || t.start_utc || t.end_utc) refuse("Evento de dia inteiro não tem hora.");
  if (!t.start_date) refuse("Informe a data de início.");
  if (!t.end_date) refuse("Informe a data de fim.");
  const auto start = parse_civil_date(*t.start_date, "Data de início");
  const auto end = parse_civil_date(*t.end_date, "Data de fim");
  // Both dates belong to the event, so a one-day event has a difference of 0. 2025-01-01 to
  // 2026-01-01 is 365 and passes; one day more is refused.
  const auto days = (end - start).count();
  if (days < 0) refuse("O evento termina antes de começar.");
  if (days > kAllDayMaxDaysApart) refuse("Evento de dia inteiro pode durar no máximo um ano.");
}

void check_timed(const EventTimingDto& t) {
  if (t.start_date || t.end_date) refuse("Evento com hora não usa datas de dia inteiro.");
  // These four checks must come before the parsing below, which dereferences the values. An empty
  // string counts as present here and is refused by the parser instead.
  require_present(t.start_local, "o início");
  require_present(t.end_local, "o fim");
  require_present(t.start_utc, "o início em UTC");
  require_present(t.end_utc, "o fim em UTC");
  const auto start_local = parse_local_datetime(*t.start_local, "Início");
  const auto end_local = parse_local_datetime(*t.end_local, "Fim");
  const auto start_utc = parse_utc_instant(*t.start_utc, "Início em UTC");
  const auto end_utc = parse_utc_instant(*t.end_utc, "Fim em UTC");
  // Equal start and end are accepted. The local and UTC pairs must each be in order, so a later
  // UTC end does not make up for an earlier local one.
  if (end_local < start_local || end_utc < start_utc) refuse("O evento termina antes de começar.");
  check_offset(start_local, start_utc);
  check_offset(end_local, end_utc);
}

// " #A1B2C3 " becomes "#a1b2c3". Using one letter case lets the same color compare equal however
// it was typed. Short forms such as "#abc" are refused by the length check.
std::optional<std::string> check_color(const std::optional<std::string>& color) {
  if (!color) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*color);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.size() != 7 || trimmed[0] != '#') refuse(std::string(kColorMessage));
  std::string out(trimmed);
  for (std::size_t i = 1; i < out.size(); ++i) {
    if (hex_value(out[i]) < 0) refuse(std::string(kColorMessage));
    out[i] = ascii_lower(out[i]);
  }
  return out;
}

}  // namespace

date::sys_days parse_civil_date(std::string_view text, std::string_view label) {
  const auto day = read_civil_date(text);
  if (!day) refuse(fmt::format("{} deve ser uma data AAAA-MM-DD válida.", label));
  return *day;
}

bool is_civil_date(std::string_view text) { return read_civil_date(text).has_value(); }

date::local_seconds parse_local_datetime(std::string_view text, std::string_view label) {
  const auto moment = read_local_datetime(text);
  if (!moment) refuse(fmt::format("{} deve ser uma data e hora AAAA-MM-DDTHH:MM:SS válida.", label));
  return *moment;
}

date::sys_seconds parse_utc_instant(std::string_view text, std::string_view label) {
  // Also turns away an empty text, for which the size() - 1 below would wrap around.
  if (!text.ends_with('Z')) refuse(fmt::format("{} deve ser um instante UTC terminado em Z.", label));
  const auto moment = read_local_datetime(text.substr(0, text.size() - 1));
  if (!moment) refuse(fmt::format("{} deve ser um instante UTC AAAA-MM-DDTHH:MM:SSZ.", label));
  // "Z" means a zero offset, so the wall-clock count is already the UTC count and only its type
  // changes.
  return date::sys_seconds{moment->time_since_epoch()};
}

std::string check_enum_value(std::string_view value, std::span<const std::string_view> allowed,
                             std::string_view label) {
  // Compares exactly, with no trimming or case folding.
  if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) {
    refuse(fmt::format("{} inválido: \"{}\".", label, value));
  }
  return std::string(value);
}

std::string check_text_field(std::string_view text, std::string_view label, std::size_t max_chars, bool required) {
  // SQLite's length() and trim() stop at U+0000, so the schema's checks
  // would pass a text holding one and read it back cut short.
  if (text.find('\0') != std::string_view::npos) refuse(fmt::format("{} não pode conter o caractere nulo.", label));
  // The limit applies after trimming, so surrounding blanks do not count against it. It counts
  // characters rather than bytes: "ação" is 4, though it takes 6 bytes in UTF-8.
  const std::string_view trimmed = trim_white_space(text);
  if (required && trimmed.empty()) refuse(fmt::format("{} não pode ficar vazio.", label));
  if (scalar_count(trimmed) > max_chars) refuse(fmt::format("{} pode ter no máximo {} caracteres.", label, max_chars));
  return std::string(trimmed);
}

std::optional<std::string> check_optional_text_field(const std::optional<std::string>& text, std::string_view label,
                                                     std::size_t max_chars, bool required) {
  // A present but blank text that is not required comes back as an empty string, not as absent.
  if (!text) return std::nullopt;
  return check_text_field(*text, label, max_chars, required);
}

void check_expected_revision(std::int64_t stored, std::int64_t expected, std::string_view label) {
  if (stored != expected) {
    throw conflict_error(fmt::format("{} foi alterado em outro lugar. Abra de novo para ver a versão atual.", label));
  }
}

// The parsed value is dropped; only the refusal matters. A key of the other kind fails, so
// "2024-03-10" is not accepted for a timed series.
void check_occurrence_start(std::string_view key, bool is_all_day) {
  if (is_all_day) {
    parse_civil_date(key, kOccurrenceLabel);
  } else {
    parse_local_datetime(key, kOccurrenceLabel);
  }
}

EventTimingDto validate_event_timing(const EventTimingDto& timing) {
  db::validate_timezone_id(timing.timezone_id);
  if (timing.is_all_day) {
    check_all_day(timing);
  } else {
    check_timed(timing);
  }
  return timing;
}

ValidatedEventFields validate_event_fields(const EventFieldsDto& f) {
  ValidatedEventFields v;
  v.timing = validate_event_timing(f.timing);
  if (f.rrule) {
    const std::string_view rule = trim_white_space(*f.rrule);
    // A blank rule is treated as no rule, leaving the event without recurrence.
    if (!rule.empty()) v.rrule = validate_rrule(rule, v.timing.is_all_day);
  }
  v.title = check_text_field(f.title, kTitleLabel, kEventTitleMaxChars, true);
  v.description = check_text_field(f.description, kDescriptionLabel, kEventDescriptionMaxChars, false);
  v.location = check_text_field(f.location, kLocationLabel, kEventLocationMaxChars, false);
  // Unlike the rule and the color, a present policy is checked as it stands, so blanks do not turn
  // into an absent value.
  if (f.holiday_policy) v.holiday_policy = check_enum_value(*f.holiday_policy, kHolidayPolicies, kHolidayPolicyLabel);
  // The default goes through the same check as a given value, so it must itself be in the allowed
  // list.
  v.availability = check_enum_value(f.availability.value_or(std::string(kDefaultAvailability)), kAvailabilities,
                                    kAvailabilityLabel);
  v.status = check_enum_value(f.status.value_or(std::string(kDefaultStatus)), kEventStatuses, kStatusLabel);
  v.color = check_color(f.color);
  return v;
}

}  // namespace norvo::calendar
