/*
 * Pins the JSON form of the calendar records: what the readers accept, the exact wording of their
 * refusals, and the exact text the writers produce. Reading goes two ways, through an already
 * parsed json value or straight from text; the text readers also catch repeated keys and add line
 * and column to their errors. Writing goes two ways as well: to_json_text keeps a fixed key order
 * for each record, while to_value followed by json::write gives sorted keys. The last test joins
 * both sides by reading back what was written.
 */
#include "calendar/event_records.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/json.h"

namespace norvo::calendar {
namespace {

// The reader's text when the read refuses its input.
std::string decode_error(const std::function<void()>& read) {
  try {
    // Only DecodeError is turned into text. An exception of another type leaves the helper and
    // fails the test that called it.
    read();
  } catch (const json::DecodeError& e) {
    return e.what();
  }
  // Stands in for a message, so a read that wrongly succeeds shows up as a text mismatch in the
  // caller's EXPECT_EQ.
  return "<no error>";
}

// A complete timed timing whose local and UTC times agree at three hours apart: 19:30 local is
// 22:30Z, and 23:00 local is 02:00Z on the next day. It has no startDate or endDate, which lets
// the tests check that absent keys become nullopt.
constexpr std::string_view kTimedTiming =
    R"({"isAllDay":false,"timezoneId":"America/Sao_Paulo","startLocal":"2026-03-06T19:30:00",)"
    R"("endLocal":"2026-03-06T23:00:00","startUtc":"2026-03-06T22:30:00Z","endUtc":"2026-03-07T02:00:00Z"})";

// Builds a valid event object around kTimedTiming. The extra text goes in just before the closing
// brace, so it must be empty or begin with a comma. The title keeps its outer spaces on purpose,
// to show that the reader does not trim.
std::string fields_text(std::string_view extra) {
  return R"({"title":" Mesa ","timing":)" + std::string(kTimedTiming) + std::string(extra) + "}";
}

TEST(EventRecords, FieldsReaderDefaultsAndKeepsTexts) {
  const auto f = read_event_fields(json::parse(fields_text("")));
  EXPECT_EQ(f.title, " Mesa ");
  // An absent description or location becomes an empty string, not an absent value; these two
  // fields are plain texts with a default.
  EXPECT_EQ(f.description, "");
  EXPECT_EQ(f.location, "");
  EXPECT_FALSE(f.timing.is_all_day);
  EXPECT_EQ(f.timing.start_utc, "2026-03-06T22:30:00Z");
  EXPECT_EQ(f.timing.start_date, std::nullopt);
  // Tests presence, not content: an optional holding an empty string would count as true here and
  // fail the check.
  EXPECT_FALSE(f.rrule || f.holiday_policy || f.availability || f.status || f.color);

  // Texts as given, nulls as absence, unknown keys skipped at both levels.
  const auto g = read_event_fields(json::parse(R"({"title":"a","description":" d ","location":"","rrule":null,
    "availability":"busy","status":null,"color":" #ABCDEF","holidayPolicy":"x","notes":"?",
    "timing":{"isAllDay":true,"timezoneId":"UTC","startDate":"2026-2-3","endDate":null,"notes":"?"}})"));
  // The reader checks types and required keys, not meaning. The lower-case "busy", the policy "x",
  // the colour with a leading space and the unpadded date "2026-2-3" all come through unchanged,
  // so any such validation has to happen after the read.
  EXPECT_EQ(g.description, " d ");
  EXPECT_EQ(g.availability, "busy");
  EXPECT_EQ(g.color, " #ABCDEF");
  EXPECT_EQ(g.holiday_policy, "x");
  EXPECT_FALSE(g.rrule || g.status);
  EXPECT_TRUE(g.timing.is_all_day);
  EXPECT_EQ(g.timing.start_date, "2026-2-3");
  EXPECT_EQ(g.timing.end_date, std::nullopt);
}

TEST(EventRecords, FieldsReaderRefusals) {
  // Each pair is an input and its full error text. An optional field such as rrule takes null, but
  // title, description and location refuse it, although the last two may be left out altogether.
  // The wording depends on the kind of value found: integers are quoted in backticks, strings in
  // double quotes, and an array is just called a sequence.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"timing":{"isAllDay":true,"timezoneId":"UTC"}})", "missing field `title`"},
      {R"({"title":"a"})", "missing field `timing`"},
      {R"({"title":null,"timing":{"isAllDay":true,"timezoneId":"UTC"}})", "invalid type: null, expected a string"},
      {fields_text(R"(,"description":null)"), "invalid type: null, expected a string"},
      {fields_text(R"(,"location":null)"), "invalid type: null, expected a string"},
      {R"({"title":"a","timing":null})", "invalid type: null, expected struct EventTimingDto"},
      {R"({"title":"a","timing":"2026-03-01"})", "invalid type: string \"2026-03-01\", expected struct EventTimingDto"},
      {R"({"title":"a","timing":{"timezoneId":"UTC"}})", "missing field `isAllDay`"},
      {R"({"title":"a","timing":{"isAllDay":true}})", "missing field `timezoneId`"},
      {R"({"title":"a","timing":{"isAllDay":null,"timezoneId":"UTC"}})", "invalid type: null, expected a boolean"},
      {R"({"title":"a","timing":{"isAllDay":"true","timezoneId":"UTC"}})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"title":"a","timing":{"isAllDay":true,"timezoneId":null}})", "invalid type: null, expected a string"},
      {R"({"title":"a","timing":{"isAllDay":true,"timezoneId":"UTC","startDate":20260301}})",
       "invalid type: integer `20260301`, expected a string"},
      {fields_text(R"(,"rrule":["FREQ=DAILY"])"), "invalid type: sequence, expected a string"},
      {fields_text(R"(,"color":1)"), "invalid type: integer `1`, expected a string"},
  };
  for (const auto& [input, error] : cases) {
    // The value reader's messages carry no position, because the text is already parsed when it
    // runs. The input is printed on failure, since the loop alone would not tell which row broke.
    EXPECT_EQ(decode_error([&] { read_event_fields(json::parse(input)); }), error) << input;
  }
}

TEST(EventRecords, OverridePayloadReader) {
  // The unknown key x holds an array, so skipping must cover a whole nested value. The timing has
  // a start but no end and is still accepted, as the reader does not check that the times form a
  // complete range.
  const auto p = read_set_event_override_payload(json::parse(R"({"originalStart":"2026-03-13T19:30:00",
    "overrideType":"MODIFIED","title":"Mais tarde","description":null,"x":[1],
    "timing":{"isAllDay":false,"timezoneId":"UTC","startLocal":"2026-03-13T20:00:00"}})"));
  EXPECT_EQ(p.original_start, "2026-03-13T19:30:00");
  EXPECT_EQ(p.override_type, "MODIFIED");
  EXPECT_EQ(p.source, std::nullopt);
  // Must stop the test when the timing is absent, because the next line dereferences it.
  ASSERT_TRUE(p.timing);
  EXPECT_EQ(p.timing->start_local, "2026-03-13T20:00:00");
  EXPECT_EQ(p.title, "Mais tarde");
  // A null description means absence here, while the same null is refused in the event fields.
  EXPECT_FALSE(p.description || p.location);

  // A null timing is the same as none at all (unlike in EventFieldsDto).
  const auto absent = read_set_event_override_payload(json::parse(R"({"originalStart":"k","overrideType":"CANCELLED"})"));
  const auto null = read_set_event_override_payload(
      json::parse(R"({"originalStart":"k","overrideType":"CANCELLED","timing":null,"source":null,"title":null})"));
  EXPECT_EQ(absent.timing, std::nullopt);
  // Compares whole records, so a null in timing, source or title must leave exactly the same state
  // as a missing key.
  EXPECT_EQ(null, absent);

  // The timing is optional, but once it is given as an object its own required keys apply: one
  // with isAllDay alone is refused for the missing timezoneId.
  const std::pair<std::string, std::string> refusals[] = {
      {R"({"overrideType":"CANCELLED"})", "missing field `originalStart`"},
      {R"({"originalStart":"k"})", "missing field `overrideType`"},
      {R"({"originalStart":null,"overrideType":"CANCELLED"})", "invalid type: null, expected a string"},
      {R"({"originalStart":"k","overrideType":"CANCELLED","timing":{"isAllDay":true}})", "missing field `timezoneId`"},
      {R"({"originalStart":"k","overrideType":"CANCELLED","source":false})",
       "invalid type: boolean `false`, expected a string"},
  };
  for (const auto& [input, error] : refusals) {
    EXPECT_EQ(decode_error([&] { read_set_event_override_payload(json::parse(input)); }), error) << input;
  }
}

TEST(EventRecords, TextReadersRefuseRepeatedKeys) {
  const auto read = read_event_fields_text(fields_text(R"(,"status":"TENTATIVE")"));
  EXPECT_EQ(read.status, "TENTATIVE");
  // With no repeated keys, the text reader and the value reader must yield equal records for the
  // same input.
  EXPECT_EQ(read, read_event_fields(json::parse(fields_text(R"(,"status":"TENTATIVE")"))));

  // The column is that of the closing quote of the second key: in this input the second "title"
  // spans columns 14 to 20. The timing is missing too, yet the repeated key is what gets reported.
  EXPECT_EQ(decode_error([] { read_event_fields_text(R"({"title":"a","title":"b"})"); }),
            "duplicate field `title` at line 1 column 20");
  // Also a key the record does not know, and one inside the timing.
  EXPECT_EQ(decode_error([] { read_event_fields_text(fields_text(",\"x\":1,\n\"x\":2")); }),
            "duplicate field `x` at line 2 column 3");
  // The second isAllDay spans columns 67 to 76, counted from the start of the whole text and not
  // of the timing object. The missing timezoneId does not hide the repeated key.
  EXPECT_EQ(decode_error([] {
              read_set_event_override_payload_text(
                  R"({"originalStart":"k","overrideType":"M","timing":{"isAllDay":true,"isAllDay":false}})");
            }),
            "duplicate field `isAllDay` at line 1 column 76");
  // A wrong type is reported at the last character of the value: null spans columns 31 to 34.
  EXPECT_EQ(decode_error([] { read_event_timing_text(R"({"isAllDay":true,"timezoneId":null})"); }),
            "invalid type: null, expected a string at line 1 column 34");
  // Text left over after the object must give the same error as the plain parser, so the expected
  // message is taken from json::parse instead of being spelled out.
  EXPECT_EQ(decode_error([] { read_event_timing_text(R"({"isAllDay":true,"timezoneId":"UTC"} x)"); }),
            decode_error([] { json::parse(R"({"isAllDay":true,"timezoneId":"UTC"} x)"); }));
}

TEST(EventRecords, ExpectedSyncRevisionIsAnInteger) {
  EXPECT_EQ(read_expected_sync_revision(json::parse("3")), 3);
  EXPECT_EQ(decode_error([] { read_expected_sync_revision(json::parse("3.5")); }),
            "invalid type: floating point `3.5`, expected i64");
  // A whole number written with a fraction is still refused: the reader goes by how the number is
  // written, not by its value, so 3.0 does not pass as 3.
  EXPECT_EQ(decode_error([] { read_expected_sync_revision(json::parse("3.0")); }),
            "invalid type: floating point `3.0`, expected i64");
  EXPECT_EQ(decode_error([] { read_expected_sync_revision(json::parse("\"3\"")); }),
            "invalid type: string \"3\", expected i64");
}

// ---- writers ----

EventDto golden_event() {
  EventDto e;
  e.id = "ev-1";
  e.calendar_id = "cal-1";
  e.creator_id = "user-1";
  // Quotes and accented letters together: the writers must escape the quotes but put the accented
  // letters out as they are.
  e.title = "Sessão \"Dragões\"";
  e.location = "Casa da Ana";
  e.timezone_id = "America/Sao_Paulo";
  e.start_local = "2026-03-06T19:30:00";
  e.end_local = "2026-03-06T23:00:00";
  e.start_utc = "2026-03-06T22:30:00Z";
  e.end_utc = "2026-03-07T02:00:00Z";
  e.rrule = "FREQ=WEEKLY;BYDAY=FR";
  e.availability = "BUSY";
  e.status = "CONFIRMED";
  e.color = "#a1b2c3";
  e.sync_revision = 4;
  e.created_at = "2026-03-01T12:00:00.000Z";
  e.updated_at = "2026-03-02T08:15:30.250Z";

  EventOverrideDto o;
  o.id = "ovr-1";
  o.event_id = "ev-1";
  o.original_start = "2026-03-13T19:30:00";
  o.override_type = "MODIFIED";
  o.source = "USER";
  o.start_local = "2026-03-13T20:00:00";
  o.end_local = "2026-03-13T23:30:00";
  o.start_utc = "2026-03-13T23:00:00Z";
  o.end_utc = "2026-03-14T02:30:00Z";
  o.description = "Começa mais tarde";
  o.sync_revision = 2;
  o.created_at = o.updated_at = "2026-03-02T08:15:30.250Z";
  e.overrides.push_back(o);

  // Filled by position: note id, note title, trashed flag, relation type. Swapping two of the
  // strings would still compile and only show in the golden texts.
  e.note_links.push_back({"note-1", "Preparação", false, "PREPARATION"});

  SessionRecordDto r;
  r.id = "rec-1";
  r.workspace_id = "ws-1";
  r.event_id = "ev-1";
  r.original_start = "2026-03-06T19:30:00";
  r.outcome = "HELD";
  r.session_date = "2026-03-06";
  // The first absence has no account, which must come out as "accountId":null and not as a missing
  // key.
  r.absences = {{std::nullopt, "Bia"}, {"user-2", "Caio"}};
  r.attendance = "ABSENCES";
  r.extras = {"DOUBLE"};
  r.recorded_by = "user-1";
  r.recorded_by_name = "Ana";
  r.sync_revision = 1;
  r.created_at = r.updated_at = "2026-03-07T01:00:00.000Z";
  e.session_records.push_back(r);
  return e;
}

// Compares the text byte for byte, so renaming, reordering or leaving out a key fails, even where
// a JSON reader would see no difference. Unset optionals are written as null.
TEST(EventRecords, GoldenEventAsText) {
  EXPECT_EQ(
      to_json_text(golden_event()),
      R"({"id":"ev-1","calendarId":"cal-1","creatorId":"user-1","title":"Sessão \"Dragões\"","description":"",)"
      R"("location":"Casa da Ana","isAllDay":false,"timezoneId":"America/Sao_Paulo",)"
      R"("startLocal":"2026-03-06T19:30:00","endLocal":"2026-03-06T23:00:00","startUtc":"2026-03-06T22:30:00Z",)"
      R"("endUtc":"2026-03-07T02:00:00Z","startDate":null,"endDate":null,"rrule":"FREQ=WEEKLY;BYDAY=FR",)"
      R"("holidayPolicy":null,"availability":"BUSY","status":"CONFIRMED","splitFromEventId":null,)"
      R"("color":"#a1b2c3","importId":null,"isTrashed":false,"trashedAt":null,"syncRevision":4,)"
      R"("createdAt":"2026-03-01T12:00:00.000Z","updatedAt":"2026-03-02T08:15:30.250Z",)"
      R"("overrides":[{"id":"ovr-1","eventId":"ev-1","originalStart":"2026-03-13T19:30:00",)"
      R"("overrideType":"MODIFIED","source":"USER","startLocal":"2026-03-13T20:00:00",)"
      R"("endLocal":"2026-03-13T23:30:00","startUtc":"2026-03-13T23:00:00Z","endUtc":"2026-03-14T02:30:00Z",)"
      R"("startDate":null,"endDate":null,"title":null,"description":"Começa mais tarde","location":null,)"
      R"("syncRevision":2,"createdAt":"2026-03-02T08:15:30.250Z","updatedAt":"2026-03-02T08:15:30.250Z"}],)"
      R"("noteLinks":[{"noteId":"note-1","noteTitle":"Preparação","noteIsTrashed":false,)"
      R"("relationType":"PREPARATION"}],)"
      R"("sessionRecords":[{"id":"rec-1","workspaceId":"ws-1","eventId":"ev-1",)"
      R"("originalStart":"2026-03-06T19:30:00","outcome":"HELD","sessionDate":"2026-03-06",)"
      R"("absences":[{"accountId":null,"name":"Bia"},{"accountId":"user-2","name":"Caio"}],)"
      R"("attendance":"ABSENCES","notes":"","makeupOf":"","extras":["DOUBLE"],"recordedBy":"user-1",)"
      R"("recordedByName":"Ana","syncRevision":1,"createdAt":"2026-03-07T01:00:00.000Z",)"
      R"("updatedAt":"2026-03-07T01:00:00.000Z"}]})");
}

