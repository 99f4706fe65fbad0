/*
 * Checks a repetition rule and brings it to the form that gets stored. `validate_rrule` strips the
 * prefix and upper-cases the text, then `is_valid_stored_form` splits it into key and value parts
 * and tests them. The checks below only answer yes or no; the single error is thrown at the end,
 * where the text as given is still at hand.
 */
#include "calendar/recurrence_rule.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "calendar/civil_fields.h"
#include "core/errors.h"

namespace norvo::calendar {

namespace {

// These values index both `kKeys` and the `values` array of the parser, so their order must match
// that of `kKeys`. `KeyCount` stays last because it gives the size of both.
enum Key { Freq, Interval, Count, Until, ByDay, ByMonthDay, ByMonth, BySetPos, Wkst, KeyCount };

constexpr std::array<std::string_view, KeyCount> kKeys{"FREQ",       "INTERVAL", "COUNT",    "UNTIL", "BYDAY",
                                                       "BYMONTHDAY", "BYMONTH",  "BYSETPOS", "WKST"};
constexpr std::string_view kFrequencies[] = {"DAILY", "WEEKLY", "MONTHLY", "YEARLY"};

bool is_rule_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == ',' ||
         c == '-' || c == ':' || c == ';' || c == '=';
}

// A decimal integer with an optional sign, as a 64-bit signed number.
std::optional<std::int64_t> read_integer(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulated negatively so that the minimum fits too.
  std::int64_t v = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    // Refuses a digit that would take `v * 10 - d` below the minimum, before the multiplication
    // can overflow. Division rounds toward zero: for d = 8 the bound is -922337203685477580, which
    // still lets the minimum itself be built, while for d = 9 it is -922337203685477579 and the
    // same `v` is refused.
    if (v < (kMin + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so 9223372036854775808 without a minus sign is out
    // of range.
    if (v == kMin) return std::nullopt;
    v = -v;
  }
  return v;
}

// Signs and leading zeros pass: "+5" and "005" both count as 5, and the rule keeps them as
// written.
bool in_range(std::string_view value, std::int64_t low, std::int64_t high) {
  const auto n = read_integer(value);
  return n && *n >= low && *n <= high;
}

// "YYYYMMDD" naming a real day, any year.
bool is_until_date(std::string_view s) {
  if (s.size() != 8) return false;
  const auto y = detail::digit_field(s, 0, 4), m = detail::digit_field(s, 4, 2), d = detail::digit_field(s, 6, 2);
  return y && m && d && detail::civil_day(*y, *m, *d);
}

// "YYYYMMDDTHHMMSSZ" naming a real moment, any year.
bool is_until_instant(std::string_view s) {
  if (s.size() != 16 || s[8] != 'T' || s[15] != 'Z') return false;
  // In "20250131T235959Z" the hour starts at 9, the minute at 11 and the second at 13, after the
  // "T" at 8.
  const auto h = detail::digit_field(s, 9, 2), mi = detail::digit_field(s, 11, 2), se = detail::digit_field(s, 13, 2);
  return is_until_date(s.substr(0, 8)) && h && mi && se && detail::is_time_of_day(*h, *mi, *se);
}

bool is_valid_stored_form(std::string_view rule, bool is_all_day) {
  if (rule.size() < kRruleMinLength || rule.size() > kRruleMaxLength) return false;
  for (char c : rule) {
    if (!is_rule_char(c)) return false;
  }
  std::array<std::optional<std::string_view>, KeyCount> values;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = rule.find(';', start);
    const std::string_view part = rule.substr(start, end == std::string_view::npos ? rule.npos : end - start);
    const std::size_t eq = part.find('=');
    // An empty part has no "=", so a trailing ";" or a doubled ";;" makes the whole rule invalid.
    if (eq == std::string_view::npos) return false;
    const std::string_view key = part.substr(0, eq), value = part.substr(eq + 1);
    std::size_t k = 0;
    while (k < kKeys.size() && kKeys[k] != key) ++k;
    // `values` also remembers which keys were seen, so a repeated key is refused instead of the
    // later one winning. Parts may come in any order, since nothing is judged across keys until
    // the loop is done.
    if (k == kKeys.size() || value.empty() || values[k]) return false;
    values[k] = value;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (!values[Freq] || std::find(std::begin(kFrequencies), std::end(kFrequencies), *values[Freq]) ==
                           std::end(kFrequencies)) {
    return false;
  }
  if (values[Count] && values[Until]) return false;
  if (values[Interval] && !in_range(*values[Interval], 1, 999)) return false;
  if (values[Count] && !in_range(*values[Count], 1, 5000)) return false;
  if (values[Until] && !(is_all_day ? is_until_date(*values[Until]) : is_until_instant(*values[Until]))) return false;
  return true;
}

}  // namespace

std::string validate_rrule(std::string_view rule, bool is_all_day) {
  std::string_view body = rule;
  // The prefix is looked for before upper-casing. "RRULE:freq=weekly;count=10" is stored as
  // "FREQ=WEEKLY;COUNT=10", but "rrule:FREQ=DAILY" keeps its prefix, yields the unknown key
  // "RRULE:FREQ" and fails.
  if (body.starts_with("RRULE:")) body.remove_prefix(6);
  std::string stored(body);
  for (char& c : stored) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (!is_valid_stored_form(stored, is_all_day)) {
    throw validation_error(fmt::format("Regra de repetição inválida: \"{}\".", rule));
  }
  return stored;
}

}  // namespace norvo::calendar
