/*
 * Links notes to events, removes such links, and lists the events a note is linked to. A change
 * loads the event with its present links, compares them with what is asked, writes one row of
 * `note_event_relations` if they differ, and then raises the event's revision in the same
 * transaction. Listing first gathers the ids in order and then loads each event in full.
 */
#include "calendar/note_event_links.h"

#include <algorithm>

#include "calendar/calendars.h"
#include "calendar/event_rows.h"
#include "calendar/event_validation.h"
#include "core/errors.h"
#include "core/ids.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/mod.h"

namespace norvo::calendar {

using db::Statement;

json::Ordered NoteEventDto::to_json() const {
  json::Ordered o;
  o["relationType"] = relation_type;
  o["event"] = to_ordered(event);
  return o;
}

EventDto set_note_event_link(sqlite3* conn, std::string_view space_id, std::string_view event_id,
                             std::string_view note_id, std::string_view relation_type, bool link,
                             const Clock& clock) {
  parse_uuid_v4(space_id);
  parse_uuid_v4(event_id);
  parse_uuid_v4(note_id);
  check_enum_value(relation_type, kNoteRelationTypes, "Tipo de vínculo");
  return db::with_storage_errors([&] {
    db::Transaction tx(conn);
    const db::SpaceWriteContext ctx = authorize_event_change(conn, space_id, clock);
    EventDto event = load_event(conn, space_id, event_id);
    if (event.is_trashed) throw validation_error("Restaure o evento da lixeira antes de mudar as notas ligadas.");
    {
      // The note must exist in this space for unlinking as well as for linking. The inner block
      // ends the read statement before the writes and the commit.
      Statement st(conn, "SELECT 1 FROM notes WHERE id = ?1 AND workspace_id = ?2");
      st.bind(1, note_id).bind(2, space_id);
      if (!st.step()) throw not_found_error("Nota não encontrada neste espaço.");
    }
    // A link is identified by note and relation type together, so the same note can be tied to one
    // event under two types, and removing one leaves the other.
    const bool linked = std::any_of(event.note_links.begin(), event.note_links.end(), [&](const NoteLinkDto& l) {
      return l.note_id == note_id && l.relation_type == relation_type;
    });
    // Past this point the insert cannot repeat a link and the delete has a row to remove, because
    // the wanted state differs from the loaded one.
    if (linked == link) {
      tx.commit();
      return event;
    }
    if (link) {
      Statement(conn,
                "INSERT INTO note_event_relations (note_id, event_id, relation_type, created_at) "
                "VALUES (?1, ?2, ?3, ?4)")
          .bind(1, note_id)
          .bind(2, event_id)
          .bind(3, relation_type)
          .bind(4, ctx.now)
          .run();
    } else {
      Statement(conn, "DELETE FROM note_event_relations WHERE note_id = ?1 AND event_id = ?2 AND relation_type = ?3")
          .bind(1, note_id)
          .bind(2, event_id)
          .bind(3, relation_type)
          .run();
    }
    // Takes the revision loaded before the change. The answer must be `changed`, since `event`
    // still carries the old list of links.
    EventDto changed = touch_event_revision(conn, ctx, space_id, event_id, event.sync_revision);
    tx.commit();
    return changed;
  });
}

std::vector<NoteEventDto> list_note_events(sqlite3* conn, std::string_view space_id, std::string_view note_id) {
  parse_uuid_v4(space_id);
  parse_uuid_v4(note_id);
  const std::string user = db::current_user_id(conn);
  db::require_space_role(conn, user, space_id, db::AccessMode::Read);
  const auto pairs = db::with_storage_errors([&] {
    // An event reaches its space through its calendar, hence the second join. The sort compares
    // texts: an all-day event on 2025-03-05 counts as 2025-03-05T00:00:00Z and so comes before one
    // starting at 2025-03-05T09:00:00Z.
    Statement st(conn,
                 "SELECT r.event_id, r.relation_type FROM note_event_relations r "
                 "JOIN events e ON e.id = r.event_id JOIN calendars c ON c.id = e.calendar_id "
                 "WHERE r.note_id = ?1 AND c.workspace_id = ?2 AND e.is_trashed = 0 "
                 "ORDER BY COALESCE(e.start_utc, e.start_date || 'T00:00:00Z') ASC, e.id ASC, r.relation_type ASC");
    st.bind(1, note_id).bind(2, space_id);
    return db::collect_text_pair_rows(st);
  });
  std::vector<NoteEventDto> out;
  out.reserve(pairs.size());
  // One entry per link, not per event: an event linked under two relation types is loaded and
  // listed twice.
  for (const auto& [event_id, relation_type] : pairs)
    out.push_back({relation_type, load_event(conn, space_id, event_id)});
  return out;
}

}  // namespace norvo::calendar
