// The calendar reads against the same rows read with plain prepared
// statements into plain structs: a year's window and a whole calendar of
// 500 weekly series (20 overrides each) and 2,000 single events; a month and
// a year of a calendar of 100,000 events, against the rows that reach each
// window; and the event search over 10,000 events with title hits,
// description hits and none. Each figure is a pair, Calendar/<op> and Baseline/<op>; their ratio
// is what to compare across machines.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "calendar/calendars.h"
#include "calendar/event_listing.h"
#include "calendar/event_rows.h"
#include "core/ids.h"
#include "store/bootstrap.h"
#include "store/migrations.h"
#include "store/mod.h"
#include "store/rows.h"

namespace {

using namespace norvo;
namespace fs = std::filesystem;

// Fills temporary databases with generated events and times the calendar's listing and search
// calls next to plain SQLite reads of the same data. There are three data sets, each built in one
// transaction the first time a benchmark asks for it and then kept and only read, apart from a
// temporary id table. The plain side selects the same column lists, copies rows into structs by
// position and, for the listings, adds the overrides in a second step. Results are paired purely
// by benchmark name: the reporter gathers the times and prints the ratios once all runs are done.
constexpr int kSeries = 500;
constexpr int kOverridesPerSeries = 20;
constexpr int kSingles = 2000;
constexpr int kSearchEvents = 10000;

// day_of_year counts from 0 and may run past the year: day_text(2025, 0) is 2025-01-01, and
// day_text(2019, 2708) is 2026-06-01. The fillers rely on this when a series crosses into the next
// year.
std::string day_text(int year, int day_of_year) {
  const date::sys_days d = date::sys_days{date::year{year} / 1 / 1} + date::days{day_of_year};
  const date::year_month_day ymd{d};
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// Owns a temporary folder, the database in it and the two insert statements used for filling. Call
// done_filling once the rows are in: the destructor closes the connection in its body, before the
// statement members are destroyed.
class BenchDb {
 public:
  BenchDb() {
    // mkdtemp writes the folder's final name into this buffer, so it has to be writable.
    std::string tmpl = (fs::temp_directory_path() / "norvo-event-bench-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
    conn_ = db::open_database(dir_ / "norvo.db");
    db::run_migrations(conn_.get(), dir_ / "backups");
    const auto ids = db::bootstrap_local(conn_.get());
    space = ids.workspace_id;
    user = ids.user_id;
    calendar = calendar::get_or_create_workspace_calendar(conn_.get(), space, "UTC").id;
  }
  ~BenchDb() {
    // The database must be closed before its folder is removed; the member destructors would come
    // too late for that.
    conn_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  sqlite3* conn() { return conn_.get(); }

  // A timed event in UTC, three hours long, starting at 19:00 of `day`.
  std::string add_event(const std::string& day, const std::string& title, const std::string& description,
                        const std::optional<std::string>& rrule, const std::string& updated_at) {
    const std::string id = new_uuid_v4().to_string();
    // Prepared on first use and kept for all later rows, since the fillers insert up to 100,000 of
    // them. ?6 is the bare day, from which the SQL makes all four times; local and UTC differ only
    // in the final Z because the zone is UTC.
    if (!insert_event_) {
      insert_event_.emplace(conn(),
                            "INSERT INTO events (id, calendar_id, creator_id, title, description, location, "
                            "timezone_id, start_local, end_local, start_utc, end_utc, rrule, created_at, updated_at) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, 'Loja do bairro', 'UTC', ?6 || 'T19:00:00', "
                            "?6 || 'T22:00:00', ?6 || 'T19:00:00Z', ?6 || 'T22:00:00Z', ?7, ?8, ?8)");
    }
    // Clears the previous run first, as SQLite rejects bindings on a statement that has been
    // stepped and not reset.
    insert_event_->reset();
    insert_event_->bind(1, id)
        .bind(2, calendar)
        .bind(3, user)
        .bind(4, title)
        .bind(5, description)
        .bind(6, day)
        .bind(7, rrule)
        .bind(8, updated_at)
        .run();
    return id;
  }
  // `day` must be a date on which the series occurs, because it is joined to 19:00, the start
  // add_event uses, to name the occurrence. A modified one moves an hour later on the same day; a
  // cancelled one leaves its times and title null.
  void add_override(const std::string& event_id, const std::string& day, bool cancelled) {
    if (!insert_override_) {
      insert_override_.emplace(
          conn(),
          "INSERT INTO event_overrides (id, event_id, original_start, override_type, start_local, end_local, "
          "start_utc, end_utc, title, created_at, updated_at) VALUES (?1, ?2, ?3 || 'T19:00:00', ?4, ?5, ?6, ?7, ?8, "
          "?9, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')");
    }
    auto when = [&](const char* suffix) {
      return cancelled ? std::nullopt : std::optional<std::string>(day + suffix);
    };
    insert_override_->reset();
    insert_override_->bind(1, new_uuid_v4().to_string())
        .bind(2, event_id)
        .bind(3, day)
        .bind(4, cancelled ? "CANCELLED" : "MODIFIED")
        .bind(5, when("T20:00:00"))
        .bind(6, when("T23:00:00"))
        .bind(7, when("T20:00:00Z"))
        .bind(8, when("T23:00:00Z"))
        .bind(9, cancelled ? std::nullopt : std::optional<std::string>("Sessão extra"))
        .run();
  }
  // Finalizes both inserts while the connection is still open. A later add_event would simply
  // prepare its statement again.
  void done_filling() {
    insert_event_.reset();
    insert_override_.reset();
  }

  std::string space, user, calendar;

 private:
  fs::path dir_;
  db::Connection conn_;
  std::optional<db::Statement> insert_event_, insert_override_;
};

// 500 weekly series starting through 2025 and 2026, each with 20
// overrides, and 2,000 single events across 2026.
BenchDb& calendar_db() {
  // The lambda runs once, under the static's initialisation, so the data set is built on the first
  // call and shared afterwards.
  static std::unique_ptr<BenchDb> db = [] {
    auto b = std::make_unique<BenchDb>();
    db::Transaction tx(b->conn());
    for (int s = 0; s < kSeries; ++s) {
      // Series 1 starts on day 7 of 2025, which is 8 January. Odd series fall in 2025 and even
      // ones in 2026, on days 0 to 299.
      const int year = s % 2 ? 2025 : 2026, day = (s * 7) % 300;
      const std::string id = b->add_event(day_text(year, day), "Campanha " + std::to_string(s),
                                          "Mesa semanal da campanha", "FREQ=WEEKLY", "2026-01-01T00:00:00.000Z");
      // Weeks 1 to 20 after the start, with even weeks cancelled and odd ones moved: ten of each
      // per series, 10,000 overrides in all.
      for (int o = 1; o <= kOverridesPerSeries; ++o) b->add_override(id, day_text(year, day + 7 * o), o % 2 == 0);
    }
    for (int e = 0; e < kSingles; ++e)
      b->add_event(day_text(2026, e % 365), "Encontro " + std::to_string(e), "", std::nullopt,
                   "2026-01-01T00:00:00.000Z");
    // Commit comes before done_filling and the return, so the whole filling is written in one go.
    tx.commit();
    b->done_filling();
    return b;
  }();
  return *db;
}

// 10,000 events: every 50th has "dragão" in its title, every 50th other has
// "tesouro" in its description only.
BenchDb& search_db() {
  static std::unique_ptr<BenchDb> db = [] {
    auto b = std::make_unique<BenchDb>();
    db::Transaction tx(b->conn());
    for (int n = 0; n < kSearchEvents; ++n) {
      // Multiples of 50 get the title word, which makes 200 of the 10,000 events. The description
      // word goes to remainder 25, another 200, so no event has both.
      const std::string title = (n % 50 == 0 ? "O dragão da montanha, parte " : "Sessão ") + std::to_string(n);
      std::string description = "Capítulo " + std::to_string(n) + ": a comitiva atravessa a floresta e acampa.";
      if (n % 50 == 25) description += " O tesouro fica aqui.";
      // The minutes and seconds come from n, so n = 75 is stamped 00:01:15. They repeat every
      // 3,600 events, which leaves ties for the search's second sort key, the id.
      b->add_event(day_text(2026, n % 365), title, description, std::nullopt,
                   fmt::format("2026-01-01T00:{:02d}:{:02d}.000Z", n / 60 % 60, n % 60));
    }
    tx.commit();
    b->done_filling();
    return b;
  }();
  return *db;
}

// ---- the plain reads ----------------------------------------------------

struct PlainOverride {
  std::string id, event_id, original_start, override_type, source;
  std::optional<std::string> start_local, end_local, start_utc, end_utc, start_date, end_date, title, description,
      location;
  std::int64_t sync_revision = 0;
  std::string created_at, updated_at;
};

// Strings are owned copies, because SQLite's column pointers stop being valid at the next step.
// That copying is part of the baseline's cost.
struct PlainEvent {
  std::string id, calendar_id, creator_id, title, description, location;
  bool is_all_day = false;
  std::string timezone_id;
  std::optional<std::string> start_local, end_local, start_utc, end_utc, start_date, end_date, rrule, holiday_policy;
  std::string availability, status;
  std::optional<std::string> split_from_event_id;
  bool is_trashed = false;
  std::optional<std::string> trashed_at;
  std::int64_t sync_revision = 0;
  std::string created_at, updated_at;
  std::optional<std::string> color, import_id;
  std::vector<PlainOverride> overrides;
};

// Only for columns that are not NULL: SQLite returns a null pointer for those, and a string cannot
// be built from it. The length comes from the byte count, so an embedded zero byte would not cut
// the text short.
std::string col(sqlite3_stmt* st, int i) {
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)), sqlite3_column_bytes(st, i));
}
std::optional<std::string> opt(sqlite3_stmt* st, int i) {
  // The type is checked first so that NULL becomes an empty optional, distinct from an empty text.
  if (sqlite3_column_type(st, i) == SQLITE_NULL) return std::nullopt;
  return col(st, i);
}

// Finalizes its statement on leaving scope. A copy would finalize the same statement twice, so
// build it in place and lend it out through get().
class Plain {
 public:
  Plain(sqlite3* db, const std::string& sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &st_, nullptr); }
  ~Plain() { sqlite3_finalize(st_); }
  sqlite3_stmt* get() { return st_; }

