// The shared calendar feed: the exact bytes a feed is written as, and what
// the reader takes and refuses.
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "sharing/calendar_share_feed.h"

namespace norvo::sharing {
namespace {

// A feed built in memory is written and compared byte for byte with a fixed text, then small
// hand-made texts show what the reader accepts. The sample holds a weekly event with one cancelled
// and one moved date, plus a session record for its first date. Its values and the fixed text
// below describe the same feed, so a change to one needs the same change in the other.
CalendarFeedDto sample_feed() {
  CalendarFeedDto feed;
  feed.name = "Mesa de Quinta";
  feed.owner_name = "Ana";
  imports::ImportItemDto item;
  item.external_uid = "e1";
  item.fields.title = "Campanha";
  item.fields.location = "Casa \"da\" Ana";
  // The values go in by position: all-day flag, zone, local start and end, UTC start and end, then
  // the two dates. The zone is three hours behind UTC, so 20:00 becomes 23:00Z and 23:00 becomes
  // 02:00Z of the next day. A timed event leaves both dates unset.
  item.fields.timing = {false, "America/Sao_Paulo", "2026-03-05T20:00:00", "2026-03-05T23:00:00",
                        "2026-03-05T23:00:00Z", "2026-03-06T02:00:00Z", std::nullopt, std::nullopt};
  item.fields.rrule = "FREQ=WEEKLY";
  item.fields.availability = "BUSY";
  item.fields.status = "CONFIRMED";
  calendar::SetEventOverridePayloadDto cancelled;
  cancelled.original_start = "2026-03-12T20:00:00";
  cancelled.override_type = "CANCELLED";
  cancelled.source = "USER";
  calendar::SetEventOverridePayloadDto moved;
  moved.original_start = "2026-03-19T20:00:00";
  moved.override_type = "MODIFIED";
  moved.source = "USER";
  // The original start stays on the 19th and names the occurrence, while the timing gives its new
  // place on the 20th.
  moved.timing = calendar::EventTimingDto{false, "America/Sao_Paulo", "2026-03-20T20:00:00", "2026-03-20T23:00:00",
                                          "2026-03-20T23:00:00Z", "2026-03-21T02:00:00Z", std::nullopt, std::nullopt};
  item.overrides = {cancelled, moved};
  feed.items.push_back(item);
  SharedRecordDto r;
  r.event_uid = "e1";
  r.original_start = "2026-03-05T20:00:00";
  r.outcome = "HELD";
  r.session_date = "2026-03-05";
  r.absences = {{std::nullopt, "Caio"}};
  r.attendance = "ABSENCES";
  r.extras = {"EXTRA"};
  r.recorded_by_name = "Ana";
  feed.records.push_back(r);
  return feed;
}

// Unset optionals are written as null and unset texts as "", so no key is left out. The sample
// never sets the version; the 1 is the default of the type. The quotes in the location check the
// escaping.
constexpr std::string_view kSampleText =
    R"({"version":1,"name":"Mesa de Quinta","ownerName":"Ana","items":[{"externalUid":"e1","fields":{)"
    R"("title":"Campanha","description":"","location":"Casa \"da\" Ana","timing":{"isAllDay":false,)"
    R"("timezoneId":"America/Sao_Paulo","startLocal":"2026-03-05T20:00:00","endLocal":"2026-03-05T23:00:00",)"
    R"("startUtc":"2026-03-05T23:00:00Z","endUtc":"2026-03-06T02:00:00Z","startDate":null,"endDate":null},)"
    R"("rrule":"FREQ=WEEKLY","holidayPolicy":null,"availability":"BUSY","status":"CONFIRMED","color":null},)"
    R"("overrides":[{"originalStart":"2026-03-12T20:00:00","overrideType":"CANCELLED","source":"USER",)"
    R"("timing":null,"title":null,"description":null,"location":null},{"originalStart":"2026-03-19T20:00:00",)"
    R"("overrideType":"MODIFIED","source":"USER","timing":{"isAllDay":false,"timezoneId":"America/Sao_Paulo",)"
    R"("startLocal":"2026-03-20T20:00:00","endLocal":"2026-03-20T23:00:00","startUtc":"2026-03-20T23:00:00Z",)"
    R"("endUtc":"2026-03-21T02:00:00Z","startDate":null,"endDate":null},"title":null,"description":null,)"
    R"("location":null}]}],"records":[{"eventUid":"e1","originalStart":"2026-03-05T20:00:00","outcome":"HELD",)"
    R"("sessionDate":"2026-03-05","absences":[{"accountId":null,"name":"Caio"}],"attendance":"ABSENCES",)"
    R"("notes":"","makeupOf":"","extras":["EXTRA"],"recordedByName":"Ana"}]})";

TEST(CalendarFeed, WritesEveryKeyInRecordOrderAndReadsBackTheSameFeed) {
  const CalendarFeedDto feed = sample_feed();
  EXPECT_EQ(write_calendar_feed(feed), kSampleText);
  const CalendarFeedDto back = read_calendar_feed(kSampleText);
  // Writing the feed that was read covers the fields not compared one by one below.
  EXPECT_EQ(write_calendar_feed(back), kSampleText);
  EXPECT_EQ(back.records, feed.records);
  ASSERT_EQ(back.items.size(), 1u);
  // The cancelled date has a null timing, which must come back as no value and not as a timing
  // with empty fields.
  EXPECT_FALSE(back.items[0].overrides[0].timing.has_value());
}

// A minimal feed around one item and one record, each given as text.
std::string feed_text(std::string_view head, std::string_view item, std::string_view records) {
  // The head comes without braces, and the records part brings its own leading comma. An empty
  // records part therefore gives a feed with no "records" key at all, not an empty list.
  return "{" + std::string(head) + R"(,"name":"N","ownerName":"","items":[)" + std::string(item) + "]" +
         std::string(records) + "}";
}
// An all-day item with only its dates: the description, the rule, the overrides and the other
// optional keys are absent, so its reading depends on the defaults.
constexpr std::string_view kItem =
    R"({"externalUid":"u","fields":{"title":"T","timing":{"isAllDay":true,"timezoneId":"UTC",)"
    R"("startDate":"2026-01-01","endDate":"2026-01-01"}}})";

TEST(CalendarFeed, ReaderTakesAbsentOptionalsAndRefusesWrongTypes) {
  struct Case {
    std::string text;
    bool reads;
    std::string what;
  };
  const std::string v1 = R"("version":1)";
  // Left open on purpose: each case that uses it adds its own keys and then closes the record and
  // the list.
  const std::string rec = R"(,"records":[{"eventUid":"u","originalStart":"2026-01-01","outcome":"HELD","sessionDate":"2026-01-01")";
  // Absent and null are different. Notes, makeupOf and recordedByName may be missing but not null,
  // while attendance takes null. The version must fit 32 unsigned bits: 4294967296 is one above
  // the largest, 4294967295. A newer version passes here because it is open_shared_feed that turns
  // it away. A record given as an array is read by position: event, original start, outcome,
  // session date.
  const Case cases[] = {
      {feed_text(v1, kItem, ""), true, "no records"},
      {feed_text(R"("version":2)", kItem, ""), true, "a newer version still reads"},
      {feed_text(R"("version":0)", kItem, ""), true, "version 0 reads"},
      {feed_text(R"("version":-1)", kItem, ""), false, "negative version"},
      {feed_text(R"("version":4294967296)", kItem, ""), false, "version above 32 bits"},
      {feed_text(R"("version":"1")", kItem, ""), false, "version as text"},
      {feed_text(v1, kItem, rec + R"(,"notes":null}])"), false, "null notes"},
      {feed_text(v1, kItem, rec + R"(,"makeupOf":null}])"), false, "null makeupOf"},
      {feed_text(v1, kItem, rec + R"(,"recordedByName":null}])"), false, "null recordedByName"},
      {feed_text(v1, kItem, rec + R"(,"attendance":null,"later":{"x":[1]}}])"), true, "null attendance, unknown key"},
      {feed_text(v1, kItem, rec + R"(,"notes":"a","notes":"b"}])"), false, "a key twice"},
      {feed_text(v1, kItem, R"(,"records":[["u","2026-01-01","HELD","2026-01-01"]])"), true, "record as an array"},
      {feed_text(v1, kItem, R"(,"records":[{"eventUid":"u"}])"), false, "required key missing"},
      {feed_text(v1, R"({"externalUid":"u","fields":{"title":"T","timing":{"isAllDay":true}}})", ""), false,
       "timing without its zone"},
      {feed_text(v1, R"({"externalUid":"u","fields":{"title":"T","description":null,"timing":{"isAllDay":true,"timezoneId":"UTC"}}})", ""),
       false, "null description"},
      {feed_text(v1, kItem, "") + " ", true, "white space after"},
      {feed_text(v1, kItem, "") + "{}", false, "text after"},
      {R"({"version":1,"name":"N","ownerName":""})", false, "no items"},
  };
  for (const auto& c : cases) {
    bool read = true;
    try {
      read_calendar_feed(c.text);
    } catch (const json::DecodeError&) {
      // Only a DecodeError counts as a refusal; another exception leaves the loop and fails the
      // test.
      read = false;
    }
    EXPECT_EQ(read, c.reads) << c.what;
  }
}

TEST(CalendarFeed, AbsentKeysReadAsTheirDefaults) {
  const std::string rec = R"(,"records":[{"eventUid":"u","originalStart":"2026-01-01","outcome":"HELD","sessionDate":"2026-01-01","attendance":null}])";
  // The version is kept as it was given, so a caller can still tell a newer feed from a known one.
  const CalendarFeedDto feed = read_calendar_feed(feed_text(R"("version":2)", kItem, rec));
  EXPECT_EQ(feed.version, 2u);
  ASSERT_EQ(feed.items.size(), 1u);
  EXPECT_TRUE(feed.items[0].overrides.empty());
  // A missing description reads as empty text, while a missing rule reads as no value; the reader
  // keeps the two kinds of default apart.
  EXPECT_EQ(feed.items[0].fields.description, "");
  EXPECT_FALSE(feed.items[0].fields.rrule.has_value());
  ASSERT_EQ(feed.records.size(), 1u);
  const SharedRecordDto& r = feed.records[0];
  // Null attendance stays unset here and is not turned into a word. check_shared_record settles it
  // later from the outcome and the absences.
  EXPECT_FALSE(r.attendance.has_value());
  EXPECT_TRUE(r.absences.empty() && r.extras.empty() && r.notes.empty() && r.makeup_of.empty() &&
              r.recorded_by_name.empty());
}

}  // namespace
}  // namespace norvo::sharing
