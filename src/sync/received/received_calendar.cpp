// Received calendars, events and changed occurrences. The schema's table
// rules are the last check of what arrives: a state that breaks one fails
// its statement.
#include "core/errors.h"
#include "store/access.h"
#include "store/rows.h"
#include "sync/received/received_entities.h"
#include "sync/received/received_fields.h"

namespace norvo::sync {

using db::Statement;

// Upserts by id. On an existing row the scope, space, owner and creation time stay as they are,
// and the update applies only when the row already belongs to this space; an id held by another
// space matches the conflict clause's WHERE no further, so the statement ends without change or
// error.
void write_received_calendar(sqlite3* conn, std::string_view space_id, std::string_view id, std::int64_t revision,
                             const json::Value& state, std::string_view now) {
  // Compared as an optional, so an absent scope is refused just like a different one, before a
  // statement has run.
  if (item_text(state, "scope") != std::optional<std::string>("WORKSPACE"))
    throw validation_error("Só calendários do espaço viajam pela sincronização.");
  const TrashColumns trash = received_trash(state, now);
  // The owner is this computer's current user, not a field of the state, and it counts only when
  // the row is new.
  const std::string user = db::current_user_id(conn);
  const std::string name = required_item_field(state, "name");
  const std::string timezone = required_item_field(state, "timezoneId");
  Statement(conn,
            "INSERT INTO calendars (id, scope, workspace_id, owner_id, name, color, timezone_id, default_holiday_policy, "
            "is_trashed, trashed_at, sync_revision, created_at, updated_at) "
            "VALUES (?1, 'WORKSPACE', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
            "ON CONFLICT(id) DO UPDATE SET name = excluded.name, color = excluded.color, "
            "timezone_id = excluded.timezone_id, default_holiday_policy = excluded.default_holiday_policy, "
            "is_trashed = excluded.is_trashed, trashed_at = excluded.trashed_at, "
            "sync_revision = excluded.sync_revision, updated_at = excluded.updated_at "
            "WHERE calendars.workspace_id = excluded.workspace_id")
      .bind(1, id).bind(2, space_id).bind(3, user).bind(4, name).bind(5, item_text(state, "color"))
      .bind(6, timezone).bind(7, item_text(state, "defaultHolidayPolicy").value_or("IGNORE"))
      .bind(8, trash.is_trashed ? 1 : 0).bind(9, trash.trashed_at).bind(10, revision)
      .bind(11, item_text(state, "createdAt").value_or(std::string(now))).bind(12, now)
      .run();
}

// The order matters: the calendar is checked first, then the event row is written, and only then
// its note links, which carry the event's id.
void write_received_event(sqlite3* conn, std::string_view space_id, std::string_view id, std::int64_t revision,
                          const json::Value& state, std::string_view now) {
  const std::string calendar_id = required_item_field(state, "calendarId");
  {
    // A calendar that is absent, or that sits in another space, raises ParentMissing rather than a
    // validation error, so the two cases can be told apart. The upsert below has no space
    // condition of its own; this lookup is what ties the received calendar id to the space.
    Statement here(conn, "SELECT 1 FROM calendars WHERE id = ?1 AND workspace_id = ?2");
    here.bind(1, calendar_id).bind(2, space_id);
    if (!here.step()) throw ParentMissing("O calendário do evento ainda não chegou.");
  }
  // The series an event was split from is optional, unlike its calendar: it never makes the event
  // wait. The link is kept only when that series is already stored in the same calendar. An event
  // arriving for calendar c1 with a split id found only in c2 is stored with a null link.
  std::optional<std::string> split = item_text(state, "splitFromEventId");
  if (split) {
    try {
      Statement series(conn, "SELECT 1 FROM events WHERE id = ?1 AND calendar_id = ?2");
      series.bind(1, *split).bind(2, calendar_id);
      if (!series.step()) split.reset();
    } catch (const SqliteError&) {
      // A lookup that fails in SQLite counts as not found, and the event goes on without the link.
      split.reset();
    }
  }
  const std::string user = db::current_user_id(conn);
  const std::string title = required_item_field(state, "title");
  const std::string description = item_text(state, "description").value_or("");
  const std::string location = item_text(state, "location").value_or("");
  const bool all_day = item_flag(state, "isAllDay");
  const std::string timezone = required_item_field(state, "timezoneId");
  const TrashColumns trash = received_trash(state, now);
  // Parameter 24 fills both created_at and updated_at, so a new event is dated by its arrival
  // here. The update list leaves out creator_id and created_at, which keep their first values, but
  // includes calendar_id, so an event can move between calendars.
  Statement(conn,
            "INSERT INTO events (id, calendar_id, creator_id, title, description, location, is_all_day, timezone_id, "
            "start_local, end_local, start_utc, end_utc, start_date, end_date, rrule, holiday_policy, availability, "
            "status, split_from_event_id, color, is_trashed, trashed_at, sync_revision, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, "
            "?22, ?23, ?24, ?24) "
            "ON CONFLICT(id) DO UPDATE SET calendar_id = excluded.calendar_id, title = excluded.title, "
            "description = excluded.description, location = excluded.location, is_all_day = excluded.is_all_day, "
            "timezone_id = excluded.timezone_id, start_local = excluded.start_local, end_local = excluded.end_local, "
            "start_utc = excluded.start_utc, end_utc = excluded.end_utc, start_date = excluded.start_date, "
            "end_date = excluded.end_date, rrule = excluded.rrule, holiday_policy = excluded.holiday_policy, "
            "availability = excluded.availability, status = excluded.status, "
            "split_from_event_id = excluded.split_from_event_id, color = excluded.color, "
            "is_trashed = excluded.is_trashed, trashed_at = excluded.trashed_at, "
            "sync_revision = excluded.sync_revision, updated_at = excluded.updated_at")
      .bind(1, id).bind(2, calendar_id).bind(3, user).bind(4, title).bind(5, description).bind(6, location)
      .bind(7, all_day ? 1 : 0).bind(8, timezone)
      .bind(9, item_text(state, "startLocal")).bind(10, item_text(state, "endLocal"))
      .bind(11, item_text(state, "startUtc")).bind(12, item_text(state, "endUtc"))
      .bind(13, item_text(state, "startDate")).bind(14, item_text(state, "endDate"))
      .bind(15, item_text(state, "rrule")).bind(16, item_text(state, "holidayPolicy"))
      .bind(17, item_text(state, "availability").value_or("BUSY"))
      .bind(18, item_text(state, "status").value_or("CONFIRMED"))
      .bind(19, split).bind(20, item_text(state, "color"))
      .bind(21, trash.is_trashed ? 1 : 0).bind(22, trash.trashed_at).bind(23, revision).bind(24, now)
      .run();

  // The links are replaced as a set, not merged: with A and B stored and B and C received, B and C
  // remain. The delete runs before the list is looked at, so a state without a noteLinks array
  // leaves the event with no links.
  Statement(conn, "DELETE FROM note_event_relations WHERE event_id = ?1").bind(1, id).run();
  const json::Value* links = item_member(state, "noteLinks");
  if (!links || !links->is_array()) return;
  for (const json::Value& link : *links) {
    const auto note_id = item_text(link, "noteId");
    const auto relation = item_text(link, "relationType");
    // A link lacking its note or its relation is passed over; the rest of the list is still
    // written.
    if (!note_id || !relation) continue;
    // A note not stored here either skips this one link or throws ParentMissing, as the
    // missing-reference mode decides. On a throw the event row and the delete above have already
    // run, so undoing them falls to the surrounding transaction.
    if (!reference_here(conn, space_id, "SELECT 1 FROM notes WHERE id = ?1 AND workspace_id = ?2", *note_id,
                        "A nota ligada ao evento ainda não chegou."))
      continue;
    // OR IGNORE lets a link that breaks a uniqueness rule be skipped instead of failing the whole
    // event.
    Statement(conn,
              "INSERT OR IGNORE INTO note_event_relations (note_id, event_id, relation_type, created_at) "
              "VALUES (?1, ?2, ?3, ?4)")
        .bind(1, *note_id).bind(2, id).bind(3, *relation).bind(4, now).run();
  }
}

// An override belongs to a space only through its event and that event's calendar, so both the
// check and the update condition follow that join.
void write_received_override(sqlite3* conn, std::string_view space_id, std::string_view id, std::int64_t revision,
                             const json::Value& state, std::string_view now) {
  const std::string event_id = required_item_field(state, "eventId");
  const std::string original_start = required_item_field(state, "originalStart");
  const std::string type = required_item_field(state, "overrideType");
  {
    // Run before the insert so that an occurrence arriving ahead of its series raises
    // ParentMissing. A series in another space counts as missing too.
    Statement series(conn,
                     "SELECT 1 FROM events e JOIN calendars c ON c.id = e.calendar_id WHERE e.id = ?1 AND "
                     "c.workspace_id = ?2");
    series.bind(1, event_id).bind(2, space_id);
    if (!series.step()) throw ParentMissing("A série da ocorrência recebida não está neste espaço.");
  }
  // An existing row keeps its event_id, original_start and created_at: the occurrence an override
  // stands for does not change, only what it says about it. The final WHERE tests the event the
  // stored row points to, not the received one, so a row whose series is in another space is left
  // as it was.
  Statement(conn,
            "INSERT INTO event_overrides (id, event_id, original_start, override_type, source, start_local, end_local, "
            "start_utc, end_utc, start_date, end_date, title, description, location, sync_revision, created_at, "
            "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?16) "
            "ON CONFLICT(id) DO UPDATE SET override_type = excluded.override_type, source = excluded.source, "
            "start_local = excluded.start_local, end_local = excluded.end_local, start_utc = excluded.start_utc, "
            "end_utc = excluded.end_utc, start_date = excluded.start_date, end_date = excluded.end_date, "
            "title = excluded.title, description = excluded.description, location = excluded.location, "
            "sync_revision = excluded.sync_revision, updated_at = excluded.updated_at "
            "WHERE event_overrides.event_id IN (SELECT e.id FROM events e JOIN calendars c ON c.id = e.calendar_id "
            "WHERE c.workspace_id = ?17)")
      .bind(1, id).bind(2, event_id).bind(3, original_start).bind(4, type)
      .bind(5, item_text(state, "source").value_or("USER"))
      .bind(6, item_text(state, "startLocal")).bind(7, item_text(state, "endLocal"))
      .bind(8, item_text(state, "startUtc")).bind(9, item_text(state, "endUtc"))
      .bind(10, item_text(state, "startDate")).bind(11, item_text(state, "endDate"))
      .bind(12, item_text(state, "title")).bind(13, item_text(state, "description"))
      .bind(14, item_text(state, "location")).bind(15, revision).bind(16, now).bind(17, space_id)
      .run();
}

}  // namespace norvo::sync
