// The account's reminders document: the time reader, the strict document
// reader, the merge of the server's entries into the reminder tables, and
// the exchange between two computers of one account through the real
// norvo-server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "calendar/calendars.h"
#include "calendar/event_reminders.h"
#include "calendar/events.h"
#include "core/time.h"
#include "fixtures/db_fixture.h"
#include "store/bootstrap.h"
#include "store/rows.h"
#include "sync/account_reminders.h"
#include "sync/keys/recovery.h"
#include "sync/keys/seal.h"
#include "sync/sync_loop.h"
#include "sync_world.h"

namespace norvo::sync::test {
namespace {

using calendar::AccountReminder;
using calendar::AccountRemindersDoc;

// Makes an all-day event in the space's calendar, creating the calendar if needed, and returns the
// event's id, which is what the reminder tables refer to.
std::string event_in(sqlite3* c, const std::string& space, const std::string& title) {
  const auto cal = calendar::get_or_create_workspace_calendar(c, space, "America/Sao_Paulo");
  calendar::EventFieldsDto f;
  f.title = title;
  f.timing.is_all_day = true;
  f.timing.timezone_id = "America/Sao_Paulo";
  f.timing.start_date = "2026-03-05";
  f.timing.end_date = "2026-03-05";
  return calendar::create_event(c, space, cal.id, f).id;
}

TEST(AccountRemindersTimes, ReadsRfc3339FormsAsOneUtcInstant) {
  const auto base = parse_rfc3339_opt("2026-03-01T10:00:00Z");
  ASSERT_TRUE(base);
  struct Case {
    const char* text;
    std::chrono::nanoseconds from_base;
  };
  using namespace std::chrono_literals;
  // Each offset is taken away to reach UTC: 12:30 at +02:30 is 10:00Z. A tenth fraction digit is
  // dropped, not rounded or refused. Second 60 is accepted as a leap second and runs into the next
  // minute, so 09:59:60.5 is half a second after the base.
  const Case same[] = {
      {"2026-03-01t10:00:00z", 0ns},
      {"2026-03-01 07:00:00-03:00", 0ns},
      {"2026-03-01T12:30:00+02:30", 0ns},
      {"2026-03-01T10:00:00.000000001Z", 1ns},
      {"2026-03-01T10:00:00.1234567891Z", 123456789ns},
      {"2026-03-01T09:59:60.5Z", 500ms},
  };
  for (const Case& c : same) {
    const auto t = parse_rfc3339_opt(c.text);
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(*t - *base, c.from_base) << c.text;
  }
  // An offset is required and needs its colon, a dot needs digits after it, nothing may follow the
  // offset, and the day must exist in its month. Hour 24 is refused even though second 60 is
  // accepted above.
  for (const char* bad : {"", "2026-03-01", "2026-03-01T10:00:00", "2026-02-30T10:00:00Z", "2026-03-01T24:00:00Z",
                          "2026-03-01T10:00:00.Z", "2026-03-01T10:00:00+0300", "2026-03-01T10:00:00Z ",
                          "2026-03-01X10:00:00Z", "26-03-01T10:00:00Z"}) {
    EXPECT_FALSE(parse_rfc3339_opt(bad)) << bad;
  }
}

TEST(AccountRemindersDocument, ReadsStrictlyButLetsUnknownKeysAndAnyVersionBe) {
  const std::string entry =
      R"({"eventId":"e","workspaceId":"","minutes":15,"on":true,"offDevices":["b","a"],"updatedAt":"t","x":1})";
  // One text carries a higher version and the other has none, and both carry the unknown key x.
  // The time "t" also passes: this reader checks only that it is a string, and the merge is what
  // skips an entry whose time can't be read.
  for (const std::string& text : {R"({"v":7,"reminders":[)" + entry + "]}", R"({"reminders":[)" + entry + "]}"}) {
    const AccountRemindersDoc doc = read_account_reminders_doc(text);
    ASSERT_EQ(doc.reminders.size(), 1u) << text;
    // The reader keeps the order of the list as written; sorting and removing duplicates happen in
    // the merge.
    EXPECT_EQ(doc.reminders[0].off_devices, (std::vector<std::string>{"b", "a"}));
  }
  EXPECT_TRUE(read_account_reminders_doc("{}").reminders.empty());
  // In turn: not an object, not JSON, a repeated key, a negative version, reminders that are not a
  // list, a missing updatedAt, then wrong types for minutes, on and a device. The last two repeat
  // a key inside an entry and give minutes beyond a 32-bit integer (3000000000 against
  // 2147483647). One bad entry refuses the whole document, with the same message for each cause.
  for (const std::string& bad : {
           std::string("[]"), std::string("não"), std::string(R"({"v":1,"v":1})"),
           std::string(R"({"v":-1})"), std::string(R"({"reminders":{}})"),
           std::string(R"({"reminders":[{"eventId":"e","workspaceId":"","minutes":15,"on":true}]})"),
           std::string(R"({"reminders":[{"eventId":"e","workspaceId":"","minutes":"15","on":true,"updatedAt":"t"}]})"),
           std::string(R"({"reminders":[{"eventId":"e","workspaceId":"","minutes":15,"on":1,"updatedAt":"t"}]})"),
           std::string(R"({"reminders":[{"eventId":"e","workspaceId":"","minutes":15,"on":true,"updatedAt":"t",)"
                       R"("offDevices":[1]}]})"),
           std::string(R"({"reminders":[{"eventId":"e","eventId":"e","workspaceId":"","minutes":15,"on":true,)"
                       R"("updatedAt":"t"}]})"),
           std::string(R"({"reminders":[{"eventId":"e","workspaceId":"","minutes":3000000000,"on":true,)"
                       R"("updatedAt":"t"}]})"),
       }) {
    const CommandError e = error_of([&] { read_account_reminders_doc(bad); });
    EXPECT_EQ(e.message, "Avisos da conta em formato inesperado.") << bad;
  }
}

// Recent times: removals and parked reminders over 120 days old are
// forgotten whenever the document is built.
const std::string kRecent = format_record_time(std::chrono::system_clock::now() - std::chrono::hours(3));
// Two hours after kRecent, so an entry with this time beats a local reminder set at kRecent.
const std::string kLater = format_record_time(std::chrono::system_clock::now() - std::chrono::hours(1));

// One event of the personal space; its reminder at 15 minutes in one of
// the three local forms, against one entry of the server's document.
class AccountRemindersMerge : public ::testing::Test {
 protected:
  template <class F>
  decltype(auto) conn(F&& f) {
    return tdb.state().with_conn(std::forward<F>(f));
  }
  void SetUp() override {
    conn([&](sqlite3* c) {
      const auto ids = db::bootstrap_local(c);
      user = ids.user_id;
      space = ids.workspace_id;
      event = event_in(c, space, "Sessão 12");
    });
  }
  void sql(const std::string& text) {
    conn([&](sqlite3* c) { db::exec(c, text); });
  }
  // Writes straight to the table so that a test can choose the time, which
  // calendar::set_event_reminders takes no argument for. The 15 minutes must match the default of
  // entry(), or the local row and the server's entry would be two different reminders. off is the
  // JSON text of the device list.
  void local_on(const std::string& at, const std::string& off = "[]") {
    sql("INSERT INTO event_reminders (user_id, event_id, minutes_before, created_at, off_devices, updated_at) "
        "VALUES ('" + user + "', '" + event + "', 15, '" + at + "', '" + off + "', '" + at + "')");
  }
  // Adds only the removal row and leaves event_reminders alone, so a case calls either this or
  // local_on, not both.
  void local_off(const std::string& at) {
    sql("INSERT INTO event_reminder_removals (user_id, event_id, minutes_before, removed_at) VALUES ('" + user +
        "', '" + event + "', 15, '" + at + "')");
  }
  // Where the reminder at 15 minutes is: "on TIME OFF", "parked WS TIME
  // OFF", "off TIME", joined by "|"; "" when nowhere.
  std::string where(const std::string& of_event) {
    return conn([&](sqlite3* c) {
      db::Statement st(c,
                       "SELECT group_concat(x, '|') FROM ("
                       "SELECT 'on ' || updated_at || ' ' || off_devices AS x FROM event_reminders WHERE event_id = ?1 "
                       "UNION ALL SELECT 'parked ' || workspace_id || ' ' || updated_at || ' ' || off_devices "
                       "FROM parked_reminders WHERE event_id = ?1 "
                       "UNION ALL SELECT 'off ' || removed_at FROM event_reminder_removals WHERE event_id = ?1)");
      // The query filters by event alone, so a reminder at another number of minutes is found too.
      // group_concat gives one row even when nothing matched, with null in it, which becomes the
      // empty string.
      st.bind(1, of_event);
      st.step();
      return st.is_null(0) ? std::string() : st.text(0);
    });
  }
  // The values go into AccountReminder by position, in an order that differs from this function's
  // own parameters: the space comes second and the time last. A change to the order of the
  // struct's fields must be followed here.
  static AccountReminder entry(const std::string& event, bool on, const std::string& at,
                               std::vector<std::string> off = {}, std::int32_t minutes = 15,
                               const std::string& ws = "") {
    return AccountReminder{event, ws, minutes, on, std::move(off), at};
  }
  MergeOutcome merge(const std::vector<AccountReminder>& entries) {
    AccountRemindersDoc doc;
    doc.reminders = entries;
    return conn([&](sqlite3* c) { return merge_account_reminders(c, doc); });
  }

