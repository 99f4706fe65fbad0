// Recurrence rules of repeating events: the RRULE syntax of iCalendar cut
// down to the keys the page knows how to expand. The native side never
// expands a rule; it checks it and brings it to the one form the events
// table stores.
#pragma once

#include <string>
#include <string_view>

namespace norvo::calendar {

inline constexpr std::size_t kRruleMinLength = 6;
inline constexpr std::size_t kRruleMaxLength = 1000;

// The stored form of `rule`: a leading "RRULE:" (in upper case only)
// removed, ASCII letters upper-cased, otherwise as given. FREQ is required;
// INTERVAL 1 to 999, COUNT 1 to 5000 and not with UNTIL; UNTIL a date
// "YYYYMMDD" for an all-day series, "YYYYMMDDTHHMMSSZ" for a timed one;
// BYDAY, BYMONTHDAY, BYMONTH, BYSETPOS and WKST are passed to the page
// unread. Any failure is one VALIDATION_ERROR quoting `rule` as given.
std::string validate_rrule(std::string_view rule, bool is_all_day);

}  // namespace norvo::calendar
