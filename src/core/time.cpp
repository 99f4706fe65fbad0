/*
 * Writes moments as fixed-width UTC text of 24 characters and reads RFC 3339 text back. Moments
 * and parsed text take separate paths that meet in write_fields: one derives the date from a day
 * count, the other copies the checked fields. The readers for stored times demand a final capital
 * Z and throw a validation error that carries the reason. read_rfc3339 also takes numeric offsets
 * and a small z, yields a time point, and answers an empty optional on failure.
 */
#include "core/time.h"

#include <array>

#include <date/date.h>

#include "core/errors.h"

namespace norvo {
namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to the proleptic Gregorian date (H. Hinnant's algorithm).
constexpr Civil civil_from_days(std::int64_t z) noexcept {
  // Counts from 0000-03-01 instead, so that a leap day falls at the end of its year. Day 0 becomes
  // 719468: era 4, day 135080 of the era, year 369 of it, day 306 of that year, which comes out as
  // 1 January 1970.
  z += 719468;
  // An era is 400 years, or 146097 days. Division truncates towards zero, so negative counts are
  // shifted first to round down.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days gathered so far in the era, so that dividing by 365 gives a year from
  // 0 to 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0; five of them in a row span 153 days, which this integer formula
  // relies on.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so they add one.
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// Fills from the right with leading zeros: 7 in width 3 gives "007". The value must not be
// negative, and digits beyond the width are dropped.
void put_digits(char* out, std::int64_t value, int width) noexcept {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Writes exactly 24 characters and no terminator, so the buffer must have that room. The
// milliseconds come as three digit characters, which lets parsed text pass its own digits through.
void write_fields(char* out, std::int64_t year, unsigned month, unsigned day, unsigned hour,
                  unsigned minute, unsigned second, const char* millis) noexcept {
  put_digits(out, year, 4);
  out[4] = '-';
  put_digits(out + 5, month, 2);
  out[7] = '-';
  put_digits(out + 8, day, 2);
  out[10] = 'T';
  put_digits(out + 11, hour, 2);
  out[13] = ':';
  put_digits(out + 14, minute, 2);
  out[16] = ':';
  put_digits(out + 17, second, 2);
  out[19] = '.';
  out[20] = millis[0];
  out[21] = millis[1];
  out[22] = millis[2];
  out[23] = 'Z';
}

// Outside these two limits the year would not fit in four digits without a sign.
constexpr std::int64_t kMinMs = -62'167'219'200'000;  // 0000-01-01T00:00:00.000Z
constexpr std::int64_t kMaxMs = 253'402'300'799'999;  // 9999-12-31T23:59:59.999Z

// 2000 is a leap year, 1900 is not.
bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; the parser checks it before calling.
unsigned days_in_month(int year, unsigned month) {
  static constexpr std::array<unsigned, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

std::string suffix_message(std::string_view text) {
  return "Data/hora '" + std::string(text) +
         "' inválida: deve ser um timestamp UTC ISO 8601 / RFC 3339 terminado com sufixo literal "
         "'Z' (offsets numéricos como +00:00 ou -03:00 são proibidos).";
}

std::string format_message(std::string_view text, std::string_view why) {
  return "Data/hora '" + std::string(text) + "' inválida: deve obedecer ao formato RFC 3339 UTC (" +
         std::string(why) + ")";
}

// The fields of an RFC 3339 date-time that ends in "Z", checked for range.
struct Parsed {
  int year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::string_view fraction;  // the digits after the point, possibly empty
};

// Answers nullptr on success, else the reason the text does not read.
const char* parse_rfc3339_z(std::string_view s, Parsed& p) {
  // The read position, shared by the lambdas below. It moves only after a successful match and
  // never passes the end, so the subtraction in number cannot wrap.
  std::size_t i = 0;
  auto number = [&](int width, unsigned& out) -> const char* {
    if (s.size() - i < static_cast<std::size_t>(width)) return "premature end of input";
    unsigned v = 0;
    for (int k = 0; k < width; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return "input contains invalid characters";
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    i += width;
    out = v;
    return nullptr;
  };
  auto literal = [&](auto accept) -> const char* {
    if (i >= s.size()) return "premature end of input";
    if (!accept(s[i])) return "input contains invalid characters";
    ++i;
    return nullptr;
  };
  auto is = [](char want) { return [want](char c) { return c == want; }; };
  unsigned year = 0;
  const char* err = nullptr;
  // Each step answers nullptr on success, so the chain stops at the first failure and err holds
  // its reason.
  if ((err = number(4, year)) || (err = literal(is('-'))) || (err = number(2, p.month)) ||
      (err = literal(is('-'))) || (err = number(2, p.day)) ||
      (err = literal([](char c) { return c == 'T' || c == 't' || c == ' '; })) ||
      (err = number(2, p.hour)) || (err = literal(is(':'))) || (err = number(2, p.minute)) ||
      (err = literal(is(':'))) || (err = number(2, p.second)))
    return err;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // A point needs at least one digit after it.
    if (i == start) return i < s.size() ? "input contains invalid characters" : "premature end of input";
    p.fraction = s.substr(start, i - start);
  }
  if ((err = literal(is('Z')))) return err;
  // Catches text that goes on after its first Z, such as "...00ZZ".
  if (i != s.size()) return "trailing input";
  p.year = static_cast<int>(year);
  // Ranges are judged only once the whole text has the right shape, so a malformed text is
  // reported as such first. Second 60 passes, for leap seconds, in any minute.
  if (p.month < 1 || p.month > 12 || p.hour > 23 || p.minute > 59 || p.second > 60)
    return "input is out of range";
  if (p.day < 1 || p.day > days_in_month(p.year, p.month)) return "input is out of range";
  return nullptr;
}

// Tests the ending first so that an offset or a small z gets the message about the suffix instead
// of a general format error. The fraction in the result is a view into the given text, which must
// outlive it.
Parsed checked(std::string_view text) {
  if (text.empty() || text.back() != 'Z') throw validation_error(suffix_message(text));
  Parsed p;
  if (const char* why = parse_rfc3339_z(text, p)) throw validation_error(format_message(text, why));
  return p;
}

}  // namespace

void format_record_time_into(std::int64_t unix_ms, char* out) noexcept {
  // Moments outside the four-digit years are moved to the nearest limit, not refused.
  if (unix_ms < kMinMs) unix_ms = kMinMs;
  if (unix_ms > kMaxMs) unix_ms = kMaxMs;
  std::int64_t days = unix_ms / kMsPerDay;
  std::int64_t rem = unix_ms % kMsPerDay;
  // Division truncates towards zero, so times before 1970 borrow a day: -1 ms becomes day -1 with
  // 86399999 ms left, or 1969-12-31T23:59:59.999Z.
  if (rem < 0) {
    rem += kMsPerDay;
    --days;
  }
  const Civil c = civil_from_days(days);
  char millis[3];
  put_digits(millis, rem % 1000, 3);
  write_fields(out, c.year, c.month, c.day, static_cast<unsigned>(rem / 3'600'000),
               static_cast<unsigned>(rem / 60'000 % 60), static_cast<unsigned>(rem / 1000 % 60), millis);
}

std::string format_record_time(std::chrono::system_clock::time_point t) {
  // Floor rounds towards the past on both sides of 1970, where a plain cast would round earlier
  // moments up.
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(t).time_since_epoch().count();
  std::string out(kRecordTimeLength, '\0');
  format_record_time_into(ms, out.data());
  return out;
}

std::string now_text(const Clock& clock) { return format_record_time(clock.now_utc()); }

// Only the exception matters here; the parsed fields are dropped.
void check_utc_timestamp(std::string_view text) { checked(text); }

// Brings accepted text to the one fixed form, with a capital T between date and time. A second of
// 60 is kept as written.
std::string parse_utc_timestamp(std::string_view text) {
  const Parsed p = checked(text);
  char millis[3];
  // Cuts or pads the fraction to three digits without rounding: ".5" gives "500", ".1239" gives
  // "123", and no fraction gives "000".
  for (std::size_t k = 0; k < 3; ++k) millis[k] = k < p.fraction.size() ? p.fraction[k] : '0';
  std::string out(kRecordTimeLength, '\0');
  write_fields(out.data(), p.year, p.month, p.day, p.hour, p.minute, p.second, millis);
  return out;
}

// Reads the shape first, then the ranges, then does the sum; a failure at any stage gives an empty
// optional.
std::optional<std::chrono::sys_time<std::chrono::nanoseconds>> read_rfc3339(std::string_view s) {
  using namespace std::chrono;
  std::size_t i = 0;
  const auto number = [&](std::size_t width, int& out) {
    if (s.size() - i < width) return false;
    int v = 0;
    for (std::size_t k = 0; k < width; ++k) {
      const char c = s[i + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    i += width;
    out = v;
    return true;
  };
  const auto literal = [&](auto accept) {
    if (i >= s.size() || !accept(s[i])) return false;
    ++i;
    return true;
  };
  const auto is = [](char want) { return [want](char c) { return c == want; }; };
  int y, mo, d, h, mi, se;
  if (!number(4, y) || !literal(is('-')) || !number(2, mo) || !literal(is('-')) || !number(2, d) ||
      !literal([](char c) { return c == 'T' || c == 't' || c == ' '; }) || !number(2, h) || !literal(is(':')) ||
      !number(2, mi) || !literal(is(':')) || !number(2, se))
    return std::nullopt;
  std::int64_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    const std::size_t start = ++i;
    int kept = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // Digits after the ninth are read past but not kept, so a long fraction cannot overflow and
      // is cut, not rounded.
      if (kept < 9) nanos = nanos * 10 + (s[i] - '0'), ++kept;
    }
    if (i == start) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".5" keeps one digit and becomes 500000000.
    for (; kept < 9; ++kept) nanos *= 10;
  }
  int offset_minutes = 0;
  // The branch is empty because the call itself moves past the Z; the offset stays 0.
  if (literal([](char c) { return c == 'Z' || c == 'z'; })) {
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    const bool minus = s[i++] == '-';
    int oh, om;
    if (!number(2, oh) || !literal(is(':')) || !number(2, om) || oh > 23 || om > 59) return std::nullopt;
    // The sign covers hours and minutes together: "-03:30" gives -210.
    offset_minutes = (oh * 60 + om) * (minus ? -1 : 1);
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  const date::year_month_day day{date::year(y), date::month(static_cast<unsigned>(mo)),
                                 date::day(static_cast<unsigned>(d))};
  // Rejects dates that do not exist, such as 30 February. Second 60 is accepted and carries over
  // in the sum, so 23:59:60 equals 00:00:00 of the next day.
  if (!day.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  // Summed in seconds first: a moment past what nanoseconds reach (about
  // 1677 to 2262) would wrap round to a wrong time, so it is refused instead.
  const sys_seconds whole = date::sys_days(day) + hours(h) + minutes(mi) + seconds(se) - minutes(offset_minutes);
  // The spare second leaves room for the fraction added last, which is below one second.
  constexpr auto reach = duration_cast<seconds>(nanoseconds::max()) - seconds(1);
  if (whole.time_since_epoch() > reach || whole.time_since_epoch() < -reach) return std::nullopt;
  return sys_time<nanoseconds>(whole) + nanoseconds(nanos);
}

}  // namespace norvo
