/*
 * Reads the stored JSON list of absences into DTOs and writes it and whole session records back,
 * fixing the exact text on both sides. Text that is valid JSON of the wrong shape gives a
 * DecodeError with a position, while broken JSON gives a ParseError.
 */
#include "calendar/session_record_dto.h"

#include <gtest/gtest.h>

#include <string>

namespace norvo::calendar {
namespace {

// Turns the error into text for comparison. The placeholder makes an unexpected success show up as
// a mismatch.
std::string decode_error(std::string_view text) {
  try {
    parse_absences(text);
  } catch (const json::DecodeError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(EventRecordsSessions, AbsencesReadAndWriteTheStoredList) {
  // A missing accountId and a null one both read as none, an unknown key such as seat is ignored,
  // key order is free, and spaces are kept untrimmed.
  const auto list = parse_absences(
      R"([{"name":"Ana"},{"name":"Bia","accountId":null,"seat":2},{"accountId":" u-1 ","name":" Caio "}])");
  const std::vector<AbsenceDto> expected{{std::nullopt, "Ana"}, {std::nullopt, "Bia"}, {" u-1 ", " Caio "}};
  EXPECT_EQ(list, expected);
  // The stored form: compact, accountId first, null for none.
  EXPECT_EQ(json::write(to_ordered(list)),
            R"([{"accountId":null,"name":"Ana"},{"accountId":null,"name":"Bia"},{"accountId":" u-1 ","name":" Caio "}])");
  // Both builders must give the same text, so callers may use either.
  EXPECT_EQ(json::write(to_value(list)), json::write(to_ordered(list)));
  EXPECT_EQ(parse_absences(json::write(to_ordered(list))), list);
  EXPECT_TRUE(parse_absences("[]").empty());
}

TEST(EventRecordsSessions, AbsencesThatDoNotRead) {
  // Columns point at the last character read: the missing name is noticed at the closing brace in
  // column 20, and the null ends in column 13.
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({"name":"Ana"})", "invalid type: map, expected a sequence at line 1 column 0"},
      {R"([{"accountId":"u-1"}])", "missing field `name` at line 1 column 20"},
      {R"([{"name":null}])", "invalid type: null, expected a string at line 1 column 13"},
      {R"([{"name":"Ana","accountId":7}])", "invalid type: integer `7`, expected a string at line 1 column 28"},
      {R"(["Ana"])", "invalid type: string \"Ana\", expected struct AbsenceDto at line 1 column 6"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(decode_error(text), error) << text;
  // An unclosed list and an empty text are not JSON; an empty list has to be stored as "[]".
  EXPECT_THROW(parse_absences(R"([{"name":"Ana"})"), json::ParseError);
  EXPECT_THROW(parse_absences(""), json::ParseError);
}

// Only some fields are set, so the rest show their defaults: recordedBy is null while
// recordedByName is empty text, and syncRevision starts at 1. Keys keep a fixed, non-alphabetical
// order.
TEST(EventRecordsSessions, RecordWritesEveryKey) {
  SessionRecordDto r;
  r.id = "rec-1";
  r.workspace_id = "ws-1";
  r.event_id = "ev-1";
  r.original_start = "2026-03-06";
  r.outcome = "NOT_HELD";
  r.session_date = "2026-03-06";
  r.created_at = r.updated_at = "2026-03-07T01:00:00.000Z";
  EXPECT_EQ(json::write(to_ordered(r)),
            R"({"id":"rec-1","workspaceId":"ws-1","eventId":"ev-1","originalStart":"2026-03-06",)"
            R"("outcome":"NOT_HELD","sessionDate":"2026-03-06","absences":[],"attendance":"","notes":"",)"
            R"("makeupOf":"","extras":[],"recordedBy":null,"recordedByName":"","syncRevision":1,)"
            R"("createdAt":"2026-03-07T01:00:00.000Z","updatedAt":"2026-03-07T01:00:00.000Z"})");
}

}  // namespace
}  // namespace norvo::calendar
