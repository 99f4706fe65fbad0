// Kills a process that changes one event in a loop at random moments, many
// times, and checks after every kill that the database is sound, the event
// is at least at the last revision the process was told about, and every
// revision reached has exactly one outbox record.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "calendar/calendars.h"
#include "calendar/events.h"
#include "fixtures/db_fixture.h"
#include "fixtures/killed_child.h"
#include "store/bootstrap.h"
#include "store/rows.h"

namespace norvo::calendar {
namespace {

using testing::SteadyClock;

// The database must be created, migrated and closed before the first child starts, which is why
// the setup has its own block.
TEST(EventSaveCrash, EveryAnsweredChangeSurvivesAKill) {
  testing::TempDir dir;
  const auto db_path = dir.path() / "norvo.db";
  std::string space, event;
  {
    db::Connection conn = db::open_database(db_path);
    db::run_migrations(conn.get(), dir.path() / "backups");
    space = db::bootstrap_local(conn.get()).workspace_id;
    const auto cal = get_or_create_workspace_calendar(conn.get(), space, "America/Sao_Paulo");
    EventFieldsDto f;
    // The title carries the revision number, so a later check can tell whether the row's content
    // and its revision were saved together. Creation gives revision 1, hence "r1".
    f.title = "r1";
    f.timing.is_all_day = true;
    f.timing.timezone_id = "America/Sao_Paulo";
    f.timing.start_date = "2026-03-05";
    f.timing.end_date = "2026-03-05";
    event = create_event(conn.get(), space, cal.id, f).id;
  }

  // The fixed seed repeats the same list of waits on every run, though where the child is when it
  // dies still varies.
  std::mt19937 rng(20261219);
  std::uniform_int_distribution<int> wait_ms(5, 300);
  const auto stop = SteadyClock::now() + std::chrono::seconds(20);
  // Starts at the revision that creation gave, which holds until the child reports a later one.
  std::int64_t last_printed = 1;
  int kills = 0;
  while (SteadyClock::now() < stop && kills < 150) {
    const testing::Child child = testing::spawn_child({NORVO_EVENT_SAVE_CHILD, db_path.string(), space, event});
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(testing::run_and_kill(child, last_printed,
                                      SteadyClock::now() + std::chrono::milliseconds(wait_ms(rng))))
        << "the child ended by itself";
    ++kills;

    // The connection lives for one pass of the loop, so it is closed before the next child starts.
    db::Connection conn = db::open_database(db_path);
    db::Statement check(conn.get(), "PRAGMA integrity_check");
    ASSERT_TRUE(check.step());
    ASSERT_EQ(check.text(0), "ok") << "after kill " << kills;
    db::Statement row(conn.get(), "SELECT sync_revision, title FROM events WHERE id = ?1");
    row.bind(1, event);
    ASSERT_TRUE(row.step());
    const std::int64_t stored = row.int64(0);
    // The stored revision may be ahead of the printed one, because the child can die after its
    // commit and before it reports it. Being behind would mean an answered change was lost.
    ASSERT_GE(stored, last_printed) << "after kill " << kills;
    ASSERT_EQ(row.text(1), "r" + std::to_string(stored));
    db::Statement records(conn.get(),
                          "SELECT COUNT(*), COUNT(DISTINCT resulting_sync_revision), MAX(resulting_sync_revision) "
                          "FROM sync_outbox WHERE entity_type = 'EVENT' AND entity_id = ?1");
    records.bind(1, event);
    ASSERT_TRUE(records.step());
    // Count, distinct count and maximum must all equal the stored revision, which leaves just the
    // numbers 1 to N, once each. With N = 5, records 1, 2, 2, 4, 5 have the right count and
    // maximum but only four distinct values.
    ASSERT_EQ(records.int64(0), stored) << "after kill " << kills;
    ASSERT_EQ(records.int64(1), stored);
    ASSERT_EQ(records.int64(2), stored);
  }
  std::printf("%d kills, last answered revision %lld\n", kills, static_cast<long long>(last_printed));
  // These two checks stop the test from passing when the child never got any work done or too few
  // kills happened.
  EXPECT_GT(last_printed, 1) << "the child never answered a change";
  EXPECT_GE(kills, 20);
}

}  // namespace
}  // namespace norvo::calendar
