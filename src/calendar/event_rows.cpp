/*
 * Reads and writes event rows in SQLite and produces the outbox records that go with the writes.
 * Rows pass through two mappers that turn fixed column positions into DTOs, and load_event then
 * adds the overrides, session records and note links that a bare row lacks. insert_event_row and
 * touch_event_revision write first, load the event back and build the outbox payload from what was
 * loaded, so the record describes the stored state. update_event_row writes the row alone, while
 * delete_event_override_row pairs each deleted row with its own record. The insert and the full
 * update share bind_values, so their placeholders must keep its order.
 */
#include "calendar/event_rows.h"

#include <fmt/format.h>

#include "calendar/session_rows.h"
#include "core/errors.h"
#include "core/ids.h"
#include "store/block_sql.h"
#include "store/outbox.h"

namespace norvo::calendar {

using db::Statement;

namespace {

// An absent value becomes an explicit JSON null, so its key stays in the payload and a cleared
// field still shows up there.
json::Value optional_value(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

}  // namespace

// Positions 0 to 25 follow kEventColumns, so a query must select exactly that list, and adding or
// moving a column means changing both together. The overrides, session records and note links are
// not columns of this row; they stay unfilled until load_event adds them.
EventDto map_event_row(const Statement& row) {
  EventDto e;
  e.id = row.text(0);
  e.calendar_id = row.text(1);
  e.creator_id = row.text(2);
  e.title = row.text(3);
  e.description = row.text(4);
  e.location = row.text(5);
  e.is_all_day = row.int64(6) == 1;
  e.timezone_id = row.text(7);
  e.start_local = row.optional_text(8);
  e.end_local = row.optional_text(9);
  e.start_utc = row.optional_text(10);
  e.end_utc = row.optional_text(11);
  e.start_date = row.optional_text(12);
  e.end_date = row.optional_text(13);
  e.rrule = row.optional_text(14);
  e.holiday_policy = row.optional_text(15);
  e.availability = row.text(16);
  e.status = row.text(17);
  e.split_from_event_id = row.optional_text(18);
  e.is_trashed = row.int64(19) == 1;
  e.trashed_at = row.optional_text(20);
  e.sync_revision = row.int64(21);
  e.created_at = row.text(22);
  e.updated_at = row.text(23);
  e.color = row.optional_text(24);
  e.import_id = row.optional_text(25);
  return e;
}

// Positions 0 to 16 follow kOverrideColumns and are numbered apart from those of map_event_row:
// start_local is 5 here but 8 there. Title, description and location are optional here, while an
// event row always has them as text.
EventOverrideDto map_event_override_row(const Statement& row) {
  EventOverrideDto o;
  o.id = row.text(0);
  o.event_id = row.text(1);
  o.original_start = row.text(2);
  o.override_type = row.text(3);
  o.source = row.text(4);
  o.start_local = row.optional_text(5);
  o.end_local = row.optional_text(6);
  o.start_utc = row.optional_text(7);
  o.end_utc = row.optional_text(8);
  o.start_date = row.optional_text(9);
  o.end_date = row.optional_text(10);
  o.title = row.optional_text(11);
  o.description = row.optional_text(12);
  o.location = row.optional_text(13);
  o.sync_revision = row.int64(14);
  o.created_at = row.text(15);
  o.updated_at = row.text(16);
  return o;
}

// Runs one query per id and groups the rows under their event id. The ids should be distinct: an
// id listed twice is queried twice, so an event with 2 overrides would come back with 4.
std::unordered_map<std::string, std::vector<EventOverrideDto>> load_event_overrides(
    sqlite3* conn, const std::vector<std::string>& event_ids) {
  return db::with_storage_errors([&] {
    std::unordered_map<std::string, std::vector<EventOverrideDto>> out;
    // Built once, so the connection keeps it prepared.
    static const std::string kSql =
        fmt::format("SELECT {} FROM event_overrides WHERE event_id = ?1 ORDER BY original_start ASC", kOverrideColumns);
    Statement st(conn, std::string_view(kSql));
    for (const std::string& id : event_ids) {
      st.bind(1, id);
      while (st.step()) {
        EventOverrideDto o = map_event_override_row(st);
        // The key is read from o before push_back moves its contents. Rows arrive sorted, so
        // appending keeps each list in ascending original start.
        out[o.event_id].push_back(std::move(o));
      }
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
      // next id can only be bound after this.
      st.reset();
    }
    return out;
  });
}

// Works like load_event_overrides, one query per id with the same need for distinct ids. The inner
// join drops a relation whose note row does not exist, while a trashed note is kept and flagged.
// The CASE puts PREPARATION, SUMMARY and LOGISTICS first in that order and any other relation type
// after them; the note id settles equal titles, so the order is stable between loads.
std::unordered_map<std::string, std::vector<NoteLinkDto>> load_event_note_links(
    sqlite3* conn, const std::vector<std::string>& event_ids) {
  return db::with_storage_errors([&] {
    std::unordered_map<std::string, std::vector<NoteLinkDto>> out;
    Statement st(conn,
                 "SELECT r.event_id, r.note_id, n.title, n.is_trashed, r.relation_type\n"
                 "FROM note_event_relations r JOIN notes n ON n.id = r.note_id\n"
                 "WHERE r.event_id = ?1\n"
                 "ORDER BY CASE r.relation_type WHEN 'PREPARATION' THEN 0 WHEN 'SUMMARY' THEN 1\n"
                 "         WHEN 'LOGISTICS' THEN 2 ELSE 3 END, n.title COLLATE NOCASE, r.note_id");
    for (const std::string& id : event_ids) {
      st.bind(1, id);
      while (st.step()) {
        NoteLinkDto l;
        l.note_id = st.text(1);
        l.note_title = st.text(2);
        l.note_is_trashed = st.int64(3) == 1;
        l.relation_type = st.text(4);
        out[st.text(0)].push_back(std::move(l));
      }
      st.reset();
    }
    return out;
  });
}

// Joins the calendar to check the space, since the event row holds only a calendar id. An event
// that exists in another space therefore gives the same not-found error as an unknown id. The
// related lists are fetched by separate queries after the row is found.
EventDto load_event(sqlite3* conn, std::string_view space_id, std::string_view event_id) {
  EventDto e = db::with_storage_errors([&] {
    // Built once, so the connection keeps it prepared.
    static const std::string kSql = fmt::format(
        "SELECT {} FROM events e JOIN calendars c ON c.id = e.calendar_id "
        "WHERE e.id = ?1 AND c.workspace_id = ?2",
        kEventColumns);
    Statement st(conn, std::string_view(kSql));
    st.bind(1, event_id).bind(2, space_id);
    if (!st.step()) throw not_found_error("Evento não encontrado neste espaço.");
    return map_event_row(st);
  });
  const std::vector<std::string> ids{e.id};
  // Only one id was asked for, so a non-empty map has exactly one entry and begin() is this
  // event's list. An empty map leaves the list as it was constructed.
  if (auto o = load_event_overrides(conn, ids); !o.empty()) e.overrides = std::move(o.begin()->second);
  // Indexing the returned map creates an empty list when the event has no session records, so no
  // separate check is needed.
  e.session_records = std::move(load_event_session_records(conn, ids)[e.id]);
  if (auto l = load_event_note_links(conn, ids); !l.empty()) e.note_links = std::move(l.begin()->second);
  return e;
}

// Loads the full list before deleting anything, because each outbox record needs the override's
// id, original start and revision, which are gone once the row is deleted. Rows and records must
// share the caller's transaction, or a failure halfway would leave some overrides removed and
// others not.
std::int64_t delete_event_override_row(sqlite3* conn, const db::SpaceWriteContext& ctx, std::string_view space_id,
                                       std::string_view event_id, const std::optional<std::string>& cut) {
  auto overrides = load_event_overrides(conn, {std::string(event_id)});
  std::int64_t deleted = 0;
  auto it = overrides.find(std::string(event_id));
  // An event without overrides has no entry in the map, so there is nothing to delete or record.
  if (it == overrides.end()) return 0;
  for (const EventOverrideDto& o : it->second) {
    // The cut itself is included: with a cut of "2024-03-10", "2024-03-03" stays and "2024-03-10"
    // goes. This is a text comparison, which matches time order only while the cut has the same
    // form as the stored keys, a date for all-day series or a local date and time for timed ones.
    if (cut && o.original_start < *cut) continue;
    db::with_storage_errors([&] { Statement(conn, "DELETE FROM event_overrides WHERE id = ?1").bind(1, o.id).run(); });
    json::Value payload = json::Value::object();
    payload["eventId"] = o.event_id;
    payload["originalStart"] = o.original_start;
    // The record carries the stored revision as its base and the next one as its new revision,
    // although the row that would hold the new one no longer exists.
    db::record_outbox_change(conn, ctx, space_id, db::SyncEntityType::EventOverride, o.id,
                             db::OutboxOperation::Delete, o.sync_revision, db::next_sync_revision(o.sync_revision),
                             payload);
    ++deleted;
  }
  return deleted;
}

namespace {

// ?first .. ?first+14: the writable values in the column order.
void bind_values(Statement& st, int first, const ValidatedEventFields& v) {
  // The insert passes 4 and fills ?4 to ?18; the update passes 1 and fills ?1 to ?15. A new value
  // added here shifts the placeholders that follow it in both statements. The color is not part of
  // this run, so each caller binds it separately.
  st.bind(first, v.title)
      .bind(first + 1, v.description)
      .bind(first + 2, v.location)
      .bind(first + 3, std::int64_t{v.timing.is_all_day ? 1 : 0})
      .bind(first + 4, v.timing.timezone_id)
      .bind(first + 5, v.timing.start_local)
      .bind(first + 6, v.timing.end_local)
      .bind(first + 7, v.timing.start_utc)
      .bind(first + 8, v.timing.end_utc)
      .bind(first + 9, v.timing.start_date)
      .bind(first + 10, v.timing.end_date)
      .bind(first + 11, v.rrule)
      .bind(first + 12, v.holiday_policy)
      .bind(first + 13, v.availability)
      .bind(first + 14, v.status);
}

}  // namespace

// The id is generated here and the creator is the user of the write context. Nothing checks
// beforehand that the calendar belongs to the space: the load after the insert does so through its
// join, and throws before any outbox record is written. The caller's rollback then removes the
// row.
EventDto insert_event_row(sqlite3* conn, const db::SpaceWriteContext& ctx, std::string_view space_id,
                          std::string_view calendar_id, const ValidatedEventFields& values,
                          const std::optional<std::string>& split_from_event_id) {
  const std::string id = new_uuid_v4().to_string();
  db::with_storage_errors([&] {
    Statement st(conn,
                 "INSERT INTO events (id, calendar_id, creator_id, title, description, location, is_all_day, "
                 "timezone_id, start_local, end_local, start_utc, end_utc, start_date, end_date, rrule, "
                 "holiday_policy, availability, status, split_from_event_id, sync_revision, created_at, updated_at, "
                 "color) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
                 "?19, 1, ?20, ?20, ?21)");
    st.bind(1, id).bind(2, calendar_id).bind(3, ctx.user_id);
    bind_values(st, 4, values);
    // ?20 is used twice in the statement, so created_at and updated_at start out equal.
    st.bind(19, split_from_event_id).bind(20, ctx.now).bind(21, values.color);
    st.run();
  });
  EventDto loaded = load_event(conn, space_id, id);
  // A create has no earlier revision to build on, hence the nullopt; the 1 must match the literal
  // sync_revision in the INSERT.
  db::record_outbox_change(conn, ctx, space_id, db::SyncEntityType::Event, id, db::OutboxOperation::Create,
                           std::nullopt, 1, event_sync_state(loaded));
  return loaded;
}

// Writes the revision it is given without comparing it to the stored one, so the caller checks for
// conflicts and computes the next revision beforehand. The calendar, creator, split origin and
// trash state are left untouched.
void update_event_row(sqlite3* conn, std::string_view event_id, const ValidatedEventFields& values,
                      std::int64_t new_sync_revision, std::string_view now) {
  db::with_storage_errors([&] {
    Statement st(conn,
                 "UPDATE events SET title = ?1, description = ?2, location = ?3, is_all_day = ?4, timezone_id = ?5, "
                 "start_local = ?6, end_local = ?7, start_utc = ?8, end_utc = ?9, start_date = ?10, end_date = ?11, "
                 "rrule = ?12, holiday_policy = ?13, availability = ?14, status = ?15, sync_revision = ?16, "
                 "updated_at = ?17, color = ?19 WHERE id = ?18");
    bind_values(st, 1, values);
    // The color was given ?19, after the id, so the numbers do not follow the order of the SET
    // list.
    st.bind(16, new_sync_revision).bind(17, now).bind(18, event_id).bind(19, values.color);
    st.run();
  });
}

// The reverse of the write path: takes the writable values out of a loaded event so they can be
// compared with, or written like, validated input. Nothing is validated again, and the id,
// revision, trash state and split origin are not carried over.
ValidatedEventFields event_row_values(const EventDto& e) {
  ValidatedEventFields v;
  v.title = e.title;
  v.description = e.description;
  v.location = e.location;
  v.timing.is_all_day = e.is_all_day;
  v.timing.timezone_id = e.timezone_id;
  v.timing.start_local = e.start_local;
  v.timing.end_local = e.end_local;
  v.timing.start_utc = e.start_utc;
  v.timing.end_utc = e.end_utc;
  v.timing.start_date = e.start_date;
  v.timing.end_date = e.end_date;
  v.rrule = e.rrule;
  v.holiday_policy = e.holiday_policy;
  v.availability = e.availability;
  v.status = e.status;
  v.color = e.color;
  return v;
}

bool same_timing(const EventTimingDto& a, const EventTimingDto& b) { return a == b; }

// The UPDATE does not compare revisions, so current_revision must be the stored value, read in the
// same transaction. With 4 passed in, the row gets 5 and the record names 4 as its base and 5 as
// its new revision.
EventDto touch_event_revision(sqlite3* conn, const db::SpaceWriteContext& ctx, std::string_view space_id,
                              std::string_view event_id, std::int64_t current_revision) {
  const std::int64_t next = db::next_sync_revision(current_revision);
  db::with_storage_errors([&] {
    Statement(conn, "UPDATE events SET sync_revision = ?1, updated_at = ?2 WHERE id = ?3")
        .bind(1, next)
        .bind(2, ctx.now)
        .bind(3, event_id)
        .run();
  });
  // Loaded after the update so that the payload holds the current note links as well as the
  // columns.
  EventDto loaded = load_event(conn, space_id, event_id);
  db::record_outbox_change(conn, ctx, space_id, db::SyncEntityType::Event, event_id, db::OutboxOperation::Update,
                           current_revision, next, event_sync_state(loaded));
  return loaded;
}

// Overrides and session records are left out because they have outbox entity types of their own.
// Note links are included, so a change to them has to raise the event's revision to be sent. The
// event must come from load_event: one straight from map_event_row would be written as having no
// links.
json::Value event_sync_state(const EventDto& e) {
  json::Value s = json::Value::object();
  s["calendarId"] = e.calendar_id;
  s["title"] = e.title;
  s["description"] = e.description;
  s["location"] = e.location;
  s["isAllDay"] = e.is_all_day;
  s["timezoneId"] = e.timezone_id;
  s["startLocal"] = optional_value(e.start_local);
  s["endLocal"] = optional_value(e.end_local);
  s["startUtc"] = optional_value(e.start_utc);
  s["endUtc"] = optional_value(e.end_utc);
  s["startDate"] = optional_value(e.start_date);
  s["endDate"] = optional_value(e.end_date);
  s["rrule"] = optional_value(e.rrule);
  s["holidayPolicy"] = optional_value(e.holiday_policy);
  s["availability"] = e.availability;
  s["status"] = e.status;
  s["splitFromEventId"] = optional_value(e.split_from_event_id);
  s["color"] = optional_value(e.color);
  s["isTrashed"] = e.is_trashed;
  s["trashedAt"] = optional_value(e.trashed_at);
  json::Value links = json::Value::array();
  // Only the note id and relation type are sent; the title and trashed flag belong to the note's
  // own row.
  for (const NoteLinkDto& l : e.note_links) links.push_back(json::Value{{"noteId", l.note_id}, {"relationType", l.relation_type}});
  s["noteLinks"] = std::move(links);
  return s;
}

}  // namespace norvo::calendar