// Same content as the text form, but keys are sorted at every level, for example createdAt before
// creatorId and noteId before noteIsTrashed. Lists are not sorted: the absences stay in the order
// in which they were added.
TEST(EventRecords, GoldenEventAsValue) {
  EXPECT_EQ(
      json::write(to_value(golden_event())),
      R"({"availability":"BUSY","calendarId":"cal-1","color":"#a1b2c3","createdAt":"2026-03-01T12:00:00.000Z",)"
      R"("creatorId":"user-1","description":"","endDate":null,"endLocal":"2026-03-06T23:00:00",)"
      R"("endUtc":"2026-03-07T02:00:00Z","holidayPolicy":null,"id":"ev-1","importId":null,"isAllDay":false,)"
      R"("isTrashed":false,"location":"Casa da Ana",)"
      R"("noteLinks":[{"noteId":"note-1","noteIsTrashed":false,"noteTitle":"Preparação",)"
      R"("relationType":"PREPARATION"}],)"
      R"("overrides":[{"createdAt":"2026-03-02T08:15:30.250Z","description":"Começa mais tarde",)"
      R"("endDate":null,"endLocal":"2026-03-13T23:30:00","endUtc":"2026-03-14T02:30:00Z","eventId":"ev-1",)"
      R"("id":"ovr-1","location":null,"originalStart":"2026-03-13T19:30:00","overrideType":"MODIFIED",)"
      R"("source":"USER","startDate":null,"startLocal":"2026-03-13T20:00:00","startUtc":"2026-03-13T23:00:00Z",)"
      R"("syncRevision":2,"title":null,"updatedAt":"2026-03-02T08:15:30.250Z"}],)"
      R"("rrule":"FREQ=WEEKLY;BYDAY=FR",)"
      R"("sessionRecords":[{"absences":[{"accountId":null,"name":"Bia"},{"accountId":"user-2","name":"Caio"}],)"
      R"("attendance":"ABSENCES","createdAt":"2026-03-07T01:00:00.000Z","eventId":"ev-1","extras":["DOUBLE"],)"
      R"("id":"rec-1","makeupOf":"","notes":"","originalStart":"2026-03-06T19:30:00","outcome":"HELD",)"
      R"("recordedBy":"user-1","recordedByName":"Ana","sessionDate":"2026-03-06","syncRevision":1,)"
      R"("updatedAt":"2026-03-07T01:00:00.000Z","workspaceId":"ws-1"}],)"
      R"("splitFromEventId":null,"startDate":null,"startLocal":"2026-03-06T19:30:00",)"
      R"("startUtc":"2026-03-06T22:30:00Z","status":"CONFIRMED","syncRevision":4,)"
      R"("timezoneId":"America/Sao_Paulo","title":"Sessão \"Dragões\"","trashedAt":null,)"
      R"("updatedAt":"2026-03-02T08:15:30.250Z"})");
}

