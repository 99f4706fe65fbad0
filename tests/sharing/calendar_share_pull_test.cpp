// Applying a received shared calendar: the record rules as a table, and a
// feed applied to a received-share subscription (events, records, the
// revision) with its failure road.
#include <gtest/gtest.h>

#include <string>

#include "imports/import_store_fixture.h"
#include "sharing/calendar_share_commands.h"
#include "sharing/calendar_share_pull.h"
#include "sharing/calendar_share_rows.h"

namespace norvo::sharing {
namespace {

using calendar::AbsenceDto;

// Received records are tested in two stages: check_shared_record alone, as a table of repairs and
// rejections, and then apply_shared_feed writing to a database. The helper gives a valid record of
// a timed event, which each table case spoils in one way and the feed tests reuse. In the database
// tests, the outbox and its last sequence show which changes were written, and in what order. The
// subscription's stored revision shows whether a feed was taken.
SharedRecordDto record(std::string original_start = "2026-03-05T20:00:00") {
  SharedRecordDto r;
  r.event_uid = "e1";
  r.original_start = std::move(original_start);
  r.outcome = "HELD";
  r.session_date = "2026-03-05";
  return r;
}

// Each case changes a valid record and, where it should survive, also changes an expected result
// that starts as HELD on 2026-03-05. The expected attendance starts unset, so the cases have to
// name the value the check fills in.
TEST(SharedRecordRules, RepairWhatTheyCanAndLeaveOutTheRest) {
  struct Case {
    const char* what;
    std::function<void(SharedRecordDto&)> change;
    bool all_day;
    std::optional<std::function<void(CheckedSharedRecord&)>> expect;  // none: left out
  };
  // An absence without an account and one with, shared by the cases whose lambdas capture it by
  // reference.
  const std::vector<AbsenceDto> two = {{std::nullopt, "Caio"}, {std::string("acc"), "Duda"}};
  // Some faults drop the whole record: an unknown outcome, a bad date, 101 absences, a name of 121
  // letters. Others are repaired. Notes are trimmed before they are cut: a space and 2001 letters
  // give 2000 letters, where cutting first would leave 1999. Extras come out once each in a fixed
  // order, so DOUBLE, X, MAKEUP, DOUBLE becomes MAKEUP, DOUBLE. An attendance of NONE wins over
  // listed absences, but a null one becomes ABSENCES when there are some. Names are compared
  // without regard to case, and the first spelling stays.
  const Case cases[] = {
      {"plain", [](auto&) {}, false, [](CheckedSharedRecord& r) { r.attendance = "NONE"; }},
      {"a kind as outcome", [](auto& r) { r.outcome = "EXTRA"; }, false,
       [](auto& r) { r.extras = {"EXTRA"}; r.attendance = "NONE"; }},
      {"unknown outcome", [](auto& r) { r.outcome = "TALVEZ"; }, false, std::nullopt},
      {"kinds kept once, in order", [](auto& r) { r.extras = {"DOUBLE", "X", "MAKEUP", "DOUBLE"}; }, false,
       [](auto& r) { r.extras = {"MAKEUP", "DOUBLE"}; r.attendance = "NONE"; }},
      {"session date not a day", [](auto& r) { r.session_date = "2026-13-01"; }, false, std::nullopt},
      {"a day for a timed event", [](auto& r) { r.original_start = "2026-03-05"; }, false, std::nullopt},
      {"a time for an all-day event", [](auto&) {}, true, std::nullopt},
      {"a day for an all-day event", [](auto& r) { r.original_start = "2026-03-05"; }, true,
       [](auto& r) { r.attendance = "NONE"; }},
      {"too many absences", [](auto& r) { r.absences.assign(101, {std::nullopt, "x"}); }, false, std::nullopt},
      {"an absent name too long", [](auto& r) { r.absences = {{std::nullopt, std::string(121, 'a')}}; }, false,
       std::nullopt},
      {"null attendance with absences", [&](auto& r) { r.absences = two; }, false,
       [&](auto& r) { r.attendance = "ABSENCES"; r.absences = two; }},
      {"none with absences", [&](auto& r) { r.absences = two; r.attendance = "NONE"; }, false,
       [](auto& r) { r.attendance = "NONE"; }},
      {"repeats and blanks dropped",
       [](auto& r) { r.absences = {{std::nullopt, " Caio "}, {std::nullopt, "caio"}, {std::nullopt, "  "}}; }, false,
       [](auto& r) { r.attendance = "ABSENCES"; r.absences = {{std::nullopt, "Caio"}}; }},
      {"empty attendance when held", [](auto& r) { r.attendance = ""; }, false, [](auto& r) { r.attendance = "NONE"; }},
      {"empty attendance when not held", [](auto& r) { r.attendance = ""; r.outcome = "NOT_HELD"; }, false,
       [](auto& r) { r.outcome = "NOT_HELD"; r.attendance = ""; }},
      {"absences claimed without any", [](auto& r) { r.attendance = "ABSENCES"; }, false,
       [](auto& r) { r.attendance = "NONE"; }},
      {"notes trimmed and cut", [](auto& r) { r.notes = " " + std::string(2001, 'n'); }, false,
       [](auto& r) { r.notes = std::string(2000, 'n'); r.attendance = "NONE"; }},
      {"make-up day with the kind", [](auto& r) { r.extras = {"MAKEUP"}; r.makeup_of = " 2026-02-26 "; }, false,
       [](auto& r) { r.extras = {"MAKEUP"}; r.makeup_of = "2026-02-26"; r.attendance = "NONE"; }},
      {"make-up day without the kind", [](auto& r) { r.makeup_of = "2026-02-26"; }, false,
       [](auto& r) { r.attendance = "NONE"; }},
      {"recorder name cut", [](auto& r) { r.recorded_by_name = std::string(300, 'r'); }, false,
       [](auto& r) { r.recorded_by_name = std::string(255, 'r'); r.attendance = "NONE"; }},
  };
  for (const auto& c : cases) {
    SharedRecordDto given = record();
    c.change(given);
    const auto got = check_shared_record(given, c.all_day);
    // A case without an expectation asks for no result at all, so there is nothing further to
    // compare.
    if (!c.expect) {
      EXPECT_FALSE(got.has_value()) << c.what;
      continue;
    }
    CheckedSharedRecord want;
    want.outcome = "HELD";
    want.session_date = "2026-03-05";
    (*c.expect)(want);
    // This has to stop the test, because the next line reads the value.
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(*got, want) << c.what;
  }
}

// A subscription with a share id and an owner is what makes the calendar a received one. The feed
// has two events, the weekly e1 with one cancelled date and e2; both records belong to e1.
class SharedFeedApply : public test::ImportStore {
 protected:
  void SetUp() override {
    ImportStore::SetUp();
    db::Statement(conn,
                  "INSERT INTO calendar_subscriptions (id, user_id, workspace_id, calendar_id, name, created_at, "
                  "share_id, share_owner) VALUES (?1, ?2, ?3, ?4, 'Calendário de Ana', 'x', ?5, 'Ana')")
        .bind(1, sub).bind(2, ids.user_id).bind(3, space).bind(4, calendar_id).bind(5, share).run();
    // The spaces are deliberate: the name is stored trimmed, while the owner's name is stored with
    // its spaces, as the first test shows.
    feed.name = "  Mesa de Quinta ";
    feed.owner_name = " Ana ";
    feed.items = {item("e1", weekly(), {cancelled("2026-03-12T20:00:00")}), item("e2")};
    SharedRecordDto moved = record("2026-03-19T20:00:00");
    moved.outcome = "NOT_HELD";
    feed.records = {record(), moved};
  }
  std::int64_t records() { return count("SELECT COUNT(*) FROM session_records"); }
  std::int64_t revision() { return count("SELECT share_revision FROM calendar_subscriptions"); }

