// A shared calendar of 2,000 events (a tenth of them weekly series with 5
// changed occurrences each) and 1,000 session records, each figure a pair
// whose ratio is what to compare across machines:
//   Push/Unchanged against Baseline/ReadAndDigest: a push that finds the feed
//     unchanged (the share key opened, the feed built, written and digested)
//     against bare statements reading the same rows and SHA-256 of the same
//     text;
//   Pull/ReapplySameFeed against Baseline/ApplyItemsAndLookups: the same feed
//     applied again from revision 0 against applying its items with the
//     subscription machinery plus one record lookup per session record.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "calendar/calendars.h"
#include "calendar/events.h"
#include "calendar/event_overrides.h"
#include "core/checksum.h"
#include "core/ids.h"
#include "core/json.h"
#include "imports/subscription_refresh.h"
#include "notebooks/notebooks.h"
#include "play/session_features.h"
#include "play/session_records.h"
#include "sharing/calendar_share_feed.h"
#include "sharing/calendar_share_pull.h"
#include "sharing/calendar_share_push.h"
#include "store/bootstrap.h"
#include "store/mod.h"
#include "store/rows.h"
#include "sync/keys/account_keys.h"
#include "sync/keys/seal.h"

namespace {

using namespace norvo;

// Sets up two separate stores in temporary folders, an owner with a filled calendar and a
// recipient subscribed to it, and times the sharing code on each beside plain SQL. Both are built
// on first use and then kept, and the recipient takes its feed straight from the owner's database,
// so the owner is always finished first. Set-up brings each side to the point where nothing is
// new: the owner's stored fingerprint matches its feed, and the recipient has already applied that
// feed. The timed loops depend on that state, so a change to the set-up can move them to another
// path.
constexpr int kEvents = 2000;
constexpr int kSeriesEvery = 10;
constexpr int kOverridesPerSeries = 5;
constexpr int kRecordsPerSeries = 5;
const std::string kShare = "5a0c1d2e-3f40-4b5c-8d6e-7f8091a2b3c4";
const std::string kSubscription = "6b1d2e3f-4051-4c6d-9e7f-8091a2b3c4d5";

// Pads to two digits: 7 gives "07" and 12 gives "12".
std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

calendar::EventFieldsDto fields(int n) {
  calendar::EventFieldsDto f;
  f.title = "Sessão " + std::to_string(n);
  f.description = "Mesa número " + std::to_string(n);
  f.timing.timezone_id = "America/Sao_Paulo";
  // For n = 10 this is 2026-11-11. Days stay within 1 to 28, so the date exists in every month.
  const std::string day = "2026-" + two(1 + n % 12) + "-" + two(1 + n % 28);
  f.timing.start_local = day + "T20:00:00";
  f.timing.end_local = day + "T23:00:00";
  f.timing.start_utc = day + "T23:00:00Z";
  // The following day can reach 29, which February 2026 lacks. That would need n % 12 == 1
  // together with n % 28 == 27, and no n fits both: the first leaves 1 when divided by 4, the
  // second leaves 3.
  const std::string next = "2026-" + two(1 + n % 12) + "-" + two(2 + n % 28);
  f.timing.end_utc = next + "T02:00:00Z";
  if (n % kSeriesEvery == 0) f.rrule = "FREQ=WEEKLY";
  return f;
}

// One computer's store: the sharing space with its calendar, or the
// receiving space with a received-share subscription.
struct World {
  World() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "norvo-bench-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, which is why the template is a writable string and
    // not a constant.
    dir = mkdtemp(tmpl.data());
    db::install_notebook_hooks();
    db::Connection c = db::open_database(dir / "norvo.db");
    db::run_migrations(c.get(), dir / "backups");
    const auto ids = db::bootstrap_local(c.get());
    space = ids.workspace_id;
    user = ids.user_id;
    // The connection is used directly for migrations and bootstrap and then handed over; from here
    // on it is reached only through `state`.
    state = std::make_unique<db::DbState>(dir / "norvo.db", dir / "backups", std::move(c));
    state->with_conn([&](sqlite3* conn) {
      calendar_id = calendar::get_or_create_workspace_calendar(conn, space, "America/Sao_Paulo").id;
    });
  }
  ~World() {
    // Closes the store before its folder is deleted. Left to the member destructors, that would
    // happen after remove_all.
    state.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // The raw pointer outlives the with_conn call that produced it, so it may be used only while
  // `state` exists.
  sqlite3* conn() {
    return state->with_conn([](sqlite3* c) { return c; });
  }

  // One event in ten is a series, so the 2,000 events hold 200 series, and 5 overrides and 5
  // records each give 1,000 of both.
  void fill_calendar() {
    sqlite3* c = conn();
    db::exec(c, "BEGIN");
    for (int n = 0; n < kEvents; ++n) {
      const calendar::EventDto e = calendar::create_event(c, space, calendar_id, fields(n));
      if (n % kSeriesEvery != 0) continue;
      const std::string first = *e.start_local;
      for (int k = 1; k <= kOverridesPerSeries; ++k) {
        calendar::SetEventOverridePayloadDto o;
        o.original_start = first;  // replaced below with the k-th week
        date_step(o.original_start, 7 * k);
        // Odd weeks are cancelled and even ones modified, so each series gets three cancellations
        // and two changes.
        o.override_type = k % 2 ? "CANCELLED" : "MODIFIED";
        if (o.override_type == "MODIFIED") {
          // fields() never makes an all-day event, so the second branch applies: a modified week
          // takes the times of the series' first date.
          o.timing = e.is_all_day ? std::optional<calendar::EventTimingDto>() : fields(n).timing;
          o.title = "Mudou";
        }
        calendar::set_event_override_command(c, space, e.id, o);
      }
      for (int k = 0; k < kRecordsPerSeries; ++k) {
        std::string start = first;
        // Weeks 6 to 10, clear of the overrides in weeks 1 to 5. For n = 0, starting 2026-01-01,
        // the overrides run from 8 January to 5 February and the records from 12 February to 12
        // March.
        date_step(start, 7 * (k + 6));
        db::Statement(c,
                      "INSERT INTO session_records (id, workspace_id, event_id, original_start, outcome, "
                      "session_date, recorded_by_name, created_at, updated_at, attendance, absences) VALUES (?1, "
                      "?2, ?3, ?4, 'HELD', ?5, 'Ana', 'x', 'x', 'ABSENCES', '[{\"accountId\":null,\"name\":\"Caio\"}]')")
            .bind(1, new_uuid_v4().to_string())
            .bind(2, space)
            .bind(3, e.id)
            .bind(4, start)
            .bind(5, start.substr(0, 10))
            .run();
      }
    }
    db::exec(c, "COMMIT");
  }

  // Moves a "YYYY-MM-DDTHH:MM:SS" text `days` later.
  static void date_step(std::string& local, int days) {
    std::tm tm{};
    tm.tm_year = std::stoi(local.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(local.substr(5, 2)) - 1;
    tm.tm_mday = std::stoi(local.substr(8, 2)) + days;
    tm.tm_hour = 12;
    // timegm normalises a day past the end of the month: "2026-01-01T20:00:00" plus 35 days sets
    // tm_mday to 36, which becomes 5 February. It works in UTC, so no clock change can shift the
    // date.
    timegm(&tm);
    char out[11];
    std::strftime(out, sizeof out, "%Y-%m-%d", &tm);
    // Only the ten date characters are replaced; the time of day is kept as it was.
    local = std::string(out) + local.substr(10);
  }

  std::filesystem::path dir;
  std::unique_ptr<db::DbState> state;
  std::string space, user, calendar_id;
};

struct Owner {
  Owner() {
    world.fill_calendar();
    sync::hold_account_key(engine, sync::KeyPair::generate());
    db::exec(world.conn(), "INSERT INTO calendar_shares_out (id, workspace_id, target_label, status, key_delivered, "
                           "created_at, updated_at) VALUES ('" + kShare + "', '" + world.space +
                               "', 'beto', 'ACCEPTED', 1, 'x', 'x')");
    // The entry repeats the id, status and key flag of the row just inserted, so the list and the
    // database describe the same share.
    list = json::parse(R"({"outgoing":[{"shareId":")" + kShare + R"(","status":"ACCEPTED","keyDelivered":true,)"
                       R"("feedRevision":1}]})");
    // The first push keeps the key; the fingerprint is then set as an
    // upload would have left it.
    try {
      sharing::push_outgoing_calendar_share(engine, *world.state, list, row());
    } catch (...) {
    }
    const std::string text = sharing::write_calendar_feed(sharing::build_outgoing_feed(world.conn(), world.space));
    // No WHERE is needed, as the table holds just the row inserted above. The digest must be of
    // the exact text the feed writer produces, or the timed push would not find the feed
    // unchanged.
    db::exec(world.conn(), "UPDATE calendar_shares_out SET feed_fingerprint = '" + *sha256_hex(text) + "'");
  }
  // front() needs at least one row, so this may be called only after the constructor's insert.
  play::ShareOutRow row() { return play::list_shares_out(world.conn()).front(); }

  World world;
  SyncEngine engine;
  json::Value list;
};

// Built once, on the first call. Callers fetch it before their timing loop, which keeps the
// filling out of the figures.
Owner& owner() {
  static Owner o;
  return o;
}

void Push_Unchanged(benchmark::State& state) {
  Owner& o = owner();
  // Read after the constructor has set the fingerprint, and reused for every pass.
  const play::ShareOutRow row = o.row();
  for (auto _ : state) sharing::push_outgoing_calendar_share(o.engine, *o.world.state, o.list, row);
}
BENCHMARK(Push_Unchanged)->Unit(benchmark::kMillisecond);

// The same rows read with bare statements, written into one text by hand,
// and digested.
void Baseline_ReadAndDigest(benchmark::State& state) {
  Owner& o = owner();
  sqlite3* c = o.world.conn();
  for (auto _ : state) {
    std::string text = "{";
    // Statements are prepared inside the loop, so their preparation counts in the baseline. The
    // ORDER BY clauses keep the text, and so the digest, the same from pass to pass.
    db::Statement events(c,
                         "SELECT e.id, e.title, e.description, e.location, e.is_all_day, e.timezone_id, e.start_local, "
                         "e.end_local, e.start_utc, e.end_utc, e.start_date, e.end_date, e.rrule, e.holiday_policy, "
                         "e.availability, e.status, e.color FROM events e JOIN calendars k ON k.id = e.calendar_id "
                         "WHERE k.workspace_id = ?1 AND e.is_trashed = 0 ORDER BY e.id");
    events.bind(1, o.world.space);
    db::Statement overrides(c,
                            "SELECT original_start, override_type, source, start_local, end_local, start_utc, "
                            "end_utc, start_date, end_date, title, description, location FROM event_overrides WHERE "
                            "event_id = ?1 ORDER BY original_start");
    db::Statement records(c,
                          "SELECT original_start, outcome, session_date, absences, attendance, notes, makeup_of, "
                          "extras, recorded_by_name FROM session_records WHERE event_id = ?1 ORDER BY original_start");
    while (events.step()) {
      const std::string id = events.text(0);
      for (int i = 0; i < 17; ++i) {
        // Column 4 is is_all_day, the one integer among the 17; the others are read as text.
        if (!events.is_null(i)) text += i == 4 ? std::to_string(events.int64(i)) : events.text(i);
        text += ',';
      }
      // Both child queries run for every event, series or not, which makes 4,000 executions per
      // pass. The reset comes before the bind because the previous event's rows have been stepped
      // through.
      overrides.reset();
      overrides.bind(1, id);
      while (overrides.step())
        for (int i = 0; i < 12; ++i)
          if (!overrides.is_null(i)) text += overrides.text(i) + ',';
      records.reset();
      records.bind(1, id);
      while (records.step())
        for (int i = 0; i < 9; ++i) text += records.text(i) + ',';
    }
    text += '}';
    benchmark::DoNotOptimize(sha256_hex(text));
  }
}
BENCHMARK(Baseline_ReadAndDigest)->Unit(benchmark::kMillisecond);

struct Recipient {
  Recipient() {
    Owner& o = owner();
    feed = sharing::build_outgoing_feed(o.world.conn(), o.world.space);
    db::Statement(world.conn(),
                  "INSERT INTO calendar_subscriptions (id, user_id, workspace_id, calendar_id, name, created_at, "
                  "share_id, share_owner) VALUES (?1, ?2, ?3, ?4, 'Calendário de Ana', 'x', ?5, 'Ana')")
        .bind(1, kSubscription).bind(2, world.user).bind(3, world.space).bind(4, world.calendar_id).bind(5, kShare)
        .run();
    // The first application stores everything, so the timed ones meet items and records that
    // already exist.
    sharing::apply_shared_feed(world.conn(), kSubscription, feed, 1);
  }
  World world;
  sharing::CalendarFeedDto feed;
};

Recipient& recipient() {
  static Recipient r;
  return r;
}

void Pull_ReapplySameFeed(benchmark::State& state) {
  Recipient& r = recipient();
  for (auto _ : state) sharing::apply_shared_feed(r.world.conn(), kSubscription, r.feed, 0);
}
BENCHMARK(Pull_ReapplySameFeed)->Unit(benchmark::kMillisecond);

void Baseline_ApplyItemsAndLookups(benchmark::State& state) {
  Recipient& r = recipient();
  sqlite3* c = r.world.conn();
  for (auto _ : state) {
    imports::apply_subscription_items(c, kSubscription, r.feed.items);
    db::Statement find(c, "SELECT id FROM events WHERE import_id = (SELECT import_id FROM calendar_subscriptions "
                          "WHERE id = ?1) AND external_uid = ?2");
    // Each record costs two lookups: its event by external_uid, then the record by that event's id
    // and original_start. text(0) is read right after the step, so every record's event must
    // already be in the calendar.
    for (const auto& rec : r.feed.records) {
      find.reset();
      find.bind(1, kSubscription).bind(2, rec.event_uid);
      find.step();
      benchmark::DoNotOptimize(play::find_session_record(c, find.text(0), rec.original_start));
    }
  }
}
BENCHMARK(Baseline_ApplyItemsAndLookups)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