  testing::TempDb tdb;
  std::string user, space, event;
};

TEST_F(AccountRemindersMerge, TheLaterChangeOfEachReminderWins) {
  const auto now = std::chrono::system_clock::now();
  // Both times lie well within the 120 days. For t0_offset, five hours ago is cut after the
  // milliseconds and gets -03:00: if now is 14:00Z, t0 is 12:00Z and the other text reads
  // 09:00-03:00, the same instant.
  const std::string t0 = format_record_time(now - std::chrono::hours(2));
  const std::string t1 = format_record_time(now - std::chrono::hours(1));
  // t0 again, written with a -03:00 offset.
  const std::string t0_offset = format_record_time(now - std::chrono::hours(5)).substr(0, 23) + "-03:00";
  struct Case {
    const char* name;
    std::function<void()> local;
    AccountReminder remote;
    std::string after;
    bool changed, need;
  };
  // The later instant wins, and on a tie with different content the server's entry wins, so two
  // computers meeting the same document settle on one result. Times are compared as instants, not
  // as text, and the winner's text is stored as it came. need is set only where the local side is
  // newer and the server has to hear of it. The first case also shows the device list being sorted
  // and stripped of duplicates before it is stored.
  const std::vector<Case> cases = {
      {"nothing here", [] {}, entry(event, true, t0, {"dev-b", "dev-a", "dev-b"}), "on " + t0 + " [\"dev-a\",\"dev-b\"]",
       true, false},
      {"local on is newer", [&] { local_on(t1); }, entry(event, false, t0), "on " + t1 + " []", false, true},
      {"local on is older", [&] { local_on(t0); }, entry(event, false, t1), "off " + t1, true, false},
      {"same time, on differs", [&] { local_on(t0); }, entry(event, false, t0), "off " + t0, true, false},
      {"same instant written otherwise, on differs", [&] { local_on(t0); }, entry(event, false, t0_offset),
       "off " + t0_offset, true, false},
      {"same time, off lists differ", [&] { local_on(t0, "[\"dev-a\"]"); }, entry(event, true, t0, {"dev-b"}),
       "on " + t0 + " [\"dev-b\"]", true, false},
      {"same time, same content", [&] { local_on(t0, "[\"dev-a\"]"); }, entry(event, true, t0, {"dev-a"}),
       "on " + t0 + " [\"dev-a\"]", false, false},
      {"local removal is newer", [&] { local_off(t1); }, entry(event, true, t0), "off " + t1, false, true},
      {"local removal is older", [&] { local_off(t0); }, entry(event, true, t1), "on " + t1 + " []", true, false},
      {"both removed at one time", [&] { local_off(t0); }, entry(event, false, t0), "off " + t0, false, false},
  };
  for (const Case& c : cases) {
    // Only the reminder tables are emptied; the event stays, so no entry of these cases is parked
    // for want of it.
    sql("DELETE FROM event_reminders; DELETE FROM event_reminder_removals; DELETE FROM parked_reminders;");
    c.local();
    const MergeOutcome out = merge({c.remote});
    EXPECT_EQ(where(event), c.after) << c.name;
    EXPECT_EQ(out.changed, c.changed) << c.name;
    EXPECT_EQ(out.need_upload, c.need) << c.name;
  }
}

TEST_F(AccountRemindersMerge, AReminderOfAnAbsentEventIsParkedAndPlacedWhenItArrives) {
  const std::string absent = "7e0b5c1a-2d3f-4a5b-8c6d-7e8f9a0b1c2d";
  const std::string other_space = "5a4b3c2d-1e0f-4a9b-8c7d-6e5f4a3b2c1d";
  // The space id is stored with the parked row, since there is no local event to take it from.
  const auto out = merge({entry(absent, true, kRecent, {}, 30, other_space)});
  EXPECT_TRUE(out.changed);
  EXPECT_EQ(where(absent), "parked " + other_space + " " + kRecent + " []");
  // While the event is absent, placing moves nothing and reports no change.
  EXPECT_FALSE(conn([](sqlite3* c) { return place_parked_reminders(c); }));

  // The event arrives (as a brought space would write it).
  sql("UPDATE events SET id = '" + absent + "' WHERE id = '" + event + "'");
  // Placing moves the row out of parked_reminders, so where() shows it once, as on, with its time
  // and device list kept.
  EXPECT_TRUE(conn([](sqlite3* c) { return place_parked_reminders(c); }));
  EXPECT_EQ(where(absent), "on " + kRecent + " []");
  // The parked row has only the time of its last change, and that time becomes created_at when the
  // reminder is placed.
  EXPECT_EQ(conn([&](sqlite3* c) {
              db::Statement st(c, "SELECT created_at FROM event_reminders WHERE event_id = ?1");
              st.bind(1, absent);
              st.step();
              return st.text(0);
            }),
            kRecent);
}

TEST_F(AccountRemindersMerge, InvalidEntriesAreSkippedAndALocalReminderTheyHideIsSent) {
  local_on(kRecent);
  std::vector<std::string> many;
  for (int i = 0; i < 51; ++i) many.push_back("dev-" + std::to_string(i));
  // Each entry breaks one rule: minutes too large or too small, 51 devices, a device name with a
  // space, an unreadable time, an event id and a space id of the wrong form. Apart from the one
  // with the unreadable time, they are dated later than the local reminder, so one let through for
  // this event would win and show in where().
  for (const AccountReminder& bad : {
           entry(event, false, kLater, {}, 40321),
           entry(event, false, kLater, {}, -1441),
           entry(event, true, kLater, many),
           entry(event, true, kLater, {"dev a"}),
           entry(event, false, "ontem"),
           entry("não-é-id", false, kLater),
           entry(event, false, kLater, {}, 15, "espaço"),
       }) {
    AccountReminder hidden = bad;
    const auto out = merge({hidden});
    EXPECT_FALSE(out.changed) << bad.minutes << " " << bad.updated_at;
    // A skipped entry counts as absent from the server's document, so the local reminder looks
    // unsent and an upload is asked for, which replaces the bad entry.
    EXPECT_TRUE(out.need_upload) << bad.minutes << " " << bad.updated_at;
  }
  EXPECT_EQ(where(event), "on " + kRecent + " []");
  // The rest of a document with a bad entry is merged.
  const auto out = merge({entry(event, true, "ontem"), entry(event, false, kLater)});
  // Both entries are about the same reminder, and the bad one comes first, so it neither stops the
  // merge nor takes the place of the good one.
  EXPECT_TRUE(out.changed);
  EXPECT_EQ(where(event), "off " + kLater);
}

TEST_F(AccountRemindersMerge, OnlyTheFirstFiveThousandEntriesAreLookedAt) {
  // The invalid entries use up the limit too: the good one is number 5001 and is not reached,
  // though nothing before it was merged.
  std::vector<AccountReminder> entries(5000, entry("não-é-id", true, kRecent));
  entries.push_back(entry(event, true, kRecent));
  EXPECT_FALSE(merge(entries).changed);
  EXPECT_EQ(where(event), "");
}

TEST_F(AccountRemindersMerge, AFailureMidMergeLeavesEveryTableAsItWas) {
  const std::string second = conn([&](sqlite3* c) { return event_in(c, space, "Sessão 13"); });
  // The first entry is written to event_reminders before the second one, a removal, meets this
  // trigger. RAISE(ABORT) undoes only the statement that failed, so the first row disappears only
  // if the whole merge runs in one transaction that is rolled back.
  sql("CREATE TEMP TRIGGER refuse AFTER INSERT ON event_reminder_removals BEGIN SELECT RAISE(ABORT, 'recusado'); END");
  const CommandError e = error_of([&] {
    merge({entry(event, true, kRecent), entry(second, false, kRecent)});
  });
  EXPECT_EQ(e.code, CommandErrorCode::StorageError);
  EXPECT_EQ(where(event), "");
  EXPECT_EQ(where(second), "");
}

// Two computers of one account, the space linked on A and brought to B.
class AccountReminders : public ::testing::Test {
 protected:
  // Holds the timers next to the computer so that they last from one pass to the next, as they
  // would in a running loop.
  struct PassComputer : Computer {
    using Computer::Computer;
    PassTimers timers;
  };
  // The order matters: the event must exist before A links the space for B to receive it, and B
  // needs the account key from the recovery key before it can bring the space. No sync pass runs
  // here, so tests start with no reminders document on the server.
  void SetUp() override {
    a.sign_up("ana");
    const RecoverySetupDto dto = sync_begin_setup(*a.engine);
    std::vector<std::string> answers;
    // The setup asks for some groups of the recovery key, counted from 1. Groups are four
    // characters with one separator between them, so p = 3 starts at (3 - 1) * 5 = 10 and takes
    // characters 10 to 13.
    for (int p : dto.ask) answers.push_back(dto.recovery_key.substr(static_cast<std::size_t>(p - 1) * 5, 4));
    sync_finish_setup(*a.engine, a.db(), answers);
    recovery_key = dto.recovery_key;
    space = a.new_space("Mesa de sexta");
    event = a.conn([&](sqlite3* c) { return event_in(c, space, "Sessão 12"); });
    sync_link_workspace(*a.engine, a.db(), space, a.emit);
    b.sign_in("ana");
    sync_restore_with_recovery(*b.engine, b.db(), recovery_key);
    sync_bring_workspace(*b.engine, b.db(), space, b.emit);
  }
  // Runs one pass on the calling thread, so a test can look at the tables and the emitted events
  // as soon as this returns.
  void pass(PassComputer& c) {
    c.engine->kick();
    run_sync_pass(*c.engine, &c.db(), c.emit, c.timers);
  }
  void set_minutes(Computer& c, const std::string& in_space, const std::string& of_event,
                   const std::vector<std::int32_t>& minutes) {
    c.conn([&](sqlite3* conn) { calendar::set_event_reminders(conn, in_space, of_event, minutes); });
  }
  // SQL can't bind a table name, so it is joined into the text; it must be a table with event_id
  // and minutes_before. An empty table gives the empty string.
  std::string rows(Computer& c, const std::string& table) {
    return c.conn([&](sqlite3* conn) {
      db::Statement st(conn, "SELECT group_concat(event_id || ':' || minutes_before, ',') FROM " + table);
      st.step();
      return st.is_null(0) ? std::string() : st.text(0);
    });
  }
  // The revision is the server's as last known here. dirty is a count of local changes still to be
  // sent, not a flag. A missing row reads as {-1, -1}, so comparing before and after also works
  // when the row doesn't exist yet.
  std::pair<std::int64_t, std::int64_t> state_row(Computer& c) {
    return c.conn([&](sqlite3* conn) {
      db::Statement st(conn, "SELECT revision, dirty FROM account_data_state");
      if (!st.step()) return std::pair<std::int64_t, std::int64_t>{-1, -1};
      return std::pair<std::int64_t, std::int64_t>{st.int64(0), st.int64(1)};
    });
  }
  std::string token(Computer& c) { return *c.client->valid_access_token(); }

