/*
 * Covers the stored form of a time, UTC text with exactly three decimals, in both directions. Time
 * points and the clock are formatted into it, given timestamps are checked and normalised to it or
 * refused with a CommandError, and a more lenient reader turns RFC 3339 text with offsets into a
 * moment.
 */
#include "core/time.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace norvo {
namespace {

using namespace std::chrono;

TEST(RecordTime, FormatsUtcWithMillisecondsCutNotRounded) {
  struct Case {
    system_clock::time_point t;
    const char* text;
  };
  const date::sys_days day{date::year{2026} / 3 / 5};
  // Digits past the millisecond are dropped towards the past, also before 1970: 42,999
  // microseconds give .042, and one microsecond before the epoch gives .999 of the previous
  // second, not .000 of the epoch.
  const Case cases[] = {
      {day + hours(14) + minutes(7) + seconds(9) + microseconds(42'999), "2026-03-05T14:07:09.042Z"},
      {system_clock::time_point{}, "1970-01-01T00:00:00.000Z"},
      {system_clock::time_point{} - microseconds(1), "1969-12-31T23:59:59.999Z"},
      {date::sys_days{date::year{2024} / 2 / 29} + hours(23) + minutes(59) + seconds(59) + milliseconds(999),
       "2024-02-29T23:59:59.999Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_record_time(c.t), c.text);

  FakeClock clock(day + milliseconds(5));
  EXPECT_EQ(now_text(clock), "2026-03-05T00:00:00.005Z");
}

TEST(UtcTimestamp, NormalisesAcceptedForms) {
  struct Case {
    const char* given;
    const char* stored;
  };
  // Fractions are cut or padded to three digits, and a space or small t is accepted between date
  // and time but stored as T. The leap second stays written as 60 instead of rolling into the next
  // day.
  const Case cases[] = {
      {"2026-03-05T14:07:09Z", "2026-03-05T14:07:09.000Z"},
      {"2026-03-05T14:07:09.123456Z", "2026-03-05T14:07:09.123Z"},
      {"2026-03-05T14:07:09.9999Z", "2026-03-05T14:07:09.999Z"},
      {"2026-03-05T14:07:09.5Z", "2026-03-05T14:07:09.500Z"},
      {"2026-03-05 14:07:09.042Z", "2026-03-05T14:07:09.042Z"},
      {"2026-03-05t14:07:09.042Z", "2026-03-05T14:07:09.042Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00.000Z"},
      {"2016-12-31T23:59:60.5Z", "2016-12-31T23:59:60.500Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_utc_timestamp(c.given), c.stored) << c.given;
}

TEST(UtcTimestamp, RefusesWithSuffixOrFormatMessage) {
  const std::string suffix_tail =
      "' inválida: deve ser um timestamp UTC ISO 8601 / RFC 3339 terminado com sufixo literal 'Z' "
      "(offsets numéricos como +00:00 ou -03:00 são proibidos).";
  // These fail on the ending alone. The Z must be a capital, although a small t passes as the
  // separator.
  for (const char* text : {"2026-03-05T14:07:09+00:00", "2026-03-05T14:07:09z", "", "2026-03-05T14:07:09-03:00"}) {
    try {
      check_utc_timestamp(text);
      // Reached only if nothing was thrown; without it a wrongly accepted text would pass
      // unnoticed.
      ADD_FAILURE() << text;
    } catch (const CommandError& e) {
      EXPECT_EQ(e.code, CommandErrorCode::ValidationError);
      EXPECT_EQ(e.message, "Data/hora '" + std::string(text) + suffix_tail);
    }
  }
  // All of these end in Z, so they get past the suffix check, even the one with an offset before
  // it, and must be refused by the format or calendar check with the other message.
  for (const char* text : {"2026-02-30T10:00:00Z", "2025-02-29T10:00:00Z", "2026-03-05T24:00:00Z",
                           "2026-03-05T14:07:61Z", "26-03-05T14:07:09Z", "2026-03-05T14:07:09.Z",
                           "2026-03-05T14:07Z", "2026-03-05X14:07:09Z", "2026-03-05T14:07:09+00:00Z",
                           "Z"}) {
    try {
      parse_utc_timestamp(text);
      ADD_FAILURE() << text;
    } catch (const CommandError& e) {
      const std::string head = "Data/hora '" + std::string(text) +
                               "' inválida: deve obedecer ao formato RFC 3339 UTC (";
      EXPECT_EQ(e.message.rfind(head, 0), 0u) << e.message;
      EXPECT_EQ(e.message.back(), ')');
      // The reason in brackets is not fixed here, but it can't be empty: something must stand
      // between the head and the closing bracket.
      EXPECT_GT(e.message.size(), head.size() + 1);
    }
  }
}

// Moments are kept in nanoseconds, which reach only about 1677 to 2262: a
// year past that is refused rather than read as a moment centuries away.
TEST(Rfc3339, ReadsOffsetsAndRefusesWhatNanosecondsCannotHold) {
  using namespace std::chrono;
  // Gives milliseconds since 1970, or nullopt on refusal, so both outcomes can be compared in one
  // expression.
  const auto at = [](std::string_view text) -> std::optional<std::int64_t> {
    const auto t = read_rfc3339(text);
    if (!t) return std::nullopt;
    return duration_cast<milliseconds>(t->time_since_epoch()).count();
  };
  EXPECT_EQ(at("2026-03-19T12:00:00Z"), 1773921600000);
  // 09:00 at three hours behind UTC is 12:00 UTC, the moment above plus 250 ms.
  EXPECT_EQ(at("2026-03-19T09:00:00.250-03:00"), 1773921600250);
  EXPECT_EQ(at("2262-01-01T00:00:00Z"), 9214646400000);
  EXPECT_EQ(at("1700-01-01T00:00:00Z"), -8520336000000);
  // 2263 lies just past the range, while the start of 2262 above still fits.
  for (const char* beyond : {"2999-01-01T00:00:00Z", "2263-01-01T00:00:00Z", "1600-01-01T00:00:00Z"})
    EXPECT_EQ(at(beyond), std::nullopt) << beyond;
  EXPECT_EQ(at("2026-02-30T00:00:00Z"), std::nullopt);
}

}  // namespace
}  // namespace norvo
