// Reading the fixed-width digit fields of the calendar's time texts. Each
// form is accepted only exactly as its pattern writes it (zero-padded
// fields, nothing around them), so reading a field is matching its digits.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include <date/date.h>

namespace norvo::calendar::detail {

// `width` ASCII digits at text[pos] as a number.
inline std::optional<unsigned> digit_field(std::string_view text, std::size_t pos, std::size_t width) {
  if (pos + width > text.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v;
}

// The day, when year, month and day name one of the proleptic Gregorian
// calendar.
inline std::optional<date::year_month_day> civil_day(unsigned year, unsigned month, unsigned day) {
  const date::year_month_day ymd{date::year{static_cast<int>(year)}, date::month{month}, date::day{day}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

inline bool is_time_of_day(unsigned hour, unsigned minute, unsigned second) {
  return hour < 24 && minute < 60 && second < 60;
}

}  // namespace norvo::calendar::detail