  // Declared before the computers so that it is running when they are built and outlives them when
  // the fixture is torn down.
  norvo::test::NorvoServer server;
  PassComputer a{server};
  PassComputer b{server};
  std::string recovery_key, space, event;
  static constexpr const char* kPath = "/v1/sync/account-data/reminders";
};

TEST_F(AccountReminders, AReminderSetOnOneComputerIsSetOnTheOtherAndARemovalComesBack) {
  set_minutes(a, space, event, {15, 60});
  pass(a);
  EXPECT_EQ(state_row(a), (std::pair<std::int64_t, std::int64_t>{1, 0}));
  // Drops what the setup emitted, so that the count below covers this pass alone.
  b.events.clear();
  pass(b);
  EXPECT_EQ(rows(b, "event_reminders"), event + ":15," + event + ":60");
  EXPECT_EQ(b.events_named("reminders://changed").size(), 1u);

  // Leaving 15 out of the list is a removal. It has to travel as an entry of its own, because A
  // would otherwise still hold the reminder and could send it back.
  set_minutes(b, space, event, {60});
  pass(b);
  pass(a);
  EXPECT_EQ(rows(a, "event_reminders"), event + ":60");
  // A keeps the removal as a row, with its time, so that an older copy of the reminder can't bring
  // it back.
  EXPECT_EQ(rows(a, "event_reminder_removals"), event + ":15");

  // Each computer recorded its own device id as the server knows it.
  EXPECT_NE(a.count("SELECT count(*) FROM app_settings WHERE key = 'account.this_device'"), 0);
  const auto mine = a.conn([](sqlite3* c) { return calendar::this_device_id(c); });
  const auto theirs = b.conn([](sqlite3* c) { return calendar::this_device_id(c); });
  ASSERT_TRUE(mine && theirs);
  EXPECT_NE(*mine, *theirs);

  // The server keeps it sealed: no event id in what it holds.
  const auto held = server.call("GET", "/sync/account-data/reminders", std::nullopt, token(a));
  EXPECT_EQ(held.text.find(event), std::string::npos);
}

TEST_F(AccountReminders, OneOfASpaceNotBroughtWaitsParkedUntilTheSpaceArrives) {
  const std::string later = a.new_space("Campanha nova");
  const std::string far = a.conn([&](sqlite3* c) { return event_in(c, later, "Sessão zero"); });
  sync_link_workspace(*a.engine, a.db(), later, a.emit);
  set_minutes(a, later, far, {30});
  pass(a);
  pass(b);
  // B has merged the document but doesn't have this event yet, so the reminder waits with its
  // space id and is not shown as set.
  EXPECT_EQ(rows(b, "parked_reminders"), far + ":30");
  EXPECT_EQ(b.count("SELECT count(*) FROM parked_reminders WHERE workspace_id = '" + later + "'"), 1);
  EXPECT_EQ(rows(b, "event_reminders"), "");

  sync_bring_workspace(*b.engine, b.db(), later, b.emit);
  // Cleared after the space is brought, so the one event counted below comes from the pass. A has
  // sent nothing new meanwhile: the reminder is placed from the parked row.
  b.events.clear();
  pass(b);
  EXPECT_EQ(rows(b, "event_reminders"), far + ":30");
  EXPECT_EQ(rows(b, "parked_reminders"), "");
  EXPECT_EQ(b.events_named("reminders://changed").size(), 1u);
}

TEST_F(AccountReminders, ThreeStaleBasesInARowEndQuietlyOnTheSmallerRevision) {
  set_minutes(a, space, event, {15});
  // A revision above the server's, as if the server had gone back to an earlier state.
  a.conn([](sqlite3* c) { db::exec(c, "UPDATE account_data_state SET revision = 5"); });
  // Faults are used up in the order they were queued, one for each request: a GET that answers
  // revision 3, then a PUT refused as stale, three times over.
  for (int i = 0; i < 3; ++i) {
    server.fault_status(kPath, 200, json::parse(R"({"revision":3,"unchanged":false})"));
    server.fault_status(kPath, 409, json::parse(R"({"error":{"code":"STALE_REVISION","message":"Mudou."}})"));
  }
  const auto before = server.requests(kPath);
  EXPECT_FALSE(sync_account_reminders(*a.engine, a.db()));
  // Three rounds of GET and PUT, then the step gives up without an error. It keeps the smaller
  // revision 3 instead of 5, and the change stays counted as unsent.
  EXPECT_EQ(server.requests(kPath) - before, 6);
  EXPECT_EQ(state_row(a), (std::pair<std::int64_t, std::int64_t>{3, 1}));
  // The next run reads the server's own revision and sends.
  sync_account_reminders(*a.engine, a.db());
  EXPECT_EQ(state_row(a), (std::pair<std::int64_t, std::int64_t>{1, 0}));
}

TEST_F(AccountReminders, NothingNewIsNeitherMergedNorSent) {
  set_minutes(a, space, event, {15});
  sync_account_reminders(*a.engine, a.db());
  const auto before = server.requests(kPath);
  // The count is zero and the revision is the one the server has, so the GET finds nothing to
  // merge and no PUT follows.
  sync_account_reminders(*a.engine, a.db());
  EXPECT_EQ(server.requests(kPath) - before, 1);  // the GET alone
  EXPECT_EQ(state_row(a), (std::pair<std::int64_t, std::int64_t>{1, 0}));
}

TEST_F(AccountReminders, AChangeMadeWhileTheUploadIsOnTheWayIsSentAgain) {
  set_minutes(a, space, event, {15});
  // Answers the GET at once so that the stall, queued next, falls on the PUT.
  server.fault_status(kPath, 200, json::parse(R"({"revision":0,"unchanged":false})"));
  server.fault_stall(kPath, 3);
  const auto before = server.requests(kPath);
  // On its own thread because the call blocks until the stalled answer comes. Once the server has
  // counted two requests, the PUT is on its way with only the 15-minute reminder in it.
  std::thread step([&] { sync_account_reminders(*a.engine, a.db()); });
  while (server.requests(kPath) - before < 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // This change must reach the database while the upload is still waiting, so the upload can't
  // hold the connection during the request.
  set_minutes(a, space, event, {15, 30});
  step.join();
  // The upload counted one change; the one made meanwhile keeps the count up.
  EXPECT_EQ(state_row(a), (std::pair<std::int64_t, std::int64_t>{1, 2}));
  sync_account_reminders(*a.engine, a.db());
  EXPECT_EQ(state_row(a), (std::pair<std::int64_t, std::int64_t>{2, 0}));
  // Marks the document as due, so that B's next pass asks for it.
  sync::engine_state(*b.engine).account_data_due = true;
  pass(b);
  EXPECT_EQ(rows(b, "event_reminders"), event + ":15," + event + ":30");
}

TEST_F(AccountReminders, ServerFaultsLeaveTheStateRowAndTheNextRunSends) {
  set_minutes(a, space, event, {15});
  const auto fake_get = json::parse(R"({"revision":0,"unchanged":false})");
  const json::Value fail = json::parse(R"({"error":{"code":"INTERNAL","message":"Falhou."}})");
  struct Case {
    const char* name;
    std::function<void()> fault;
  };
  // A fault on the PUT needs a faked GET queued first, or the GET would take the fault itself.
  const std::vector<Case> cases = {
      {"500 at the GET", [&] { server.fault_status(kPath, 500, fail); }},
      {"garbage at the GET", [&] { server.fault_status_text(kPath, 200, "<html>"); }},
      {"cut GET", [&] { server.fault_cut(kPath); }},
      {"closed GET", [&] { server.fault_close(kPath); }},
      {"500 at the PUT", [&] { server.fault_status(kPath, 200, fake_get); server.fault_status(kPath, 500, fail); }},
      {"cut PUT", [&] { server.fault_status(kPath, 200, fake_get); server.fault_cut(kPath); }},
      {"closed PUT", [&] { server.fault_status(kPath, 200, fake_get); server.fault_close(kPath); }},
  };
  for (const Case& c : cases) {
    const auto before = state_row(a);
    c.fault();
    // A fault may end in an error or in a quiet return, and both are accepted; what counts is that
    // the revision and the count of unsent changes stay as they were, so the change isn't lost.
    try {
      sync_account_reminders(*a.engine, a.db());
    } catch (const CommandError&) {
    }
    EXPECT_EQ(state_row(a), before) << c.name;
  }
  sync_account_reminders(*a.engine, a.db());
  EXPECT_EQ(state_row(a).second, 0);
  sync::engine_state(*b.engine).account_data_due = true;
  pass(b);
  EXPECT_EQ(rows(b, "event_reminders"), event + ":15");
}

TEST_F(AccountReminders, ADocumentSealedForAnotherAccountWritesNothing) {
  // Sealed with a random key, so B's account key can't open it. The content is a valid document,
  // which leaves the key as the only cause of the failure.
  const Bytes sealed =
      seal_account_data(random_key(), "reminders",
                        R"({"v":1,"reminders":[{"eventId":")" + event +
                            R"(","workspaceId":"","minutes":15,"on":true,"offDevices":[],"updatedAt":"2026-03-01T10:00:00Z"}]})");
  json::Value reply{{"revision", 4}, {"unchanged", false}, {"sealed", encode_base64(sealed)}};
  server.fault_status(kPath, 200, reply);
  const auto before = state_row(b);
  const CommandError e = error_of([&] { sync_account_reminders(*b.engine, b.db()); });
  EXPECT_EQ(e.message, "Não deu para abrir os avisos da conta.");
  EXPECT_EQ(rows(b, "event_reminders"), "");
  // The reply names revision 4, but it must not be recorded: B would then take the document as
  // already read and not ask for its content again.
  EXPECT_EQ(state_row(b), before);

  // Text that isn't base64 fails before any key is used, so the message is about the format and
  // not about opening.
  reply["sealed"] = "não é base64";
  server.fault_status(kPath, 200, reply);
  EXPECT_EQ(error_of([&] { sync_account_reminders(*b.engine, b.db()); }).message,
            "Avisos da conta em formato inesperado.");
}