 private:
  sqlite3_stmt* st_ = nullptr;
};

// Reads by position, so the statement must select kEventColumns and nothing before it; a change to
// the order of that list has to be repeated in these 26 indexes. The loop ends at the first result
// that is not a row.
std::vector<PlainEvent> read_plain_events(sqlite3_stmt* st) {
  std::vector<PlainEvent> out;
  while (sqlite3_step(st) == SQLITE_ROW) {
    PlainEvent e;
    e.id = col(st, 0);
    e.calendar_id = col(st, 1);
    e.creator_id = col(st, 2);
    e.title = col(st, 3);
    e.description = col(st, 4);
    e.location = col(st, 5);
    e.is_all_day = sqlite3_column_int64(st, 6) == 1;
    e.timezone_id = col(st, 7);
    e.start_local = opt(st, 8);
    e.end_local = opt(st, 9);
    e.start_utc = opt(st, 10);
    e.end_utc = opt(st, 11);
    e.start_date = opt(st, 12);
    e.end_date = opt(st, 13);
    e.rrule = opt(st, 14);
    e.holiday_policy = opt(st, 15);
    e.availability = col(st, 16);
    e.status = col(st, 17);
    e.split_from_event_id = opt(st, 18);
    e.is_trashed = sqlite3_column_int64(st, 19) == 1;
    e.trashed_at = opt(st, 20);
    e.sync_revision = sqlite3_column_int64(st, 21);
    e.created_at = col(st, 22);
    e.updated_at = col(st, 23);
    e.color = opt(st, 24);
    e.import_id = opt(st, 25);
    out.push_back(std::move(e));
  }
  return out;
}

