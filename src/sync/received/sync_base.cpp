/*
 * Stores, reloads and removes one JSON snapshot per note in sync_base, together with the revision
 * it belongs to. refresh_sync_base reads the note's present state and either saves it as the new
 * snapshot or deletes the old one when the note is gone. Kinds other than "NOTE" are turned away
 * when writing, so loading them finds nothing.
 */
#include "sync/received/sync_base.h"

#include "core/db_error.h"
#include "core/time.h"
#include "store/block_sql.h"
#include "store/rows.h"
#include "sync/received/entity_state.h"

namespace norvo::sync {

using db::Statement;

void save_sync_base(sqlite3* conn, std::string_view space_id, std::string_view kind, std::string_view entity_id,
                    std::int64_t revision, const json::Value& state, const Clock& clock) {
  if (kind != "NOTE") return;
  std::string text;
  // The state is turned into text before the database is touched, so a failure here leaves the
  // previous base as it was and is reported as a JSON storage failure rather than an SQLite one.
  try {
    text = json::write(state);
  } catch (const std::exception& e) {
    throw log_json_storage_failure(e);
  }
  db::with_storage_errors([&] {
    Statement(conn,
              "INSERT INTO sync_base (workspace_id, entity_type, entity_id, revision, state_json, updated_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
              "         ON CONFLICT (workspace_id, entity_type, entity_id) DO UPDATE SET\n"
              "             revision = excluded.revision, state_json = excluded.state_json, "
              "updated_at = excluded.updated_at")
        .bind(1, space_id).bind(2, kind).bind(3, entity_id).bind(4, revision).bind(5, text)
        .bind(6, now_text(clock)).run();
  });
}

// No check on the kind is needed: for kinds that never get a base the statement matches no rows,
// which lets callers such as drop_local_override call it for an override.
void delete_sync_base(sqlite3* conn, std::string_view space_id, std::string_view kind, std::string_view entity_id) {
  db::with_storage_errors([&] {
    Statement(conn, "DELETE FROM sync_base WHERE workspace_id = ?1 AND entity_type = ?2 AND entity_id = ?3")
        .bind(1, space_id).bind(2, kind).bind(3, entity_id).run();
  });
}

void refresh_sync_base(sqlite3* conn, std::string_view space_id, std::string_view kind, std::string_view entity_id,
                       const Clock& clock) {
  if (kind != "NOTE") return;
  const auto current = entity_state_json(conn, space_id, kind, entity_id);
  if (current)
    save_sync_base(conn, space_id, kind, entity_id, current->revision, current->state, clock);
  else
    delete_sync_base(conn, space_id, kind, entity_id);
}

std::optional<SyncBase> load_sync_base(sqlite3* conn, std::string_view space_id, std::string_view kind,
                                       std::string_view entity_id) {
  return db::with_storage_errors([&]() -> std::optional<SyncBase> {
    Statement st(conn,
                 "SELECT revision, state_json FROM sync_base WHERE workspace_id = ?1 AND entity_type = ?2 AND "
                 "entity_id = ?3");
    st.bind(1, space_id).bind(2, kind).bind(3, entity_id);
    if (!st.step()) return std::nullopt;
    // An unreadable snapshot is treated like a missing one, so callers have a single "no base"
    // case to handle. Database errors are not swallowed here and still leave through
    // with_storage_errors.
    try {
      return SyncBase{st.int64(0), json::parse(st.text(1))};
    } catch (const json::DecodeError&) {
      return std::nullopt;
    }
  });
}

}  // namespace norvo::sync
