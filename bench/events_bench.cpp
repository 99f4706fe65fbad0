// Creating 10,000 events, then changing each once, through the event store,
// against the same event and outbox rows written with bare prepared
// statements, one transaction per event as the store does.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_db.h"
#include "calendar/calendars.h"
#include "calendar/event_rows.h"
#include "calendar/events.h"
#include "core/ids.h"
#include "core/json.h"
#include "core/time.h"

namespace {

using namespace norvo;
// Sizes both passes of both benchmarks. The registered names at the end spell out 10000 by hand,
// so a change here has to be made there too.
constexpr int kEvents = 10000;

// Only the title and the description depend on the arguments; the timing is the same for all
// events. 20:00 to 23:00 local is three hours behind UTC, so the end falls at 02:00Z on the next
// day. The baseline's INSERT repeats these times, the zone and the rule as SQL literals, and the
// two must stay equal for the comparison to hold.
calendar::EventFieldsDto fields(int i, const std::string& title) {
  calendar::EventFieldsDto f;
  f.title = title;
  f.description = "Sessão " + std::to_string(i);
  f.timing.timezone_id = "America/Sao_Paulo";
  f.timing.start_local = "2026-03-05T20:00:00";
  f.timing.end_local = "2026-03-05T23:00:00";
  f.timing.start_utc = "2026-03-05T23:00:00Z";
  f.timing.end_utc = "2026-03-06T02:00:00Z";
  f.rrule = "FREQ=WEEKLY";
  return f;
}

// The database and the calendar are set up before the loop and are not timed. The first pass keeps
// the ids so that the second can change each event exactly once; the 1 in the update is the base
// revision the baseline records for the same step.
void EventsCreateUpdate(benchmark::State& state) {
  bench::BenchDb b;
  const std::string cal = calendar::get_or_create_workspace_calendar(b.conn(), b.space, "America/Sao_Paulo").id;
  for (auto _ : state) {
    std::vector<std::string> ids;
    ids.reserve(kEvents);
    for (int i = 0; i < kEvents; ++i)
      ids.push_back(calendar::create_event(b.conn(), b.space, cal, fields(i, "Mesa " + std::to_string(i))).id);
    for (int i = 0; i < kEvents; ++i)
      calendar::update_event(b.conn(), b.space, ids[i],
                             calendar::UpdateEventPayloadDto{1, fields(i, "Mesa nova " + std::to_string(i))});
  }
}

void BaselineCreateUpdate(benchmark::State& state) {
  bench::BenchDb b;
  const std::string cal = calendar::get_or_create_workspace_calendar(b.conn(), b.space, "America/Sao_Paulo").id;
  for (auto _ : state) {
    std::vector<std::string> ids;
    ids.reserve(kEvents);
    // Prepared once per iteration and reused for every row. ?6 fills both created_at and
    // updated_at, and sync_revision starts at 1.
    db::Statement insert(b.conn(),
                         "INSERT INTO events (id, calendar_id, creator_id, title, description, location, is_all_day, "
                         "timezone_id, start_local, end_local, start_utc, end_utc, rrule, availability, status, "
                         "sync_revision, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, '', 0, "
                         "'America/Sao_Paulo', '2026-03-05T20:00:00', '2026-03-05T23:00:00', "
                         "'2026-03-05T23:00:00Z', '2026-03-06T02:00:00Z', 'FREQ=WEEKLY', 'BUSY', 'CONFIRMED', 1, ?6, "
                         "?6)");
    // The revision can be the literal 2 because each row was inserted with 1 and is updated once.
    db::Statement update(b.conn(), "UPDATE events SET title = ?1, sync_revision = 2, updated_at = ?2 WHERE id = ?3");
    db::Statement outbox(b.conn(),
                         "INSERT INTO sync_outbox (mutation_id, workspace_id, device_id, user_id, entity_type, "
                         "entity_id, operation, base_sync_revision, resulting_sync_revision, payload_json, status, "
                         "attempt_count, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 'EVENT', ?5, ?6, ?7, ?8, ?9, "
                         "'PENDING', 0, ?10, ?10)");
    // Builds the outbox payload through the calendar code's own event_sync_state, so the baseline
    // also pays for turning the whole event into JSON. The event is put together from fields(),
    // not read back from its row.
    auto state_of = [&](const std::string& id, const std::string& title, int i) {
      calendar::EventDto e;
      e.calendar_id = cal;
      const auto f = fields(i, title);
      e.title = f.title;
      e.description = f.description;
      e.timezone_id = f.timing.timezone_id;
      e.start_local = f.timing.start_local;
      e.end_local = f.timing.end_local;
      e.start_utc = f.timing.start_utc;
      e.end_utc = f.timing.end_utc;
      e.rrule = f.rrule;
      e.availability = "BUSY";
      e.status = "CONFIRMED";
      (void)id;
      return json::write(calendar::event_sync_state(e));
    };
    // Writes the outbox row for one change and must run inside the caller's transaction. base is
    // empty for a creation, which has no earlier revision, and 1 for the update that leads to
    // revision 2.
    auto record = [&](const std::string& id, const char* op, std::optional<std::int64_t> base, std::int64_t next,
                      const std::string& payload, const std::string& now) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so each
      // reuse starts with a reset.
      outbox.reset();
      outbox.bind(1, new_uuid_v7().to_string())
          .bind(2, b.space)
          .bind(3, b.device)
          .bind(4, b.user)
          .bind(5, id)
          .bind(6, op)
          .bind(7, base)
          .bind(8, next)
          .bind(9, payload)
          .bind(10, now)
          .run();
    };
    for (int i = 0; i < kEvents; ++i) {
      const std::string id = new_uuid_v4().to_string();
      const std::string now = now_text();
      const std::string title = "Mesa " + std::to_string(i);
      // IMMEDIATE takes the write lock at once instead of at the first write. The event row and
      // its outbox row are then committed together, once per event.
      db::exec(b.conn(), "BEGIN IMMEDIATE");
      insert.reset();
      insert.bind(1, id).bind(2, cal).bind(3, b.user).bind(4, title).bind(5, "Sessão " + std::to_string(i)).bind(6, now);
      insert.run();
      record(id, "CREATE", std::nullopt, 1, state_of(id, title, i), now);
      db::exec(b.conn(), "COMMIT");
      ids.push_back(id);
    }
    for (int i = 0; i < kEvents; ++i) {
      const std::string now = now_text();
      const std::string title = "Mesa nova " + std::to_string(i);
      db::exec(b.conn(), "BEGIN IMMEDIATE");
      update.reset();
      update.bind(1, title).bind(2, now).bind(3, ids[i]).run();
      // The payload carries the new title, while the same i gives the same description: event 7
      // goes from "Mesa 7" to "Mesa nova 7" and keeps "Sessão 7".
      record(ids[i], "UPDATE", 1, 2, state_of(ids[i], title, i), now);
      db::exec(b.conn(), "COMMIT");
    }
  }
}

}  // namespace

// One iteration is already 10,000 creations and 10,000 updates, so the figure is the time of all
// 20,000 operations. The fixed count also keeps later iterations from running on tables that
// earlier ones have filled.
BENCHMARK(EventsCreateUpdate)->Name("Events/create_then_update_10000")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BaselineCreateUpdate)->Name("Baseline/create_then_update_10000")->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