// One override query per series.
void attach_plain_overrides(sqlite3* db, std::vector<PlainEvent>& events) {
  // Prepared once for the whole list and rebound per series, so 500 series mean 500 runs of one
  // statement.
  Plain st(db, fmt::format("SELECT {} FROM event_overrides WHERE event_id = ?1 ORDER BY original_start ASC",
                           calendar::kOverrideColumns));
  for (PlainEvent& e : events) {
    // Events without a rule are skipped, which spares the 2,000 single events a query each.
    if (!e.rrule) continue;
    // SQLITE_STATIC makes SQLite keep the pointer without copying. That holds because the vector
    // is not resized here and e.id stays put until the next bind.
    sqlite3_bind_text(st.get(), 1, e.id.c_str(), static_cast<int>(e.id.size()), SQLITE_STATIC);
    while (sqlite3_step(st.get()) == SQLITE_ROW) {
      PlainOverride o;
      sqlite3_stmt* r = st.get();
      o.id = col(r, 0);
      o.event_id = col(r, 1);
      o.original_start = col(r, 2);
      o.override_type = col(r, 3);
      o.source = col(r, 4);
      o.start_local = opt(r, 5);
      o.end_local = opt(r, 6);
      o.start_utc = opt(r, 7);
      o.end_utc = opt(r, 8);
      o.start_date = opt(r, 9);
      o.end_date = opt(r, 10);
      o.title = opt(r, 11);
      o.description = opt(r, 12);
      o.location = opt(r, 13);
      o.sync_revision = sqlite3_column_int64(r, 14);
      o.created_at = col(r, 15);
      o.updated_at = col(r, 16);
      e.overrides.push_back(std::move(o));
    }
    // Needed before the next bind, and it also releases the read that the finished query held.
    sqlite3_reset(st.get());
  }
}