TEST(EventRecords, GoldenSmallRecords) {
  // Filled by position in the same order as the keys below: the nullopt is the colour and the 3 is
  // the sync revision.
  CalendarDto c{"cal-1", "ws-1", "WORKSPACE", "Mesa de sexta", std::nullopt, "America/Sao_Paulo", "IGNORE", 3,
                "2026-03-01T12:00:00.000Z", "2026-03-01T12:00:00.000Z"};
  EXPECT_EQ(to_json_text(c),
            R"({"id":"cal-1","workspaceId":"ws-1","scope":"WORKSPACE","name":"Mesa de sexta","color":null,)"
            R"("timezoneId":"America/Sao_Paulo","defaultHolidayPolicy":"IGNORE","syncRevision":3,)"
            R"("createdAt":"2026-03-01T12:00:00.000Z","updatedAt":"2026-03-01T12:00:00.000Z"})");

  EventFieldsDto f;
  f.title = "Feriado";
  f.timing.is_all_day = true;
  f.timing.timezone_id = "UTC";
  f.timing.start_date = f.timing.end_date = "2026-04-21";
  EXPECT_EQ(to_json_text(f),
            R"({"title":"Feriado","description":"","location":"",)"
            R"("timing":{"isAllDay":true,"timezoneId":"UTC","startLocal":null,"endLocal":null,"startUtc":null,)"
            R"("endUtc":null,"startDate":"2026-04-21","endDate":"2026-04-21"},)"
            R"("rrule":null,"holidayPolicy":null,"availability":null,"status":null,"color":null})");
  EXPECT_EQ(json::write(to_value(f)),
            R"({"availability":null,"color":null,"description":"","holidayPolicy":null,"location":"",)"
            R"("rrule":null,"status":null,"timing":{"endDate":"2026-04-21","endLocal":null,"endUtc":null,)"
            R"("isAllDay":true,"startDate":"2026-04-21","startLocal":null,"startUtc":null,"timezoneId":"UTC"},)"
            R"("title":"Feriado"})");

  // Sets only the two required fields, so the rest must be written as null, including the whole
  // timing, which becomes null instead of an object full of nulls.
  SetEventOverridePayloadDto p;
  p.original_start = "2026-04-21";
  p.override_type = "CANCELLED";
  EXPECT_EQ(to_json_text(p),
            R"({"originalStart":"2026-04-21","overrideType":"CANCELLED","source":null,"timing":null,)"
            R"("title":null,"description":null,"location":null})");
  EXPECT_EQ(json::write(to_value(p)),
            R"({"description":null,"location":null,"originalStart":"2026-04-21","overrideType":"CANCELLED",)"
            R"("source":null,"timing":null,"title":null})");
}

