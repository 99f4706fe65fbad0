// Kills a process that imports, refreshes a subscription or moves an
// occurrence in a loop at random moments, and checks after every kill that
// the database is sound, each answered write is there whole, and that the
// next import clears every backup temporary the killed ones left.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "calendar/calendars.h"
#include "calendar/events.h"
#include "fixtures/db_fixture.h"
#include "fixtures/killed_child.h"
#include "imports/calendar_imports.h"
#include "imports/subscription_refresh.h"
#include "imports/subscriptions.h"
#include "store/bootstrap.h"
#include "store/rows.h"

namespace norvo::imports {
namespace {

namespace fs = std::filesystem;
using testing::SteadyClock;

// Reads the first column of the first row, taking both a missing row and a NULL as 0. MAX over no
// rows gives one NULL row, so the checks can compare its result as a plain number.
std::int64_t number(sqlite3* conn, const std::string& sql) {
  db::Statement st(conn, sql);
  return st.step() && !st.is_null(0) ? st.int64(0) : 0;
}

// A folder that does not exist yet counts as holding no temporaries; directory_iterator would
// throw on it. A name matches with ".tmp" anywhere in it, not just at its end.
std::vector<std::string> temporaries_in(const fs::path& dir) {
  std::vector<std::string> found;
  if (!fs::exists(dir)) return found;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find(".tmp") != std::string::npos) found.push_back(name);
  }
  return found;
}

class ImportCrash : public ::testing::Test {
 protected:
  // The child only opens the database: it neither migrates it nor creates the space and calendar
  // it is given, so all of that must be in place here. The connection closes on return, before any
  // child starts.
  void SetUp() override {
    db::Connection conn = db::open_database(db_path());
    db::run_migrations(conn.get(), backups());
    space = db::bootstrap_local(conn.get()).workspace_id;
    calendar_id = calendar::get_or_create_workspace_calendar(conn.get(), space, "America/Sao_Paulo").id;
  }

  fs::path db_path() const { return dir.path() / "norvo.db"; }
  fs::path backups() const { return dir.path() / "backups"; }

  // Kills the child `mode` many times; `check` looks at the database after
  // each kill, given the last round the child answered.
  template <class Check>
  void kill_repeatedly(const std::vector<std::string>& extra, std::int64_t& last, Check check) {
    // The seed is fixed, so the sequence of waits repeats from run to run. Where a kill lands
    // inside a write still depends on the speed of the machine.
    std::mt19937 rng(20261219);
    // The short end can kill a child before its first answer, which is why the checks must accept
    // `last` still being 0.
    std::uniform_int_distribution<int> wait_ms(5, 400);
    const auto stop = SteadyClock::now() + std::chrono::seconds(15);
    int kills = 0;
    // An ASSERT inside `check` only returns from that lambda, so HasFatalFailure is what stops the
    // loop after a failed check. Waits average about 200 ms, so 80 kills need some 16 s and the 15
    // s limit tends to end the loop first.
    while (SteadyClock::now() < stop && kills < 80 && !HasFatalFailure()) {
      std::vector<std::string> args = {NORVO_IMPORT_CRASH_CHILD, db_path().string(), backups().string(), space,
                                       calendar_id};
      // `extra` starts with the mode, which lands in the child's argv[5]; the subscription or
      // event id, when there is one, follows as argv[6].
      args.insert(args.end(), extra.begin(), extra.end());
      const testing::Child child = testing::spawn_child(args);
      ASSERT_GT(child.pid, 0);
      ASSERT_TRUE(testing::run_and_kill(child, last, SteadyClock::now() + std::chrono::milliseconds(wait_ms(rng))))
          << "the child ended by itself";
      ++kills;
      // The database is opened anew after each kill, so SQLite first recovers whatever journal the
      // dead process left. The connection closes at the end of the turn, before the next child
      // starts.
      db::Connection conn = db::open_database(db_path());
      db::Statement integrity(conn.get(), "PRAGMA integrity_check");
      ASSERT_TRUE(integrity.step());
      ASSERT_EQ(integrity.text(0), "ok") << "after kill " << kills;
      check(conn.get(), kills);
    }
    std::printf("%d kills, last answered round %lld\n", kills, static_cast<long long>(last));
    // Without this, a run whose children all died before answering would pass having proved
    // nothing.
    EXPECT_GT(last, 0) << "the child never answered";
  }

  // A later import, in this process, leaves no temporary in the folder.
  void expect_next_import_clears_temporaries() {
    // Call this after kill_repeatedly has returned, when no child is writing to the folder.
    // Comparing with an empty list makes a failure print the names left behind.
    db::Connection conn = db::open_database(db_path());
    ImportItemDto item;
    item.external_uid = "depois";
    item.fields.title = "Depois";
    item.fields.timing.is_all_day = true;
    item.fields.timing.timezone_id = "America/Sao_Paulo";
    item.fields.timing.start_date = "2026-05-01";
    item.fields.timing.end_date = "2026-05-01";
    import_calendar_events(conn.get(), backups(), space, calendar_id, {"depois.ics", {item}});
    EXPECT_EQ(temporaries_in(backups()), std::vector<std::string>{});
  }

