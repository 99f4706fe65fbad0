/*
 * Builds the synchronised picture of an event from its row and its note links, and raises the
 * event's revision together with an outbox record carrying that picture. The row is updated first
 * and the state is read back on the same connection, so the payload describes what the database
 * holds after the change. No transaction is opened here: the row update and the outbox record stay
 * together only through the one the caller holds.
 */
#include "calendar/calendar_hooks.h"

#include <string>

#include "core/errors.h"
#include "store/block_sql.h"
#include "store/outbox.h"
#include "store/rows.h"

namespace norvo::db {

namespace {

json::Value optional_text_value(const Statement& st, int column) {
  auto v = st.optional_text(column);
  return v ? json::Value(*v) : json::Value(nullptr);
}

// Links come out in a fixed order: PREPARATION, SUMMARY, LOGISTICS, then other relations; inside a
// group by title without regard to ASCII case, then by note id, so two notes with equal titles
// still keep one order. The inner join leaves out a relation whose note row is gone.
json::Value event_note_links(sqlite3* conn, std::string_view event_id) {
  Statement st(conn,
               "SELECT r.note_id, r.relation_type FROM note_event_relations r JOIN notes n ON n.id = r.note_id\n"
               "WHERE r.event_id = ?1\n"
               "ORDER BY CASE r.relation_type WHEN 'PREPARATION' THEN 0 WHEN 'SUMMARY' THEN 1\n"
               "         WHEN 'LOGISTICS' THEN 2 ELSE 3 END, n.title COLLATE NOCASE, r.note_id");
  st.bind(1, event_id);
  json::Value links = json::Value::array();
  for (const auto& [note, relation] : collect_text_pair_rows(st))
    links.push_back(json::Value{{"noteId", note}, {"relationType", relation}});
  return links;
}

}  // namespace

json::Value event_sync_state(sqlite3* conn, std::string_view space_id, std::string_view event_id) {
  return with_storage_errors([&] {
    Statement st(conn,
                 "SELECT e.calendar_id, e.title, e.description, e.location, e.is_all_day, e.timezone_id,\n"
                 "       e.start_local, e.end_local, e.start_utc, e.end_utc, e.start_date, e.end_date, e.rrule,\n"
                 "       e.holiday_policy, e.availability, e.status, e.split_from_event_id, e.color, e.is_trashed,\n"
                 "       e.trashed_at\n"
                 "FROM events e JOIN calendars c ON c.id = e.calendar_id WHERE e.id = ?1 AND c.workspace_id = ?2");
    st.bind(1, event_id).bind(2, space_id);
    // The query joins the calendar to check its space, so an event that exists in another space
    // ends here just like an id that does not exist.
    if (!st.step()) throw not_found_error("Evento não encontrado neste espaço.");
    json::Value s = json::Value::object();
    s["calendarId"] = st.text(0);
    s["title"] = st.text(1);
    s["description"] = st.text(2);
    s["location"] = st.text(3);
    s["isAllDay"] = st.int64(4) == 1;
    s["timezoneId"] = st.text(5);
    static constexpr const char* kOptional[] = {"startLocal", "endLocal", "startUtc", "endUtc",
                                                "startDate", "endDate", "rrule", "holidayPolicy"};
    // Names and columns are paired by position: i = 0 puts column 6 (start_local) under startLocal
    // and i = 7 puts column 13 (holiday_policy) under holidayPolicy. A column added to the SELECT
    // before these shifts every index after it.
    for (int i = 0; i < 8; ++i) s[kOptional[i]] = optional_text_value(st, 6 + i);
    s["availability"] = st.text(14);
    s["status"] = st.text(15);
    s["splitFromEventId"] = optional_text_value(st, 16);
    s["color"] = optional_text_value(st, 17);
    s["isTrashed"] = st.int64(18) == 1;
    s["trashedAt"] = optional_text_value(st, 19);
    // All columns are copied by now, so the read can end before the links are queried.
    st.reset();
    s["noteLinks"] = event_note_links(conn, event_id);
    return s;
  });
}

json::Value touch_event_revision(sqlite3* conn, const SpaceWriteContext& ctx, std::string_view space_id,
                                 std::string_view event_id, std::int64_t current_revision) {
  // The UPDATE below does not compare the stored revision, so current_revision has to be the value
  // the caller read in the same transaction.
  const std::int64_t next = next_sync_revision(current_revision);
  with_storage_errors([&] {
    Statement(conn, "UPDATE events SET sync_revision = ?1, updated_at = ?2 WHERE id = ?3")
        .bind(1, next)
        .bind(2, ctx.now)
        .bind(3, event_id)
        .run();
  });
  json::Value state = event_sync_state(conn, space_id, event_id);
  record_outbox_change(conn, ctx, space_id, SyncEntityType::Event, event_id, OutboxOperation::Update,
                       current_revision, next, state);
  return state;
}

}  // namespace norvo::db