TEST(EventRecords, InputRecordsReadBackWhatTheyWrite) {
  EventFieldsDto f = read_event_fields(json::parse(fields_text(
      R"(,"description":"d","location":"l","rrule":"FREQ=DAILY","holidayPolicy":"ASK","availability":"FREE",)"
      R"("status":"TENTATIVE","color":"#000000")")));
  // The value form has sorted keys and the text form has the record's own order, so passing both
  // ways shows that the readers do not depend on key order.
  EXPECT_EQ(read_event_fields(to_value(f)), f);
  EXPECT_EQ(read_event_fields_text(to_json_text(f)), f);

  SetEventOverridePayloadDto p{"2026-03-13T19:30:00", "MODIFIED", "HOLIDAY_POLICY", f.timing, "t", "d", "l"};
  EXPECT_EQ(read_set_event_override_payload(to_value(p)), p);
  EXPECT_EQ(read_set_event_override_payload_text(to_json_text(p)), p);
  // The writer puts out null for each unset field, so this trip works only because the payload
  // reader takes those nulls as absence.
  SetEventOverridePayloadDto bare;
  bare.original_start = "2026-03-13";
  bare.override_type = "CANCELLED";
  EXPECT_EQ(read_set_event_override_payload_text(to_json_text(bare)), bare);
}

}  // namespace
}  // namespace norvo::calendar
