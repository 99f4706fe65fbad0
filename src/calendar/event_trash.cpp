/*
 * Deletes a trashed event permanently, together with its session records, in a single transaction.
 * Permission is settled first, then the event is looked up within the space and must be in the
 * trash; only then are the outbox records written and the rows removed.
 */
#include "calendar/event_trash.h"

#include <cstdint>

#include "core/errors.h"
#include "core/ids.h"
#include "core/time.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/mod.h"
#include "store/outbox.h"
#include "store/rows.h"

namespace norvo::db {

void delete_event_forever(sqlite3* conn, std::string_view space_id, std::string_view event_id,
                          const Clock& clock) {
  // Called only for their checks, before a transaction is opened; the parsed values are not used.
  parse_uuid_v4(space_id);
  parse_uuid_v4(event_id);
  with_storage_errors([&] {
    Transaction tx(conn);
    SpaceWriteContext ctx = authorize_space_write(conn, space_id);
    // Takes the time from the clock passed in, so every record written with this context carries
    // the same instant.
    ctx.now = now_text(clock);
    const SpaceRole role = require_space_role(conn, ctx.user_id, space_id, AccessMode::Write);
    if (!role_may_edit_events(conn, space_id, role)) {
      throw access_denied_error("Neste espaço, só quem administra muda e apaga eventos.");
    }
    Statement ev(conn,
                 "SELECT e.is_trashed, e.sync_revision FROM events e JOIN calendars c ON c.id = e.calendar_id "
                 "WHERE e.id = ?1 AND c.workspace_id = ?2");
    ev.bind(1, event_id).bind(2, space_id);
    if (!ev.step()) throw not_found_error("Evento não encontrado neste espaço.");
    if (ev.int64(0) != 1) throw validation_error("Só eventos na lixeira podem ser apagados para sempre.");
    const std::int64_t revision = ev.int64(1);

    // Collected before the event goes, so that each session record gets its own Delete record with
    // its own revision.
    const auto records = query_id_revisions(
        conn, "SELECT id, sync_revision FROM session_records WHERE event_id = ?1", {std::string(event_id)});
    for (const auto& [record_id, record_revision] : records) {
      record_outbox_change(conn, ctx, space_id, SyncEntityType::SessionRecord, record_id, OutboxOperation::Delete,
                           record_revision, next_sync_revision(record_revision), json::Value::object());
      Statement(conn, "DELETE FROM session_records WHERE id = ?1").bind(1, record_id).run();
    }
    record_outbox_change(conn, ctx, space_id, SyncEntityType::Event, event_id, OutboxOperation::Delete, revision,
                         next_sync_revision(revision), json::Value::object());
    Statement(conn, "DELETE FROM events WHERE id = ?1").bind(1, event_id).run();
    // An exception at any earlier step skips this, so the rows and their outbox records are kept
    // or dropped together.
    tx.commit();
  });
}

}  // namespace norvo::db