  testing::TempDir dir;
  std::string space, calendar_id;
};

TEST_F(ImportCrash, EveryAnsweredImportIsThereWholeAndTheNextOneClearsWhatKillsLeft) {
  std::int64_t last = 0;
  // `last` is captured by reference, so the check sees the value updated by the latest run, not
  // the 0 it starts with.
  kill_repeatedly({"import"}, last, [&](sqlite3* conn, int kills) {
    const std::int64_t imports = number(conn, "SELECT COUNT(*) FROM event_imports");
    // At least, not exactly: a child can be killed after its import is committed and before it
    // prints the round. With 6 answered, 7 imports are fine and 5 mean one was lost.
    ASSERT_GE(imports, last) << "after kill " << kills;
    // Each import holds its 40 events, each with its cancelled day, and an
    // outbox record for every one of them: none half there.
    ASSERT_EQ(number(conn, "SELECT COUNT(*) FROM events"), imports * 40) << "after kill " << kills;
    // The totals are tied to the imports found, not to `last`, so an unanswered import must be
    // whole too. Three imports mean 120 events, 120 overrides and 240 outbox records.
    ASSERT_EQ(number(conn, "SELECT COUNT(*) FROM event_imports WHERE imported_count <> 40"), 0);
    ASSERT_EQ(number(conn, "SELECT COUNT(*) FROM event_overrides"), imports * 40);
    ASSERT_EQ(number(conn, "SELECT COUNT(*) FROM sync_outbox WHERE entity_type IN ('EVENT', 'EVENT_OVERRIDE')"),
              imports * 80);
  });
  expect_next_import_clears_temporaries();
}

TEST_F(ImportCrash, EveryAnsweredRefreshIsThereWhole) {
  std::string subscription;
  {
    // The inner scope closes this connection before the first child opens the file.
    db::Connection conn = db::open_database(db_path());
    subscription = create_subscription(conn.get(), space, calendar_id, "Clube", std::nullopt).id;
  }
  std::int64_t last = 0;
  kill_repeatedly({"refresh", subscription}, last, [&](sqlite3* conn, int kills) {
    // The inner query needs no condition because this test creates just one subscription.
    const std::string mine = "import_id = (SELECT import_id FROM calendar_subscriptions)";
    const std::int64_t events = number(conn, "SELECT COUNT(*) FROM events WHERE " + mine);
    // Before the first answer a kill may leave no events at all. Once a round is answered, or any
    // event exists, all 40 must be there; the count never grows, since each refresh sends the same
    // identifiers, s0 to s39.
    if (last == 0 && events == 0) return;
    ASSERT_EQ(events, 40) << "after kill " << kills;
    // One refresh titled them all: never two titles at once.
    ASSERT_EQ(number(conn, "SELECT COUNT(DISTINCT title) FROM events WHERE " + mine), 1) << "after kill " << kills;
    // The title carries the round: "t12" gives 12. It may be ahead of `last` when the kill came
    // between the write and its answer.
    ASSERT_GE(number(conn, "SELECT MAX(CAST(SUBSTR(title, 2) AS INTEGER)) FROM events WHERE " + mine), last);
  });
  expect_next_import_clears_temporaries();
}

TEST_F(ImportCrash, EveryAnsweredOverrideIsThereWithItsRecords) {
  std::string event;
  {
    db::Connection conn = db::open_database(db_path());
    calendar::EventFieldsDto f;
    f.title = "Mesa";
    // Five days from 1 March, so the occurrence of 2 March that the child moves to the 3rd belongs
    // to the series.
    f.rrule = "FREQ=DAILY;COUNT=5";
    f.timing.is_all_day = true;
    f.timing.timezone_id = "America/Sao_Paulo";
    f.timing.start_date = "2026-03-01";
    f.timing.end_date = "2026-03-01";
    event = calendar::create_event(conn.get(), space, calendar_id, f).id;
  }
  std::int64_t last = 0;
  kill_repeatedly({"override", event}, last, [&](sqlite3* conn, int kills) {
    if (last == 0 && number(conn, "SELECT COUNT(*) FROM event_overrides") == 0) return;
    // Each round moves the same occurrence, so it must rewrite the one row and not add another.
    ASSERT_EQ(number(conn, "SELECT COUNT(*) FROM event_overrides"), 1) << "after kill " << kills;
    const std::int64_t round = number(conn, "SELECT CAST(SUBSTR(title, 2) AS INTEGER) FROM event_overrides");
    ASSERT_GE(round, last) << "after kill " << kills;
    // Revision r of the override has r records.
    ASSERT_EQ(number(conn, "SELECT sync_revision FROM event_overrides"), round);
    // Rounds start at 1 and go on from the stored title, so after round 7 there are exactly 7
    // records. A title saved without its record, or a record without its title, would break the
    // equality.
    ASSERT_EQ(number(conn, "SELECT COUNT(*) FROM sync_outbox WHERE entity_type = 'EVENT_OVERRIDE'"), round);
  });
  expect_next_import_clears_temporaries();
}

}  // namespace
}  // namespace norvo::imports