TEST_F(AccountReminders, AServerWithoutAccountDataIsAskedAgainOnlyAfterHalfAnHour) {
  server.fault_status(kPath, 404, json::parse(R"({"error":{"code":"NOT_FOUND","message":"Não."}})"));
  const auto before = server.requests(kPath);
  EXPECT_FALSE(sync_account_reminders(*a.engine, a.db()));
  // The 404 is remembered in the engine's state, so this second call returns without a request.
  EXPECT_FALSE(sync_account_reminders(*a.engine, a.db()));
  EXPECT_EQ(server.requests(kPath) - before, 1);
  // One second past the half hour (1800 seconds), set by hand in place of waiting.
  sync::engine_state(*a.engine).account_data_unavailable_at = std::chrono::steady_clock::now() - std::chrono::seconds(1801);
  // The first document is sent although no reminder was set, which is why two requests follow: 1 +
  // 2 = 3.
  sync_account_reminders(*a.engine, a.db());
  EXPECT_EQ(server.requests(kPath) - before, 3);  // a GET and the PUT of the first document
}

TEST_F(AccountReminders, WithoutTheAccountKeyTheStateIsAskedAtMostEveryFiveMinutes) {
  PassComputer c{server};
  c.sign_in("ana");  // no recovery key typed here
  const auto keys = server.requests("/v1/sync/keys");
  EXPECT_FALSE(sync_account_reminders(*c.engine, c.db()));
  // Falls within the five minutes of the first check, so the keys aren't asked for again.
  EXPECT_FALSE(sync_account_reminders(*c.engine, c.db()));
  EXPECT_EQ(server.requests("/v1/sync/keys") - keys, 1);
  // Without the key the document could be neither opened nor sealed, so its path isn't touched.
  EXPECT_EQ(server.requests(kPath), 0);
  // One second past the five minutes (300 seconds), so the next call asks for the key state once
  // more.
  sync::engine_state(*c.engine).last_key_check = std::chrono::steady_clock::now() - std::chrono::seconds(301);
  sync_account_reminders(*c.engine, c.db());
  EXPECT_EQ(server.requests("/v1/sync/keys") - keys, 2);
}

}  // namespace
}  // namespace norvo::sync::test
