#include "calendar/event_listing.h"

#include <fmt/format.h>

#include "calendar/calendars.h"
#include "calendar/event_rows.h"
#include "calendar/event_validation.h"
#include "calendar/session_rows.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/text.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/migrations.h"
#include "store/mod.h"

namespace norvo::calendar {

using db::Statement;

namespace {

constexpr std::string_view kStartOrder = "COALESCE(e.start_utc, e.start_date || 'T00:00:00Z') ASC, e.id ASC";

enum Attach : unsigned { kOverrides = 1, kNoteLinks = 2, kSessionRecords = 4 };

// Each attached list is read with one statement for all the answer's ids.
void attach(sqlite3* conn, std::vector<EventDto>& events, unsigned what) {
  if (events.empty() || what == 0) return;
  std::vector<std::string> ids;
  ids.reserve(events.size());
  for (const EventDto& e : events) ids.push_back(e.id);
  if (what & kOverrides) {
    auto overrides = load_event_overrides(conn, ids);
    for (EventDto& e : events)
      if (auto it = overrides.find(e.id); it != overrides.end()) e.overrides = std::move(it->second);
  }
  if (what & kNoteLinks) {
    auto links = load_event_note_links(conn, ids);
    for (EventDto& e : events)
      if (auto it = links.find(e.id); it != links.end()) e.note_links = std::move(it->second);
  }
  if (what & kSessionRecords) {
    auto records = load_event_session_records(conn, ids);
    for (EventDto& e : events)
      if (auto it = records.find(e.id); it != records.end()) e.session_records = std::move(it->second);
  }
}

std::vector<EventDto> read_events(Statement& st) {
  return db::with_storage_errors([&] { return db::collect_rows(st, map_event_row); });
}

// The checks the three calendar listings share, in their order.
void require_readable_calendar(sqlite3* conn, std::string_view space_id, std::string_view calendar_id) {
  const std::string user = db::current_user_id(conn);
  db::require_space_role(conn, user, space_id, db::AccessMode::Read);
  load_space_calendar(conn, space_id, calendar_id);
}

// Midnight UTC of a day as the stored instants write it. Past the last
// day any instant can name, the bound is a text that sorts after all of them
// (a five-digit year would sort before).
std::string midnight_utc(date::sys_days day) {
  const date::year_month_day ymd{day};
  if (ymd.year() > date::year{9999}) return "9999-12-31T24:00:00Z";
  return fmt::format("{:04d}-{:02d}-{:02d}T00:00:00Z", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// The LIKE pattern (escape character "!") that matches `text` literally
// anywhere: every "!", "%" and "_" gets the escape before it.
std::string literal_like_pattern(std::string_view text) {
  std::string pattern = "%";
  pattern.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '!' || c == '%' || c == '_') pattern += '!';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

// How long after the last day a series can reach by its rule an occurrence
// may still be shown (time zones, and dates moved to the next working day
// around a holiday, with room to spare), and how long a single event is at
// most to be found by its start alone (longer ones have an index of their
// own).
constexpr int kSeriesReachDays = 31;
constexpr int kShortEventDays = 31;

std::string civil_day(date::sys_days day) { return midnight_utc(day).substr(0, 10); }

// A listing is many short statements (the rows, then each id's attached
// rows): one deferred read transaction takes SQLite's shared lock once for
// all of them, and they all see the same moment of the file. Inside a
// caller's transaction it is a savepoint of that one.
template <typename Read>
auto in_one_read(sqlite3* conn, Read&& read) {
  db::Transaction tx(conn, "BEGIN DEFERRED");
  auto out = read();
  tx.commit();
  return out;
}

}  // namespace

std::vector<EventDto> list_events_in_range(sqlite3* conn, std::string_view space_id, std::string_view calendar_id,
                                           std::string_view from, std::string_view to) {
  parse_uuid_v4(space_id);
  parse_uuid_v4(calendar_id);
  const date::sys_days first = parse_civil_date(from, "Início do intervalo");
  const date::sys_days last = parse_civil_date(to, "Fim do intervalo");
  if (last < first || (last - first).count() > kMaxRangeDays)
    throw validation_error("Intervalo inválido (até 400 dias).");
  return in_one_read(conn, [&] {
    require_readable_calendar(conn, space_id, calendar_id);
    // The window's days are the viewer's civil days: two days below and three
    // above its inclusive last day cover the offset of any zone.
    const std::string lower = midnight_utc(first - date::days{2});
    const std::string upper = midnight_utc(last + date::days{3});
    // Each way an event can meet the window is read through an index in
    // range; a series whose rule ends before the window is not read at all.
    // The moved dates are read first (CROSS JOIN keeps that order): walking
    // the calendar's events to look up each one's dates reads them all.
    const std::string short_timed = midnight_utc(first - date::days{2 + kShortEventDays + 1});
    const std::string short_all_day = civil_day(first - date::days{kShortEventDays + 1});
    const std::string reach_cut = civil_day(first - date::days{2 + kSeriesReachDays});
    std::vector<EventDto> events = db::with_storage_errors([&] {
      static const std::string kSql = fmt::format(
          "SELECT {cols} FROM events e WHERE e.rowid IN ("
          "SELECT rowid FROM events WHERE calendar_id = ?1 AND is_trashed = 0 AND rrule IS NULL AND "
          "is_all_day = 0 AND start_utc >= ?6 AND start_utc < ?4 AND end_utc >= ?3 "
          "UNION ALL SELECT rowid FROM events WHERE calendar_id = ?1 AND is_trashed = 0 AND rrule IS NULL AND "
          "is_all_day = 0 AND julianday(end_utc) - julianday(start_utc) > {days} AND start_utc < ?4 AND "
          "end_utc >= ?3 "
          "UNION ALL SELECT rowid FROM events WHERE calendar_id = ?1 AND is_trashed = 0 AND rrule IS NULL AND "
          "is_all_day = 1 AND start_date >= ?7 AND start_date <= ?2 AND end_date >= ?5 "
          "UNION ALL SELECT rowid FROM events WHERE calendar_id = ?1 AND is_trashed = 0 AND rrule IS NULL AND "
          "is_all_day = 1 AND julianday(end_date) - julianday(start_date) > {days} AND start_date <= ?2 AND "
          "end_date >= ?5 "
          "UNION ALL SELECT rowid FROM events WHERE calendar_id = ?1 AND is_trashed = 0 AND rrule IS NOT NULL "
          "AND {reach} >= ?8 AND (start_utc < ?4 OR start_date <= ?2) "
          "UNION ALL SELECT rowid FROM events WHERE calendar_id = ?1 AND is_trashed = 0 AND rrule IS NOT NULL "
          "AND {reach} IS NULL AND (start_utc < ?4 OR start_date <= ?2) "
          "UNION ALL SELECT x.rowid FROM event_overrides o CROSS JOIN events x ON x.id = o.event_id WHERE "
          "o.override_type = 'MODIFIED' AND o.start_utc >= ?6 AND o.start_utc < ?4 AND o.end_utc >= ?3 AND "
          "x.calendar_id = ?1 AND x.is_trashed = 0 "
          "UNION ALL SELECT x.rowid FROM event_overrides o CROSS JOIN events x ON x.id = o.event_id WHERE "
          "o.override_type = 'MODIFIED' AND o.start_date >= ?7 AND o.start_date <= ?2 AND o.end_date >= ?5 AND "
          "x.calendar_id = ?1 AND x.is_trashed = 0 "
          "UNION ALL SELECT x.rowid FROM event_overrides o CROSS JOIN events x ON x.id = o.event_id WHERE "
          "o.override_type = 'MODIFIED' AND (julianday(o.end_utc) - julianday(o.start_utc) > {days} OR "
          "julianday(o.end_date) - julianday(o.start_date) > {days}) AND "
          "((o.start_utc < ?4 AND o.end_utc >= ?3) OR (o.start_date <= ?2 AND o.end_date >= ?5)) AND "
          "x.calendar_id = ?1 AND x.is_trashed = 0"
          ") ORDER BY {order}",
          fmt::arg("cols", kEventColumns), fmt::arg("days", kShortEventDays),
          fmt::arg("reach", db::kEventSeriesReachSql), fmt::arg("order", kStartOrder));
      Statement st(conn, kSql);
      st.bind(1, calendar_id).bind(2, to).bind(3, lower).bind(4, upper).bind(5, from);
      st.bind(6, short_timed).bind(7, short_all_day).bind(8, reach_cut);
      return read_events(st);
    });
    attach(conn, events, kOverrides | kNoteLinks | kSessionRecords);
    return events;
  });
}

std::vector<EventDto> list_calendar_events(sqlite3* conn, std::string_view space_id, std::string_view calendar_id) {
  parse_uuid_v4(space_id);
  parse_uuid_v4(calendar_id);
  return in_one_read(conn, [&] {
    require_readable_calendar(conn, space_id, calendar_id);
    std::vector<EventDto> events = db::with_storage_errors([&] {
      Statement st(conn, fmt::format("SELECT {} FROM events e WHERE e.calendar_id = "
                                     "?1 AND e.is_trashed = 0 ORDER BY {}",
                                     kEventColumns, kStartOrder));
      st.bind(1, calendar_id);
      return read_events(st);
    });
    attach(conn, events, kOverrides);
    return events;
  });
}

std::vector<EventDto> list_trashed_events(sqlite3* conn, std::string_view space_id, std::string_view calendar_id) {
  parse_uuid_v4(space_id);
  parse_uuid_v4(calendar_id);
  return in_one_read(conn, [&] {
    require_readable_calendar(conn, space_id, calendar_id);
    return db::with_storage_errors([&] {
      Statement st(conn, fmt::format("SELECT {} FROM events e WHERE "
                                     "e.calendar_id = ?1 AND e.is_trashed = 1 "
                                     "ORDER BY e.trashed_at DESC, e.id ASC",
                                     kEventColumns));
      st.bind(1, calendar_id);
      return read_events(st);
    });
  });
}

std::vector<EventDto> search_events(sqlite3* conn, std::string_view space_id, std::string_view query) {
  parse_uuid_v4(space_id);
  const std::string_view trimmed = trim_white_space(query);
  if (trimmed.empty()) return {};
  if (scalar_count(trimmed) > kSearchMaxChars) throw validation_error("A busca pode ter até 200 caracteres.");
  return in_one_read(conn, [&] {
    const std::string user = db::current_user_id(conn);
    db::require_space_role(conn, user, space_id, db::AccessMode::Read);
    std::vector<EventDto> events = db::with_storage_errors([&] {
      // The events are read in one pass over the table, the space's calendars
      // looked up in a list made once: walking them calendar by calendar
      // through the index reads each event twice.
      Statement st(conn, fmt::format("SELECT {} FROM events e "
                                     "WHERE e.is_trashed = 0 AND "
                                     "(e.title LIKE ?2 ESCAPE '!' OR e.location LIKE ?2 ESCAPE '!' OR "
                                     "e.description LIKE ?2 ESCAPE '!') AND "
                                     "+e.calendar_id IN (SELECT c.id FROM calendars c WHERE c.workspace_id = ?1 "
                                     "AND c.is_trashed = 0) "
                                     "ORDER BY e.updated_at DESC, e.id ASC LIMIT {}",
                                     kEventColumns, kSearchLimit));
      st.bind(1, space_id).bind(2, literal_like_pattern(trimmed));
      return read_events(st);
    });
    attach(conn, events, kOverrides | kNoteLinks);
    return events;
  });
}

}  // namespace norvo::calendar
