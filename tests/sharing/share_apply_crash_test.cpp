// Kills a process that applies received shared feeds in a loop at random
// moments; after each kill the database is sound, the revision is never
// behind an answered apply, and applying the feed the kill cut short ends
// exactly as one clean apply of it would.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "calendar/calendars.h"
#include "crash_feed.h"
#include "fixtures/db_fixture.h"
#include "fixtures/killed_child.h"
#include "sharing/calendar_share_pull.h"
#include "store/bootstrap.h"
#include "store/rows.h"

namespace norvo::sharing {
namespace {

using norvo::testing::SteadyClock;

// Lets a child process apply numbered feeds until it is killed, then reopens its database and
// applies the next feed in this process to compare the result with a clean one. The subscription's
// revision links the two: the child goes on from it, and the test takes the round after it. The
// helper here reads one number from a query and gives 0 for no row or for NULL, so a check that
// expects 0 would not tell these apart. The subscription must exist before the first child starts,
// since the child exits without it.
std::int64_t number(sqlite3* conn, const std::string& sql) {
  db::Statement st(conn, sql);
  return st.step() && !st.is_null(0) ? st.int64(0) : 0;
}

TEST(SharedFeedCrash, AKilledApplyIsFinishedByTheNextOneOfTheSameFeed) {
  norvo::testing::TempDir dir;
  const auto db_path = dir.path() / "norvo.db";
  {
    // Kept in its own block so that this connection is gone before the first child opens the file.
    db::Connection conn = db::open_database(db_path);
    db::run_migrations(conn.get(), dir.path() / "backups");
    const auto ids = db::bootstrap_local(conn.get());
    const auto calendar = calendar::get_or_create_workspace_calendar(conn.get(), ids.workspace_id, "UTC").id;
    db::Statement(conn.get(),
                  "INSERT INTO calendar_subscriptions (id, user_id, workspace_id, calendar_id, name, created_at, "
                  "share_id, share_owner) VALUES (?1, ?2, ?3, ?4, 'Calendário de Ana', 'x', "
                  "'1a2b3c4d-5e6f-4a0b-8c1d-2e3f4a5b6c7d', 'Ana')")
        .bind(1, test::kCrashSubscription).bind(2, ids.user_id).bind(3, ids.workspace_id).bind(4, calendar).run();
  }
  // The fixed seed repeats the same waits from run to run; where in an apply a kill lands still
  // depends on scheduling.
  std::mt19937 rng(20261219);
  std::uniform_int_distribution<int> wait_ms(5, 300);
  const auto stop = SteadyClock::now() + std::chrono::seconds(12);
  std::int64_t last = 0;
  int kills = 0;
  // Ends at twelve seconds or forty kills, whichever comes first. The last condition covers fatal
  // failures inside called helpers, which return from the helper and not from this loop.
  while (SteadyClock::now() < stop && kills < 40 && !HasFatalFailure()) {
    const norvo::testing::Child child =
        norvo::testing::spawn_child({NORVO_SHARE_APPLY_CRASH_CHILD, db_path.string()});
    ASSERT_GT(child.pid, 0);
    // Updates `last` with the rounds the child printed; nothing else here assigns it, and the
    // checks below compare against it.
    ASSERT_TRUE(norvo::testing::run_and_kill(child, last,
                                             SteadyClock::now() + std::chrono::milliseconds(wait_ms(rng))));
    ++kills;
    db::Connection conn = db::open_database(db_path);
    db::Statement integrity(conn.get(), "PRAGMA integrity_check");
    ASSERT_TRUE(integrity.step());
    ASSERT_EQ(integrity.text(0), "ok") << "after kill " << kills;
    const std::int64_t revision = number(conn.get(), "SELECT share_revision FROM calendar_subscriptions");
    // The revision may be ahead of the printed round, because the child prints after applying:
    // killed between the two, it leaves revision 8 with 7 as the last line. A smaller revision
    // would mean that an answered apply was lost.
    ASSERT_GE(revision, last) << "after kill " << kills;

    // The next pass downloads the feed after the kept revision again.
    const std::int64_t round = revision + 1;
    apply_shared_feed(conn.get(), test::kCrashSubscription, test::crash_feed(round), round);
    const std::string title = "t" + std::to_string(round);
    ASSERT_EQ(number(conn.get(), "SELECT COUNT(*) FROM events WHERE is_trashed = 0 AND title = '" + title + "'"),
              test::kCrashEvents)
        << "after kill " << kills;
    // Counts trashed events too, so rows left over from earlier rounds or from the interrupted
    // apply would show here.
    ASSERT_EQ(number(conn.get(), "SELECT COUNT(*) FROM events"), test::kCrashEvents);
    ASSERT_EQ(number(conn.get(), "SELECT COUNT(*) FROM session_records WHERE notes = 'n" + std::to_string(round) + "'"),
              test::kCrashEvents);
    ASSERT_EQ(number(conn.get(), "SELECT COUNT(*) FROM session_records"), test::kCrashEvents);
    ASSERT_EQ(number(conn.get(), "SELECT share_revision FROM calendar_subscriptions"), round);
    // SQLite gives 1 or 0 for the comparison, which the helper reads as a number.
    ASSERT_EQ(number(conn.get(), "SELECT name = 'Mesa " + std::to_string(round) + "' FROM calendar_subscriptions"), 1);
  }
  // Without this the loop could pass with nothing tested: a child that never prints leaves `last`
  // at 0, and any revision satisfies the check against it.
  EXPECT_GT(last, 0) << "the child never answered";
}

}  // namespace
}  // namespace norvo::sharing