constexpr const char* kFrom = "2026-01-01";
// The end day is included, as the baseline's `start_date <= ?2` shows.
constexpr const char* kTo = "2027-01-01";  // 366 days

void Calendar_ListEventsInRange(benchmark::State& state) {
  BenchDb& b = calendar_db();
  std::size_t n = 0;
  for (auto _ : state) {
    // The result is kept in a local so that DoNotOptimize can hold on to it and the read is not
    // dropped as unused.
    auto events = calendar::list_events_in_range(b.conn(), b.space, b.calendar, kFrom, kTo);
    n = events.size();
    benchmark::DoNotOptimize(events);
  }
  state.SetLabel("events=" + std::to_string(n));
}

void Baseline_ListEventsInRange(benchmark::State& state) {
  BenchDb& b = calendar_db();
  std::size_t n = 0;
  for (auto _ : state) {
    // Four ways into the window: a single timed event, a single all-day event, a series that has
    // started by the end, or an override moved into it. A series' own end is not tested. All 500
    // series and 2,000 single events pass these date tests, so this window is as large as the
    // whole calendar.
    Plain st(b.conn(),
             fmt::format("SELECT {} FROM events e WHERE e.calendar_id = ?1 AND e.is_trashed = 0 AND ("
                         "(e.rrule IS NULL AND e.is_all_day = 0 AND e.start_utc < ?4 AND e.end_utc >= ?3) OR "
                         "(e.rrule IS NULL AND e.is_all_day = 1 AND e.start_date <= ?2 AND e.end_date >= ?5) OR "
                         "(e.rrule IS NOT NULL AND (e.start_utc < ?4 OR e.start_date <= ?2)) OR "
                         "EXISTS (SELECT 1 FROM event_overrides o WHERE o.event_id = e.id AND "
                         "o.override_type = 'MODIFIED' AND ((o.start_utc < ?4 AND o.end_utc >= ?3) OR "
                         "(o.start_date <= ?2 AND o.end_date >= ?5)))) "
                         "ORDER BY COALESCE(e.start_utc, e.start_date || 'T00:00:00Z') ASC, e.id ASC",
                         calendar::kEventColumns));
    sqlite3_bind_text(st.get(), 1, b.calendar.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(st.get(), 2, kTo, -1, SQLITE_STATIC);
    // Two days before kFrom, and the next bound three days after kTo. The texts share one fixed
    // format, so comparing them as strings compares them as times.
    sqlite3_bind_text(st.get(), 3, "2025-12-30T00:00:00Z", -1, SQLITE_STATIC);
    sqlite3_bind_text(st.get(), 4, "2027-01-04T00:00:00Z", -1, SQLITE_STATIC);
    sqlite3_bind_text(st.get(), 5, kFrom, -1, SQLITE_STATIC);
    auto events = read_plain_events(st.get());
    attach_plain_overrides(b.conn(), events);
    n = events.size();
    benchmark::DoNotOptimize(events);
  }
  state.SetLabel("events=" + std::to_string(n));
}

void Calendar_ListCalendarEvents(benchmark::State& state) {
  BenchDb& b = calendar_db();
  std::size_t n = 0;
  for (auto _ : state) {
    auto events = calendar::list_calendar_events(b.conn(), b.space, b.calendar);
    n = events.size();
    benchmark::DoNotOptimize(events);
  }
  state.SetLabel("events=" + std::to_string(n));
}

void Baseline_ListCalendarEvents(benchmark::State& state) {
  BenchDb& b = calendar_db();
  std::size_t n = 0;
  for (auto _ : state) {
    // The same order as in the window query: by start, with all-day events placed at midnight, and
    // by id where starts are equal.
    Plain st(b.conn(), fmt::format("SELECT {} FROM events e WHERE e.calendar_id = ?1 AND e.is_trashed = 0 "
                                   "ORDER BY COALESCE(e.start_utc, e.start_date || 'T00:00:00Z') ASC, e.id ASC",
                                   calendar::kEventColumns));
    sqlite3_bind_text(st.get(), 1, b.calendar.c_str(), -1, SQLITE_STATIC);
    auto events = read_plain_events(st.get());
    attach_plain_overrides(b.conn(), events);
    n = events.size();
    benchmark::DoNotOptimize(events);
  }
  state.SetLabel("events=" + std::to_string(n));
}

// One word found in titles, one found only in descriptions, one found nowhere. The benchmarks
// index this with 0 to 2, so their DenseRange must follow any change in its length.
constexpr const char* kQueries[] = {"dragão", "tesouro", "inexistente"};

void Calendar_SearchEvents(benchmark::State& state) {
  BenchDb& b = search_db();
  const char* q = kQueries[state.range(0)];
  std::size_t n = 0;
  for (auto _ : state) {
    auto events = calendar::search_events(b.conn(), b.space, q);
    n = events.size();
    benchmark::DoNotOptimize(events);
  }
  state.SetLabel(std::string(q) + " hits=" + std::to_string(n));
}

void Baseline_SearchEvents(benchmark::State& state) {
  BenchDb& b = search_db();
  // The leading % rules out an index on the text, so each row has to be tested.
  const std::string pattern = std::string("%") + kQueries[state.range(0)] + "%";
  std::size_t n = 0;
  for (auto _ : state) {
    // With LIMIT 20 the first two words report 20 hits out of their 200 matches, and the third
    // reports 0.
    Plain st(b.conn(), fmt::format("SELECT {} FROM events e WHERE e.title LIKE ?1 OR e.location LIKE ?1 OR "
                                   "e.description LIKE ?1 ORDER BY e.updated_at DESC, e.id ASC LIMIT 20",
                                   calendar::kEventColumns));
    sqlite3_bind_text(st.get(), 1, pattern.c_str(), -1, SQLITE_STATIC);
    auto events = read_plain_events(st.get());
    n = events.size();
    benchmark::DoNotOptimize(events);
  }
  state.SetLabel(std::string(kQueries[state.range(0)]) + " hits=" + std::to_string(n));
}

// ---- a big calendar: a month against its year ------------------------------

// 100,000 events over 2019 to 2026: 80,000 single evenings, 19,950 weekly
// series of ten weeks (half ending by COUNT, half by UNTIL) with one moved
// date each, and 50 series that never end. The month is June 2026.
constexpr int kBigSingles = 80000;
// Together with the two other counts this makes 100,000 events.
constexpr int kBigEndingSeries = 19950;
constexpr int kBigOpenSeries = 50;
constexpr int kBigDays = 2922;  // 2019-01-01 to 2026-12-31

// Keeps, beside the database, the days each event covers, so the baseline can tell which rows
// reach a window without asking the calendar code.
struct BigCalendar {
  BenchDb db;
  struct Span {
    std::string id;
    int first_day, last_day;  // days after 2019-01-01 on which its evenings start
  };
  std::vector<Span> spans;
};

BigCalendar& big_db() {
  static std::unique_ptr<BigCalendar> big = [] {
    auto c = std::make_unique<BigCalendar>();
    BenchDb& b = c->db;
    db::Transaction tx(b.conn());
    for (int e = 0; e < kBigSingles; ++e) {
      // Spreads the events evenly over the period, about 27 a day: e = 40,000 falls on day 1461,
      // which is 2023-01-01.
      const int day = static_cast<int>(static_cast<long>(e) * kBigDays / kBigSingles);
      c->spans.push_back({b.add_event(day_text(2019, day), "Encontro " + std::to_string(e), "", std::nullopt,
                                      "2026-01-01T00:00:00.000Z"),
                          day, day});
    }
    for (int s = 0; s < kBigEndingSeries; ++s) {
      const int day = static_cast<int>(static_cast<long>(s) * kBigDays / kBigEndingSeries);
      // Ten weekly dates span nine weeks, so the last lies 63 days after the first. Both kinds of
      // rule therefore end on the same day and can share one Span.
      const std::string until = day_text(2019, day + 63);
      const std::string rule =
          s % 2 ? "FREQ=WEEKLY;COUNT=10"
                : "FREQ=WEEKLY;UNTIL=" + until.substr(0, 4) + until.substr(5, 2) + until.substr(8, 2) + "T235959Z";
      const std::string id =
          b.add_event(day_text(2019, day), "Campanha " + std::to_string(s), "", rule, "2026-01-01T00:00:00.000Z");
      // Moves the third date by an hour within its own day, so the span is unaffected.
      b.add_override(id, day_text(2019, day + 14), false);
      c->spans.push_back({id, day, day + 63});
    }
    for (int s = 0; s < kBigOpenSeries; ++s) {
      // The last day is set 1,000 days past the period, so these series reach both windows.
      c->spans.push_back({b.add_event(day_text(2019, s), "Mesa sem fim " + std::to_string(s), "", "FREQ=WEEKLY",
                                      "2026-01-01T00:00:00.000Z"),
                          s, kBigDays + 1000});
    }
    tx.commit();
    b.done_filling();
    // A TEMP table belongs to this connection alone and disappears with it, so the filled data
    // stays as it is.
    db::exec(b.conn(), "CREATE TEMP TABLE window_ids (id TEXT PRIMARY KEY)");
    return c;
  }();
  return *big;
}

// The listing's own bounds: a window of civil days is read with two days
// before it and three after.
struct Window {
  const char* from;
  const char* to;
  int first_day, last_day;  // days after 2019-01-01
};
// The day numbers must name the same dates as the texts: 2,557 days lie between 2019-01-01 and
// 2026-01-01, and 151 more lead to 1 June, hence 2708.
constexpr Window kMonth{"2026-06-01", "2026-06-30", 2708, 2737};
constexpr Window kYear{"2026-01-01", "2026-12-31", 2557, 2921};

// Shared by month and year so that both differ only in the window they pass.
void calendar_window(benchmark::State& state, const Window& w) {
  BigCalendar& c = big_db();
  std::size_t n = 0;
  for (auto _ : state) {
    auto events = calendar::list_events_in_range(c.db.conn(), c.db.space, c.db.calendar, w.from, w.to);
    n = events.size();
    benchmark::DoNotOptimize(events);
  }
  state.SetLabel("events=" + std::to_string(n));
}

// The rows that do reach the window (known from how they were made),
// read by one plain statement through their ids, and each series' dates.
void baseline_window(benchmark::State& state, const Window& w) {
  BigCalendar& c = big_db();
  sqlite3* conn = c.db.conn();
  // Empties the ids left by an earlier window or an earlier call; the benchmark library may call a
  // benchmark function several times while it settles the iteration count.
  db::exec(conn, "DELETE FROM temp.window_ids");
  {
    // The inner block finalizes the insert before the timing starts.
    db::Statement put(conn, "INSERT INTO temp.window_ids (id) VALUES (?1)");
    for (const auto& span : c.spans) {
      // Drops spans lying wholly outside the widened window. For June that window is days 2706 to
      // 2739, 30 May to 2 July; the third day after the end is an exclusive bound, hence + 2 here.
      if (span.first_day > w.last_day + 2 || span.last_day < w.first_day - 2) continue;
      put.reset();
      put.bind(1, span.id).run();
    }
  }
  std::size_t n = 0;
  for (auto _ : state) {
    // The rows are fetched by id alone, so the figure holds no cost for finding out which events
    // belong.
    Plain st(conn, fmt::format("SELECT {} FROM events e WHERE e.id IN (SELECT id FROM temp.window_ids) "
                               "ORDER BY COALESCE(e.start_utc, e.start_date || 'T00:00:00Z') ASC, e.id ASC",
                               calendar::kEventColumns));
    auto events = read_plain_events(st.get());
    attach_plain_overrides(conn, events);
    n = events.size();
    benchmark::DoNotOptimize(events);
  }
  state.SetLabel("events=" + std::to_string(n));
}

void Calendar_BigMonth(benchmark::State& state) { calendar_window(state, kMonth); }
void Baseline_BigMonth(benchmark::State& state) { baseline_window(state, kMonth); }
void Calendar_BigYear(benchmark::State& state) { calendar_window(state, kYear); }
void Baseline_BigYear(benchmark::State& state) { baseline_window(state, kYear); }

// The function name becomes the benchmark's name, and RatioReporter joins Calendar_ and Baseline_
// by what follows the prefix. Renaming only one of a pair silently removes its ratio line.
BENCHMARK(Calendar_BigMonth)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_BigMonth)->Unit(benchmark::kMillisecond);
BENCHMARK(Calendar_BigYear)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_BigYear)->Unit(benchmark::kMillisecond);

