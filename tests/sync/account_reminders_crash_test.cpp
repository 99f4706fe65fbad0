// A merge of the account's reminders killed at any moment leaves the store
// whole, with every reminder as one finished merge wrote it.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>

#include "fixtures/db_fixture.h"
#include "fixtures/killed_child.h"
#include "store/bootstrap.h"
#include "store/migrations.h"
#include "store/mod.h"
#include "store/rows.h"
#include "sync/account_reminders.h"

namespace norvo::sync::test {
namespace {

using norvo::testing::SteadyClock;

// The child merges numbered documents in a loop and this process kills it, then reads the store it
// left. Document k is dated k seconds after first, so the number of the merge that wrote the store
// can be read back from its rows.
TEST(AccountRemindersCrash, AKillMidMergeLeavesOneWholeDocument) {
  norvo::testing::TempDir dir;
  const auto db_path = dir.path() / "norvo.db";
  {
    db::Connection conn = db::open_database(db_path);
    db::run_migrations(conn.get(), dir.path() / "backups");
    db::bootstrap_local(conn.get());
  }
  // Cut to whole milliseconds because the child gets it as a number of milliseconds; a finer
  // instant here would differ from the child's and could shift k by one.
  const auto first_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            (std::chrono::system_clock::now() - std::chrono::hours(24)).time_since_epoch())
                            .count();
  const std::chrono::system_clock::time_point first{std::chrono::milliseconds(first_ms)};

  // The fixed seed repeats the same waits in each run, while their spread lets the kill land at
  // different moments.
  std::mt19937 rng(20261219);
  std::uniform_int_distribution<int> wait_ms(5, 200);
  const auto stop = SteadyClock::now() + std::chrono::seconds(15);
  std::int64_t next = 1;
  int kills = 0;
  while (SteadyClock::now() < stop && kills < 60) {
    const auto child = norvo::testing::spawn_child({NORVO_REMINDERS_MERGE_CHILD, db_path.string(),
                                                    std::to_string(first_ms), std::to_string(next)});
    ASSERT_GT(child.pid, 0);
    std::int64_t printed = 0;
    ASSERT_TRUE(norvo::testing::run_and_kill(child, printed,
                                             SteadyClock::now() + std::chrono::milliseconds(wait_ms(rng))))
        << "the child ended by itself";
    ++kills;

    db::Connection conn = db::open_database(db_path);
    db::Statement check(conn.get(), "PRAGMA integrity_check");
    ASSERT_TRUE(check.step());
    ASSERT_EQ(check.text(0), "ok");
    db::Statement st(conn.get(),
                     "SELECT (SELECT count(*) FROM parked_reminders), (SELECT count(*) FROM event_reminder_removals), "
                     "(SELECT count(DISTINCT t) FROM (SELECT updated_at AS t FROM parked_reminders UNION ALL "
                     "SELECT removed_at FROM event_reminder_removals)), "
                     "(SELECT max(t) FROM (SELECT updated_at AS t FROM parked_reminders UNION ALL "
                     "SELECT removed_at FROM event_reminder_removals))");
    ASSERT_TRUE(st.step());
    const std::int64_t on = st.int64(0), off = st.int64(1);
    // A kill before the first commit leaves both tables empty, which is right only if the child
    // had reported no merge; next stays as it was.
    if (on + off == 0) {
      ASSERT_EQ(printed, 0) << "a finished merge is missing";
      continue;
    }
    ASSERT_EQ(on + off, 500) << "after kill " << kills;
    ASSERT_EQ(st.int64(2), 1) << "two merges mixed, after kill " << kills;
    const auto at = parse_rfc3339_opt(st.text(3));
    ASSERT_TRUE(at);
    const std::int64_t k = std::chrono::duration_cast<std::chrono::seconds>(*at - first).count();
    // The store may be ahead of the last printed number, as a kill can fall between the commit and
    // the print, but never behind it.
    ASSERT_GE(k, printed) << "after kill " << kills;
    // Even documents turn all 500 reminders on and odd ones remove them: k = 4 leaves 500 parked
    // rows, k = 5 leaves 500 removals.
    ASSERT_EQ(k % 2 == 0, on == 500) << "after kill " << kills;
    // The next run goes on from what this one left.
    next = k + 1;
  }
  // The loop also ends after 15 seconds, so a slow machine must still reach ten kills for the test
  // to count.
  EXPECT_GE(kills, 10);
}

}  // namespace
}  // namespace norvo::sync::test
