// Merging the account's 5,000-entry reminders document into an empty store
// and into a store that already holds the same 5,000 rows, against the same
// statements prepared once and run in one transaction.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_db.h"
#include "calendar/calendars.h"
#include "calendar/event_reminders.h"
#include "calendar/events.h"
#include "core/time.h"
#include "store/rows.h"
#include "sync/account_reminders.h"

namespace {

using namespace norvo;
// Measures the account's reminder merge in two starting states, each next to a hand-written SQLite
// version of the same job. World creates the events and builds the document that refers to them,
// and Plain holds the baseline's prepared statements on World's connection. The empty-store pair
// wipes the reminder tables with the clock paused before each round. The same-rows pair merges
// once before its loop, so every timed round finds the rows already there.
constexpr int kEvents = 2500;  // two reminders each

struct World {
  bench::BenchDb b;
  calendar::AccountRemindersDoc doc;

  World() {
    const std::string cal = calendar::get_or_create_workspace_calendar(b.conn(), b.space, "America/Sao_Paulo").id;
    // One stamp, an hour before set-up, is shared by the whole document.
    const std::string at = format_record_time(std::chrono::system_clock::now() - std::chrono::hours(1));
    for (int i = 0; i < kEvents; ++i) {
      calendar::EventFieldsDto f;
      f.title = "Sessão " + std::to_string(i);
      f.timing.is_all_day = true;
      f.timing.timezone_id = "America/Sao_Paulo";
      f.timing.start_date = "2026-03-05";
      f.timing.end_date = "2026-03-05";
      const std::string id = calendar::create_event(b.conn(), b.space, cal, f).id;
      // Both entries of an event differ only in minutes, so (event, 15) and (event, 60) are
      // separate keys: 2,500 events give 5,000 entries.
      for (int m : {15, 60}) doc.reminders.push_back({id, b.space, m, true, {"aparelho-b"}, at});
    }
  }
  // The events stay, so the ids in the document still resolve in the next round.
  void clear() { db::exec(b.conn(), "DELETE FROM event_reminders; DELETE FROM event_reminder_removals;"); }
};

// The merge's statements, prepared once.
struct Plain {
  // The connection is borrowed and has to outlive this object. The benchmarks declare World first
  // and Plain second, so the statements are finalized while the database is still open.
  explicit Plain(sqlite3* c) : c(c) {
    auto prep = [&](const char* sql) {
      sqlite3_stmt* s = nullptr;
      sqlite3_prepare_v2(c, sql, -1, &s, nullptr);
      return s;
    };
    // A hit in either the live or the parked table is enough, hence LIMIT 1. A live row without
    // updated_at falls back to created_at.
    local = prep(
        "SELECT COALESCE(updated_at, created_at), off_devices FROM event_reminders WHERE user_id = ?1 AND event_id = "
        "?2 AND minutes_before = ?3 UNION ALL SELECT updated_at, off_devices FROM parked_reminders WHERE user_id = "
        "?1 AND event_id = ?2 AND minutes_before = ?3 LIMIT 1");
    removal = prep(
        "SELECT removed_at FROM event_reminder_removals WHERE user_id = ?1 AND event_id = ?2 AND minutes_before = ?3");
    unremove = prep(
        "DELETE FROM event_reminder_removals WHERE user_id = ?1 AND event_id = ?2 AND minutes_before = ?3");
    exists = prep("SELECT EXISTS(SELECT 1 FROM events WHERE id = ?1)");
    // ?4 fills both created_at and updated_at of a new row. On a conflict created_at keeps its old
    // value and only off_devices and updated_at change.
    insert = prep(
        "INSERT INTO event_reminders (user_id, event_id, minutes_before, created_at, off_devices, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?4) ON CONFLICT DO UPDATE SET off_devices = excluded.off_devices, updated_at = "
        "excluded.updated_at");
    unpark = prep("DELETE FROM parked_reminders WHERE user_id = ?1 AND event_id = ?2 AND minutes_before = ?3");
    // Live and parked rows are listed with 1 and removals with 0. The LEFT JOINs keep a removal
    // whose event is gone, with an empty workspace id, while a live row needs its event and
    // calendar. Sorting by columns 1 and 3 puts an event's 15 before its 60.
    listing = prep(
        "SELECT r.event_id, c.workspace_id, r.minutes_before, 1, r.off_devices, COALESCE(r.updated_at, r.created_at) "
        "FROM event_reminders r JOIN events e ON e.id = r.event_id JOIN calendars c ON c.id = e.calendar_id WHERE "
        "r.user_id = ?1 UNION ALL SELECT p.event_id, p.workspace_id, p.minutes_before, 1, p.off_devices, "
        "p.updated_at FROM parked_reminders p WHERE p.user_id = ?1 UNION ALL SELECT x.event_id, "
        "COALESCE(c.workspace_id, ''), x.minutes_before, 0, '[]', x.removed_at FROM event_reminder_removals x LEFT "
        "JOIN events e ON e.id = x.event_id LEFT JOIN calendars c ON c.id = e.calendar_id WHERE x.user_id = ?1 "
        "ORDER BY 1, 3");
  }
  ~Plain() {
    // Finalizing a null statement does nothing, so one that failed to prepare needs no check here.
    for (sqlite3_stmt* s : {local, removal, unremove, exists, insert, unpark, listing}) sqlite3_finalize(s);
  }
  void key(sqlite3_stmt* s, const std::string& user, const calendar::AccountReminder& r) {
    // SQLite refuses new bindings on a statement that was stepped and not reset.
    sqlite3_reset(s);
    // SQLITE_STATIC makes no copy, so the user and the entry must stay alive and unchanged until
    // the step is done; merge's arguments do.
    sqlite3_bind_text(s, 1, user.data(), static_cast<int>(user.size()), SQLITE_STATIC);
    sqlite3_bind_text(s, 2, r.event_id.data(), static_cast<int>(r.event_id.size()), SQLITE_STATIC);
    sqlite3_bind_int(s, 3, r.minutes);
  }
  void merge(const std::string& user, const calendar::AccountRemindersDoc& doc) {
    // Takes the write lock at once and makes the whole merge one commit instead of one for each
    // writing statement.
    sqlite3_exec(c, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    const std::string off = "[\"aparelho-b\"]";
    for (const auto& r : doc.reminders) {
      key(local, user, r);
      // Over the same rows this ends each entry after one lookup. Into an empty store each entry
      // runs six statements, 30,000 for the document.
      if (sqlite3_step(local) == SQLITE_ROW) continue;  // the same row: nothing to write
      key(removal, user, r);
      sqlite3_step(removal);
      key(unremove, user, r);
      sqlite3_step(unremove);
      // Bound by hand because the event id is ?1 here, where key() would put the user.
      sqlite3_reset(exists);
      sqlite3_bind_text(exists, 1, r.event_id.data(), static_cast<int>(r.event_id.size()), SQLITE_STATIC);
      sqlite3_step(exists);
      key(insert, user, r);
      sqlite3_bind_text(insert, 4, r.updated_at.data(), static_cast<int>(r.updated_at.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 5, off.data(), static_cast<int>(off.size()), SQLITE_STATIC);
      sqlite3_step(insert);
      key(unpark, user, r);
      sqlite3_step(unpark);
    }
    sqlite3_reset(listing);
    sqlite3_bind_text(listing, 1, user.data(), static_cast<int>(user.size()), SQLITE_STATIC);
    // The rows are stepped but not read, so what counts is the cost of producing the sorted
    // listing.
    while (sqlite3_step(listing) == SQLITE_ROW) {
    }
    sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3* c;
  sqlite3_stmt *local, *removal, *unremove, *exists, *insert, *unpark, *listing;
};

void MergeIntoEmpty(benchmark::State& state) {
  World w;
  for (auto _ : state) {
    state.PauseTiming();
    w.clear();
    state.ResumeTiming();
    sync::merge_account_reminders(w.b.conn(), w.doc);
  }
}

void BaselineIntoEmpty(benchmark::State& state) {
  World w;
  Plain p(w.b.conn());
  for (auto _ : state) {
    state.PauseTiming();
    w.clear();
    state.ResumeTiming();
    p.merge(w.b.user, w.doc);
  }
}

void MergeIntoSameRows(benchmark::State& state) {
  World w;
  // This first merge is untimed and fills the store for the loop.
  sync::merge_account_reminders(w.b.conn(), w.doc);
  for (auto _ : state) sync::merge_account_reminders(w.b.conn(), w.doc);
}

void BaselineIntoSameRows(benchmark::State& state) {
  World w;
  Plain p(w.b.conn());
  p.merge(w.b.user, w.doc);
  for (auto _ : state) p.merge(w.b.user, w.doc);
}

BENCHMARK(MergeIntoEmpty)->Unit(benchmark::kMillisecond);
BENCHMARK(BaselineIntoEmpty)->Unit(benchmark::kMillisecond);
BENCHMARK(MergeIntoSameRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BaselineIntoSameRows)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
