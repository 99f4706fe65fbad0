/*
 * Checks which repeat rules validate_rrule accepts and in what form it hands them back. Each test
 * is a table of cases run through one checker, which compares the returned text or, when the
 * function throws, the error message. The last table shows that the form of UNTIL depends on
 * whether the series is all-day.
 */
#include "calendar/recurrence_rule.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/errors.h"

namespace norvo::calendar {
namespace {

struct RuleCase {
  std::string rule;
  bool all_day;
  std::optional<std::string> stored;  // nullopt: refused
};

constexpr bool kAllDay = true;
constexpr bool kTimed = false;

// A rule of exactly `length` characters, BYDAY padded out.
std::string rule_of_length(std::size_t length) {
  // The fixed part is 17 characters, so length must be at least that, or the unsigned subtraction
  // wraps. For 1000 it adds 983 letters, which pass because BYDAY values are not checked as
  // weekdays.
  std::string r = "FREQ=DAILY;BYDAY=";
  r.append(length - r.size(), 'A');
  return r;
}

void expect_rule(const RuleCase& c) {
  // Both ways out are compared: a rule wrongly accepted fails against nullopt, one wrongly refused
  // fails in the handler.
  try {
    const std::string stored = validate_rrule(c.rule, c.all_day);
    EXPECT_EQ(std::optional<std::string>(stored), c.stored) << c.rule;
  } catch (const CommandError& e) {
    EXPECT_EQ(c.stored, std::nullopt) << c.rule;
    // Every refusal quotes the rule exactly as given.
    EXPECT_EQ(display_form(e), "[VALIDATION_ERROR] Regra de repetição inválida: \"" + c.rule + "\".");
  }
}

TEST(RecurrenceRule, StoredForm) {
  // One upper-case RRULE: prefix is removed and the rest is put in upper case, with the parts left
  // in their given order. FREQ must be there exactly once. BYDAY=MO=TU shows that a further equals
  // sign belongs to the value.
  const RuleCase cases[] = {
      {"RRULE:FREQ=WEEKLY;BYDAY=MO,WE", kTimed, "FREQ=WEEKLY;BYDAY=MO,WE"},
      {"freq=daily;count=3", kTimed, "FREQ=DAILY;COUNT=3"},
      {"RRULE:freq=monthly;bymonthday=-1", kTimed, "FREQ=MONTHLY;BYMONTHDAY=-1"},
      {"BYDAY=TU;FREQ=YEARLY;BYMONTH=3;BYSETPOS=2;WKST=SU", kTimed, "BYDAY=TU;FREQ=YEARLY;BYMONTH=3;BYSETPOS=2;WKST=SU"},
      {"rrule:FREQ=DAILY", kTimed, std::nullopt},
      {"Rrule:FREQ=DAILY", kTimed, std::nullopt},
      {"RRULE:RRULE:FREQ=DAILY", kTimed, std::nullopt},
      {"FREQ=HOURLY", kTimed, std::nullopt},
      {"freq=hourly", kTimed, std::nullopt},
      {"COUNT=3;INTERVAL=2", kTimed, std::nullopt},
      {"FREQ=DAILY;FREQ=WEEKLY", kTimed, std::nullopt},
      {"FREQ=DAILY;EXDATE=20260101", kTimed, std::nullopt},
      {"FREQ=WEEKLY;BYDAY=XX", kTimed, "FREQ=WEEKLY;BYDAY=XX"},
      {"FREQ=WEEKLY;BYDAY=MO=TU", kTimed, "FREQ=WEEKLY;BYDAY=MO=TU"},
      {"FREQ=DAILY;BYDAY=", kTimed, std::nullopt},
      {"FREQ=DAILY;BYDAY", kTimed, std::nullopt},
  };
  for (const auto& c : cases) expect_rule(c);
}

TEST(RecurrenceRule, PartsAndCharacters) {
  // Empty parts, blanks and characters such as _ or Ö are refused. The limit of 1000 characters
  // counts after the prefix is cut, so a prefixed rule of 1006 passes and a bare one of 1001 does
  // not.
  const RuleCase cases[] = {
      {"FREQ=DAILY;", kTimed, std::nullopt},
      {";FREQ=DAILY", kTimed, std::nullopt},
      {"FREQ=DAILY;;COUNT=3", kTimed, std::nullopt},
      {"FREQ=DAILY; COUNT=3", kTimed, std::nullopt},
      {" FREQ=DAILY", kTimed, std::nullopt},
      {"FREQ=DAILY;BYDAY=MO_TU", kTimed, std::nullopt},
      {"FREQ=DAILY;BYDAY=MÖ", kTimed, std::nullopt},
      {"", kTimed, std::nullopt},
      {rule_of_length(1000), kTimed, rule_of_length(1000)},
      {"RRULE:" + rule_of_length(1000), kTimed, rule_of_length(1000)},
      {rule_of_length(1001), kTimed, std::nullopt},
      {"RRULE:" + rule_of_length(1001), kTimed, std::nullopt},
  };
  for (const auto& c : cases) expect_rule(c);
}

TEST(RecurrenceRule, Numbers) {
  // COUNT runs from 1 to 5000 and INTERVAL from 1 to 999. One plus sign and leading zeros are
  // allowed and kept in the stored text, so +2 stays +2. 9223372036854775808 is one more than a
  // signed 64-bit integer holds and must be refused, not wrapped. COUNT and UNTIL exclude each
  // other in either order.
  const RuleCase cases[] = {
      {"FREQ=DAILY;COUNT=1", kTimed, "FREQ=DAILY;COUNT=1"},
      {"FREQ=DAILY;COUNT=5000", kTimed, "FREQ=DAILY;COUNT=5000"},
      {"FREQ=DAILY;COUNT=0", kTimed, std::nullopt},
      {"FREQ=DAILY;COUNT=5001", kTimed, std::nullopt},
      {"FREQ=DAILY;INTERVAL=999", kTimed, "FREQ=DAILY;INTERVAL=999"},
      {"FREQ=DAILY;INTERVAL=1000", kTimed, std::nullopt},
      {"FREQ=DAILY;INTERVAL=0", kTimed, std::nullopt},
      {"FREQ=DAILY;INTERVAL=+2", kTimed, "FREQ=DAILY;INTERVAL=+2"},
      {"FREQ=DAILY;INTERVAL=-2", kTimed, std::nullopt},
      {"FREQ=DAILY;INTERVAL=02", kTimed, "FREQ=DAILY;INTERVAL=02"},
      {"FREQ=DAILY;INTERVAL=+", kTimed, std::nullopt},
      {"FREQ=DAILY;INTERVAL=2,3", kTimed, std::nullopt},
      {"FREQ=DAILY;INTERVAL=++2", kTimed, std::nullopt},
      {"FREQ=DAILY;COUNT=9223372036854775808", kTimed, std::nullopt},
      {"FREQ=DAILY;COUNT=-9223372036854775808", kTimed, std::nullopt},
      {"FREQ=DAILY;COUNT=00000000000000000000003", kTimed, "FREQ=DAILY;COUNT=00000000000000000000003"},
      {"FREQ=DAILY;COUNT=3;UNTIL=20260301", kAllDay, std::nullopt},
      {"FREQ=DAILY;UNTIL=20260301T000000Z;COUNT=3", kTimed, std::nullopt},
  };
  for (const auto& c : cases) expect_rule(c);
}

TEST(RecurrenceRule, UntilFollowsTheSeriesKind) {
  // All-day series take a bare date and timed ones a UTC time ending in Z; the other form is
  // refused. The day must exist: 20240229 passes in a leap year, 20260230 does not. Hour 24 and
  // second 60 are out of range.
  const RuleCase cases[] = {
      {"FREQ=DAILY;UNTIL=20260315", kAllDay, "FREQ=DAILY;UNTIL=20260315"},
      {"FREQ=DAILY;UNTIL=20240229", kAllDay, "FREQ=DAILY;UNTIL=20240229"},
      {"FREQ=DAILY;UNTIL=00010101", kAllDay, "FREQ=DAILY;UNTIL=00010101"},
      {"FREQ=DAILY;UNTIL=20260230", kAllDay, std::nullopt},
      {"FREQ=DAILY;UNTIL=2026031", kAllDay, std::nullopt},
      {"FREQ=DAILY;UNTIL=2026-03-15", kAllDay, std::nullopt},
      {"FREQ=DAILY;UNTIL=20260315T100000Z", kAllDay, std::nullopt},
      {"FREQ=DAILY;UNTIL=20260315T100000Z", kTimed, "FREQ=DAILY;UNTIL=20260315T100000Z"},
      {"freq=daily;until=20260315t100000z", kTimed, "FREQ=DAILY;UNTIL=20260315T100000Z"},
      {"FREQ=DAILY;UNTIL=20260315", kTimed, std::nullopt},
      {"FREQ=DAILY;UNTIL=20260315T100000", kTimed, std::nullopt},
      {"FREQ=DAILY;UNTIL=20260315T240000Z", kTimed, std::nullopt},
      {"FREQ=DAILY;UNTIL=20260315T235960Z", kTimed, std::nullopt},
      {"FREQ=DAILY;UNTIL=20260230T100000Z", kTimed, std::nullopt},
      {"FREQ=DAILY;UNTIL=20260315T1000000Z", kTimed, std::nullopt},
  };
  for (const auto& c : cases) expect_rule(c);
}

}  // namespace
}  // namespace norvo::calendar