BENCHMARK(Calendar_ListEventsInRange)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_ListEventsInRange)->Unit(benchmark::kMillisecond);
BENCHMARK(Calendar_ListCalendarEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_ListCalendarEvents)->Unit(benchmark::kMillisecond);
// Each index becomes a run of its own, with a name such as Calendar_SearchEvents/0, so both sides
// need the same range to be paired.
BENCHMARK(Calendar_SearchEvents)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(Baseline_SearchEvents)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The console's table, then each Calendar/<op> over its Baseline/<op>.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // Keyed by the full name, so a repeated name keeps its last time. Times are in each
    // benchmark's own unit, and a ratio is meaningful only because all of them are registered in
    // milliseconds.
    for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [name, time] : times_) {
      // rfind at position 0 is a prefix test. The prefix is nine characters long, which is what
      // substr(9) removes below.
      if (name.rfind("Calendar_", 0) != 0) continue;
      const auto base = times_.find("Baseline_" + name.substr(9));
      // Skipped when a filter left the baseline out, or when its time is zero and cannot be a
      // divisor.
      if (base == times_.end() || base->second <= 0) continue;
      GetOutputStream() << fmt::format("ratio {} / baseline: {:.2f}\n", name, time / base->second);
    }
    // Compares two of the calendar's own reads with each other, and only when both have run.
    const auto month = times_.find("Calendar_BigMonth"), year = times_.find("Calendar_BigYear");
    if (month != times_.end() && year != times_.end() && year->second > 0)
      GetOutputStream() << fmt::format("ratio Calendar_BigMonth / Calendar_BigYear: {:.2f}\n",
                                       month->second / year->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Takes the library's own flags out of argc and argv. A hand-written main is needed because
  // BENCHMARK_MAIN offers no way to pass a reporter object.
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  // The reporter's Finalize runs at the end of this call, so the ratios follow the complete table.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