  std::string sub = "0b9e7c5e-3f0a-4f8e-9d0c-2a1b3c4d5e6f";
  std::string share = "7d1f0c2e-5a4b-4c3d-8e2f-1a0b9c8d7e6f";
  CalendarFeedDto feed;
};

TEST_F(SharedFeedApply, AppliesEventsRecordsNameAndRevisionAndASecondApplyWritesNothing) {
  apply_shared_feed(conn, sub, feed, 4, clock);
  EXPECT_EQ(text("SELECT name || '|' || share_owner FROM calendar_subscriptions"), "Mesa de Quinta| Ana ");
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE is_trashed = 0"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM event_overrides"), 1);
  // The feed leaves attendance unset in both records, and both are stored as NONE, the one that
  // was not held included.
  EXPECT_EQ(text("SELECT group_concat(outcome || ':' || attendance, ',') FROM (SELECT * FROM session_records "
                 "ORDER BY original_start)"),
            "HELD:NONE,NOT_HELD:NONE");
  EXPECT_EQ(revision(), 4);
  // The last two changes are the records, so the events were written before them; a record needs
  // its event to exist.
  EXPECT_EQ(outbox(last_sequence() - 2), (std::vector<std::string>{"SESSION_RECORD CREATE", "SESSION_RECORD CREATE"}));

  const std::int64_t before = last_sequence();
  // The same feed writes no change to the outbox, yet the revision is still stored as given, even
  // when it goes down from 4 to 0.
  apply_shared_feed(conn, sub, feed, 0, clock);
  EXPECT_EQ(last_sequence(), before);
  EXPECT_EQ(revision(), 0);
}

