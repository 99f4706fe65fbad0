// Importing 10,000 calendar items (a tenth with an override) and refreshing
// a subscription of 10,000 items, first and then unchanged, against the
// same rows written (or looked up) with bare prepared statements in one
// transaction. The import's safety backup is timed on its own, so the
// import can be read with and without it.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_db.h"
#include "calendar/calendars.h"
#include "calendar/event_overrides.h"
#include "calendar/event_rows.h"
#include "core/checksum.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/time.h"
#include "imports/calendar_imports.h"
#include "imports/subscription_refresh.h"
#include "imports/subscriptions.h"
#include "store/backup.h"

namespace {

using namespace norvo;
// Times whole imports and refreshes next to hand-written SQL that touches comparable rows. Each
// write benchmark builds a new Space with the clock paused and then times a single call; the
// hand-written side goes through bare_import, which adds the item rows when it stands in for a
// refresh. The two unchanged-refresh benchmarks instead fill one Space before the loop and pass
// over it repeatedly, since a pass that finds nothing changed can be run again on the same data.
// Both count their matches and report an error when any item is missed.
constexpr int kItems = 10000;

// Uids differ per item because the refresh and its baseline look rows up by them, while the timing
// is the same for all. With the default n, the 1,000 items whose index divides by 10 become weekly
// series.
std::vector<imports::ImportItemDto> feed(int n = kItems) {
  std::vector<imports::ImportItemDto> items;
  items.reserve(n);
  for (int i = 0; i < n; ++i) {
    imports::ImportItemDto it;
    it.external_uid = "evento-" + std::to_string(i) + "@agenda.exemplo.com";
    it.fields.title = "Sessão " + std::to_string(i);
    it.fields.description = "Mesa de quinta na loja, sala " + std::to_string(i % 7);
    it.fields.location = "Loja do centro";
    it.fields.timing.timezone_id = "America/Sao_Paulo";
    it.fields.timing.start_local = "2026-03-05T20:00:00";
    it.fields.timing.end_local = "2026-03-05T23:00:00";
    // Local and UTC texts must name the same instant: at three hours behind UTC, 20:00 becomes
    // 23:00Z, and the 23:00 end crosses midnight to 02:00Z on the 6th.
    it.fields.timing.start_utc = "2026-03-05T23:00:00Z";
    it.fields.timing.end_utc = "2026-03-06T02:00:00Z";
    if (i % 10 == 0) {
      it.fields.rrule = "FREQ=WEEKLY";
      calendar::SetEventOverridePayloadDto o;
      // Seven days after the start on 5 March, so it names the second date that the weekly rule
      // yields.
      o.original_start = "2026-03-12T20:00:00";
      o.override_type = "CANCELLED";
      it.overrides.push_back(o);
    }
    items.push_back(std::move(it));
  }
  return items;
}

// Members are initialised in the order they are declared, so db must stay first: calendar and
// backups both read from it. The destructor body runs before the members go, so the backups are
// removed while db still exists.
struct Space {
  bench::BenchDb db;
  std::string calendar = calendar::get_or_create_workspace_calendar(db.conn(), db.space, "America/Sao_Paulo").id;
  std::filesystem::path backups = std::filesystem::temp_directory_path() / ("norvo-bench-backups-" + db.space);
  ~Space() {
    // With an error_code, remove_all does not throw on a file system error, which inside a
    // destructor would end the process.
    std::error_code ec;
    std::filesystem::remove_all(backups, ec);
  }
};

// The event's outbox payload as the store writes it.
std::string event_state(const std::string& calendar, const imports::ImportItemDto& it) {
  // BUSY and CONFIRMED repeat the literals that bare_import puts in the events row, so row and
  // payload agree. No id is set here; bare_import passes it separately, as the outbox row's
  // entity_id.
  calendar::EventDto e;
  e.calendar_id = calendar;
  e.title = it.fields.title;
  e.description = it.fields.description;
  e.location = it.fields.location;
  e.timezone_id = it.fields.timing.timezone_id;
  e.start_local = it.fields.timing.start_local;
  e.end_local = it.fields.timing.end_local;
  e.start_utc = it.fields.timing.start_utc;
  e.end_utc = it.fields.timing.end_utc;
  e.rrule = it.fields.rrule;
  e.availability = "BUSY";
  e.status = "CONFIRMED";
  return json::write(calendar::event_sync_state(e));
}

// The rows an import writes, with bare statements in one transaction: the
// import row, each event with its link and CREATE record, each override
// with its record. With `fingerprints`, also the item rows of a refresh.
void bare_import(Space& s, const std::vector<imports::ImportItemDto>& items, bool fingerprints) {
  // For the default feed this comes to 22,001 rows: 1 import, 10,000 events, 1,000 overrides and
  // 11,000 outbox records. With fingerprints it is 32,001.
  sqlite3* conn = s.db.conn();
  const std::string now = now_text();
  const std::string import_id = new_uuid_v4().to_string();
  // IMMEDIATE takes the write lock at the start instead of at the first insert, and the single
  // transaction means one commit for all the rows.
  db::exec(conn, "BEGIN IMMEDIATE");
  db::Statement(conn, "INSERT INTO event_imports (id, calendar_id, source_name, imported_count, created_at) "
                      "VALUES (?1, ?2, 'Agenda', 0, ?3)")
      .bind(1, import_id)
      .bind(2, s.calendar)
      .bind(3, now)
      .run();
  // Each statement is prepared once and rebound for every item, so parsing the SQL is not paid per
  // row. ?13 fills both created_at and updated_at.
  db::Statement event(conn,
                      "INSERT INTO events (id, calendar_id, creator_id, title, description, location, is_all_day, "
                      "timezone_id, start_local, end_local, start_utc, end_utc, rrule, availability, status, "
                      "sync_revision, created_at, updated_at, external_uid, import_id) VALUES (?1, ?2, ?3, ?4, ?5, "
                      "?6, 0, ?7, ?8, ?9, ?10, ?11, ?12, 'BUSY', 'CONFIRMED', 1, ?13, ?13, ?14, ?15)");
  db::Statement override_row(conn,
                             "INSERT INTO event_overrides (id, event_id, original_start, override_type, source, "
                             "sync_revision, created_at, updated_at) VALUES (?1, ?2, ?3, 'CANCELLED', 'USER', 1, ?4, "
                             "?4)");
  db::Statement outbox(conn,
                       "INSERT INTO sync_outbox (mutation_id, workspace_id, device_id, user_id, entity_type, "
                       "entity_id, operation, base_sync_revision, resulting_sync_revision, payload_json, status, "
                       "attempt_count, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'CREATE', NULL, 1, "
                       "?7, 'PENDING', 0, ?8, ?8)");
  // The subscription id is not passed in: the SELECT takes a single existing row, so the caller
  // must have created exactly the one subscription meant. With none, the insert adds no row and
  // raises no error.
  db::Statement item_row(conn,
                         "INSERT INTO calendar_subscription_items (subscription_id, external_uid, fingerprint) "
                         "SELECT id, ?1, ?2 FROM calendar_subscriptions LIMIT 1");
  // Captures by reference, so it shares the one outbox statement and the one `now` with the whole
  // run. All eight parameters are bound on every call, because SQLite keeps old bindings across a
  // reset.
  auto record = [&](const char* kind, const std::string& id, const std::string& payload) {
    outbox.bind(1, new_uuid_v7().to_string())
        .bind(2, s.db.space)
        .bind(3, s.db.device)
        .bind(4, s.db.user)
        .bind(5, kind)
        .bind(6, id)
        .bind(7, payload)
        .bind(8, now);
    outbox.run();
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so every run
    // here is followed by a reset.
    outbox.reset();
  };
  for (const imports::ImportItemDto& it : items) {
    const std::string id = new_uuid_v4().to_string();
    const auto& t = it.fields.timing;
    event.bind(1, id)
        .bind(2, s.calendar)
        .bind(3, s.db.user)
        .bind(4, it.fields.title)
        .bind(5, it.fields.description)
        .bind(6, it.fields.location)
        .bind(7, t.timezone_id)
        .bind(8, t.start_local)
        .bind(9, t.end_local)
        .bind(10, t.start_utc)
        .bind(11, t.end_utc)
        .bind(12, it.fields.rrule)
        .bind(13, now)
        .bind(14, it.external_uid)
        .bind(15, import_id);
    event.run();
    event.reset();
    record("EVENT", id, event_state(s.calendar, it));
    for (const auto& o : it.overrides) {
      const std::string oid = new_uuid_v4().to_string();
      override_row.bind(1, oid).bind(2, id).bind(3, o.original_start).bind(4, now);
      override_row.run();
      override_row.reset();
      // The type is a literal here and in the override row's SQL, so a feed with any other
      // override_type would need both changed.
      json::Value p = json::Value::object();
      p["eventId"] = id;
      p["originalStart"] = o.original_start;
      p["overrideType"] = "CANCELLED";
      record("EVENT_OVERRIDE", oid, json::write(p));
    }
    if (fingerprints) {
      // The digest covers only the uid, not item_fingerprint_text, so it stands for the cost of
      // one hash and one insert per item; a real refresh would not recognise it.
      item_row.bind(1, it.external_uid).bind(2, sha256_hex(it.external_uid).value());
      item_row.run();
      item_row.reset();
    }
  }
  db::exec(conn, "COMMIT");
}

void Import(benchmark::State& state) {
  std::unique_ptr<Space> s;
  for (auto _ : state) {
    state.PauseTiming();
    s.reset();  // the previous folder goes outside the timing
    s = std::make_unique<Space>();
    // Built while paused, but destroyed at the end of the loop body with the clock running. The
    // item vector in BaselineImport behaves the same way, so the pair stays comparable.
    const imports::ImportEventsPayloadDto payload{"Agenda", feed()};
    state.ResumeTiming();
    imports::import_calendar_events(s->db.conn(), s->backups, s->db.space, s->calendar, payload);
  }
}

void ImportBackupAlone(benchmark::State& state) {
  std::unique_ptr<Space> s;
  for (auto _ : state) {
    state.PauseTiming();
    s.reset();  // the previous folder goes outside the timing
    s = std::make_unique<Space>();
    // No feed is built: the database is in the state in which Import finds it when its timed call
    // begins.
    state.ResumeTiming();
    db::create_automatic_backup(s->db.conn(), s->backups, "antes_de_importar_agenda");
  }
}

void BaselineImport(benchmark::State& state) {
  std::unique_ptr<Space> s;
  for (auto _ : state) {
    state.PauseTiming();
    s.reset();  // the previous folder goes outside the timing
    s = std::make_unique<Space>();
    const auto items = feed();
    state.ResumeTiming();
    bare_import(*s, items, false);
  }
}

void RefreshFirst(benchmark::State& state) {
  std::unique_ptr<Space> s;
  for (auto _ : state) {
    state.PauseTiming();
    s.reset();  // the previous folder goes outside the timing
    s = std::make_unique<Space>();
    const auto sub = imports::create_subscription(s->db.conn(), s->db.space, s->calendar, "Clube", std::nullopt);
    const auto items = feed();
    state.ResumeTiming();
    imports::apply_subscription_items(s->db.conn(), sub.id, items);
  }
}

void BaselineRefreshFirst(benchmark::State& state) {
  std::unique_ptr<Space> s;
  for (auto _ : state) {
    state.PauseTiming();
    s.reset();  // the previous folder goes outside the timing
    s = std::make_unique<Space>();
    // The returned id is not needed, because bare_import picks up the only subscription through
    // its LIMIT 1.
    imports::create_subscription(s->db.conn(), s->db.space, s->calendar, "Clube", std::nullopt);
    const auto items = feed();
    state.ResumeTiming();
    bare_import(*s, items, true);
  }
}

void RefreshUnchanged(benchmark::State& state) {
  Space s;
  const auto sub = imports::create_subscription(s.db.conn(), s.db.space, s.calendar, "Clube", std::nullopt);
  const auto items = feed();
  // This untimed first pass stores the items, so the timed passes have something to compare with.
  imports::apply_subscription_items(s.db.conn(), sub.id, items);
  for (auto _ : state) {
    const auto r = imports::apply_subscription_items(s.db.conn(), sub.id, items);
    if (r.unchanged != static_cast<std::uint64_t>(kItems)) state.SkipWithError("the feed was not unchanged");
  }
}

// The least an unchanged refresh must do: one SHA-256 and two indexed
// lookups per item.
void BaselineRefreshUnchanged(benchmark::State& state) {
  Space s;
  const auto sub = imports::create_subscription(s.db.conn(), s.db.space, s.calendar, "Clube", std::nullopt);
  const auto items = feed();
  imports::apply_subscription_items(s.db.conn(), sub.id, items);
  std::vector<std::string> texts;
  // Built before the loop and kept parallel to items, so the baseline pays for the hash but not
  // for composing the text.
  for (const auto& it : items) texts.push_back(imports::item_fingerprint_text(it, std::nullopt));
  sqlite3* conn = s.db.conn();
  db::Statement stored(conn,
                       "SELECT fingerprint FROM calendar_subscription_items WHERE subscription_id = ?1 AND "
                       "external_uid = ?2");
  db::Statement event(conn, "SELECT id, import_id FROM events WHERE calendar_id = ?1 AND external_uid = ?2");
  for (auto _ : state) {
    std::size_t same = 0;
    // One transaction around the loop spares each lookup from opening and closing its own.
    db::exec(conn, "BEGIN IMMEDIATE");
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::string fingerprint = sha256_hex(texts[i]).value();
      stored.bind(1, sub.id).bind(2, items[i].external_uid);
      // The text has to be compared before the reset, which ends access to the row.
      const bool match = stored.step() && stored.text(0) == fingerprint;
      stored.reset();
      event.bind(1, s.calendar).bind(2, items[i].external_uid);
      // step() stands on the left so that the event lookup runs even when the fingerprint differs;
      // swapped, a mismatch would skip half of the work being timed.
      if (event.step() && match) ++same;
      event.reset();
    }
    db::exec(conn, "COMMIT");
    if (same != items.size()) state.SkipWithError("the fingerprints did not match");
  }
}

}  // namespace

// One iteration per repetition gives each of the three samples its own new Space.
BENCHMARK(Import)->Name("Import/10000_items")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(ImportBackupAlone)->Name("Import/backup_alone")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BaselineImport)->Name("Baseline/import_10000_rows")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(RefreshFirst)->Name("Refresh/first_10000_items")->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BaselineRefreshFirst)
    ->Name("Baseline/first_refresh_10000_rows")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);
// No fixed iteration count: the passes are repeatable, so the library chooses how many to run.
BENCHMARK(RefreshUnchanged)->Name("Refresh/unchanged_10000_items")->Unit(benchmark::kMillisecond);
BENCHMARK(BaselineRefreshUnchanged)->Name("Baseline/sha256_and_two_lookups_10000")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