TEST_F(SharedFeedApply, TheFeedIsAuthoritativeForTheRecordsOfItsEvents) {
  apply_shared_feed(conn, sub, feed, 1, clock);
  const std::int64_t before = last_sequence();
  // The first record now fails a rule, the second changes, a third has no event.
  feed.records[0].session_date = "ontem";
  feed.records[1].notes = "Chuva";
  SharedRecordDto stray = record();
  // No item of the feed has this uid, so the record is passed over without an error.
  stray.event_uid = "nenhum";
  feed.records.push_back(stray);
  apply_shared_feed(conn, sub, feed, 2, clock);
  // One row is left. Its revision is 2, from its creation and this update.
  EXPECT_EQ(text("SELECT original_start || ':' || notes || ':' || sync_revision FROM session_records"),
            "2026-03-19T20:00:00:Chuva:2");
  // A record that fails a rule counts as missing from the feed, so the row stored for it earlier
  // is deleted. The update is logged before the deletion.
  EXPECT_EQ(outbox(before), (std::vector<std::string>{"SESSION_RECORD UPDATE", "SESSION_RECORD DELETE"}));

  // An empty list is also an answer: it removes the records still stored instead of leaving them
  // alone.
  feed.records.clear();
  apply_shared_feed(conn, sub, feed, 3, clock);
  EXPECT_EQ(records(), 0);
}

// Event and original start together identify a record. The second one finds the row the first has
// just made and updates it, hence one row at revision 2 and not a clash.
TEST_F(SharedFeedApply, TwoRecordsOfOneOccurrenceWriteTheSecondOverTheFirst) {
  SharedRecordDto again = record();
  again.notes = "de novo";
  feed.records = {record(), again};
  apply_shared_feed(conn, sub, feed, 1, clock);
  EXPECT_EQ(text("SELECT notes || ':' || sync_revision FROM session_records"), "de novo:2");
}

TEST_F(SharedFeedApply, AFailingRecordUndoesEveryRecordOfTheFeedAndKeepsTheRevision) {
  apply_shared_feed(conn, sub, feed, 1, clock);
  // The second occurrence's record can take no further revision.
  sql("UPDATE session_records SET sync_revision = 9007199254740991 WHERE original_start = '2026-03-19T20:00:00'");
  const std::int64_t before = last_sequence();
  feed.records[0].notes = "mudou";
  feed.records[1].notes = "mudou também";
  // The first record is valid and its new note would be stored if records were saved one by one;
  // the failure of the second has to take it back.
  EXPECT_THROW(apply_shared_feed(conn, sub, feed, 2, clock), CommandError);
  // Two rows with empty notes join to a single comma, so neither new note remained. The outbox and
  // the share's revision are also as before, which leaves revision 2 still to be taken.
  EXPECT_EQ(text("SELECT group_concat(notes, ',') FROM session_records"), ",");
  EXPECT_EQ(last_sequence(), before);
  EXPECT_EQ(revision(), 1);
}

TEST_F(SharedFeedApply, ARecolouredReceivedCalendarIsFetchedWholeAgainAndALinkOneIsRefused) {
  apply_shared_feed(conn, sub, feed, 5, clock);
  const auto same = set_received_calendar_color(conn, sub, std::nullopt);
  // The revision falls from 5 to 0 although the colour stayed unset: the call itself resets it,
  // whether or not the colour changes.
  EXPECT_EQ(revision(), 0);
  EXPECT_FALSE(same.color.has_value());
  // The colour is trimmed and put in lower case before it is stored.
  EXPECT_EQ(set_received_calendar_color(conn, sub, " #ABCDEF ").color, "#abcdef");
  // A subscription made from a link has no share behind it, which is what the refusal depends on.
  const std::string link = subscribe().id;
  try {
    set_received_calendar_color(conn, link, "#000000");
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_EQ(e.message, "Esta agenda não é um calendário compartilhado.");
  }
}

TEST_F(SharedFeedApply, RemovingByAShareIdKeepsTheEventsUnlessAsked) {
  apply_shared_feed(conn, sub, feed, 1, clock);
  // An unknown share answers no value and removes nothing, even when the events are asked to go
  // too.
  EXPECT_FALSE(remove_share_subscriptions(conn, "0c0c0c0c-0c0c-4c0c-8c0c-0c0c0c0c0c0c", true).has_value());
  // The answer is the space the removed subscription belonged to. With false, only the
  // subscription goes and both events stay.
  EXPECT_EQ(remove_share_subscriptions(conn, share, false), std::optional<std::string>(space));
  EXPECT_EQ(count("SELECT COUNT(*) FROM calendar_subscriptions"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE is_trashed = 0"), 2);
}

}  // namespace
}  // namespace norvo::sharing
