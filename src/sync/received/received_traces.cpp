/*
 * Keeps the side records of a received change in SQLite: notices in sync_notices, postponed
 * changes in sync_held_items, image requests in sync_asset_downloads and echoes in the outbox. A
 * change that fails to apply goes through hold_failed_item to hold_item, whose answer decides
 * whether a log line and a notice follow; release_held clears the row later. Mismatched overrides
 * are collected first and then handed one by one to drop_local_override, which deletes, echoes and
 * perhaps notifies. The code here begins no transaction itself, so a caller that needs several of
 * these writes to stand or fall together must open one.
 */
#include "sync/received/received_traces.h"

#include "core/db_error.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/rows.h"
#include "sync/received/received_entities.h"
#include "sync/received/received_fields.h"
#include "sync/received/sync_base.h"

namespace norvo::sync {

using db::OutboxOperation;
using db::Statement;

std::string insert_sync_notice(sqlite3* conn, std::string_view space_id, std::string_view entity_type,
                               std::string_view entity_id, std::string_view kind, std::string_view message,
                               const std::optional<std::string>& copy_id, const Clock& clock) {
  const std::string id = new_uuid_v4().to_string();
  db::with_storage_errors([&] {
    Statement(conn,
              "INSERT INTO sync_notices (id, workspace_id, entity_type, entity_id, kind, message, copy_id, created_at) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
        .bind(1, id).bind(2, space_id).bind(3, entity_type).bind(4, entity_id).bind(5, kind).bind(6, message)
        .bind(7, copy_id).bind(8, now_text(clock)).run();
  });
  return id;
}

// Looks the kind up by exact match in a small table and falls back to the masculine "O item" for
// an unlisted kind. The feminine flag exists so that participles agree: "NOTE" gives "A nota" and,
// through deleted_word, "apagada". The views point at string literals, so they stay valid after
// the return.
KindLabel entity_kind_label(std::string_view kind) {
  static constexpr std::pair<std::string_view, KindLabel> kLabels[] = {
      {"NOTEBOOK", {"O caderno", false}},
      {"TAG", {"A tag", true}},
      {"CALENDAR", {"O calendário", false}},
      {"EVENT", {"O evento", false}},
      {"EVENT_OVERRIDE", {"Uma ocorrência de evento", true}},
      {"SESSION_RECORD", {"O registro de uma sessão", false}},
      {"POLL", {"A enquete", true}},
      {"POLL_VOTE", {"Um voto de enquete", false}},
      {"WORKSPACE", {"O espaço", false}},
      {"NOTE", {"A nota", true}},
  };
  for (const auto& [k, label] : kLabels)
    if (k == kind) return label;
  return {"O item", false};
}

std::string_view deleted_word(std::string_view kind) {
  return entity_kind_label(kind).feminine ? "apagada" : "apagado";
}

// "title" is tried when item_text yields nothing for "name". A "name" that is present but blank
// therefore ends in no title, without a look at "title".
std::optional<std::string> entity_title(const json::Value& state) {
  auto text = item_text(state, "name");
  if (!text) text = item_text(state, "title");
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string entity_description(std::string_view kind, const json::Value& state) {
  const std::string label(entity_kind_label(kind).label);
  const auto title = entity_title(state);
  return title ? label + " “" + *title + "”" : label;
}

bool any_held(sqlite3* conn, std::string_view space_id) {
  return db::with_storage_errors([&] {
    Statement st(conn, "SELECT EXISTS(SELECT 1 FROM sync_held_items WHERE workspace_id = ?1)");
    st.bind(1, space_id);
    st.step();
    return st.int64(0) == 1;
  });
}

// One row per entity is kept, and it remembers the newest version. With revision 7 held, an
// incoming 5 changes nothing and answers false, while 7 or 9 replaces the row. The earlier reason
// has to be read before the upsert overwrites it, since the answer depends on the move into
// "FAILED".
bool hold_item(sqlite3* conn, std::string_view space_id, const ReceivedItem& item, std::string_view reason,
               const std::optional<std::string>& message, const Clock& clock) {
  return db::with_storage_errors([&] {
    Statement before(conn,
                     "SELECT reason, resulting_revision FROM sync_held_items WHERE workspace_id = ?1 AND "
                     "entity_type = ?2 AND entity_id = ?3");
    before.bind(1, space_id).bind(2, item.kind).bind(3, item.id);
    const bool held = before.step();
    const bool failed_before = held && before.text(0) == "FAILED";
    if (held && before.int64(1) > item.resulting_revision) return false;
    // held_at is left out of the update list on purpose: a replaced row keeps the time at which
    // the entity was first held, while its revision, state, author and reason follow the newer
    // item.
    Statement(conn,
              "INSERT INTO sync_held_items (workspace_id, entity_type, entity_id, resulting_revision, is_delete, "
              "state_json, account_id, author_role, reason, message, held_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
              "?9, ?10, ?11) ON CONFLICT (workspace_id, entity_type, entity_id) DO UPDATE SET "
              "resulting_revision = excluded.resulting_revision, is_delete = excluded.is_delete, "
              "state_json = excluded.state_json, account_id = excluded.account_id, "
              "author_role = excluded.author_role, reason = excluded.reason, message = excluded.message")
        .bind(1, space_id).bind(2, item.kind).bind(3, item.id).bind(4, item.resulting_revision)
        .bind(5, item.is_delete ? 1 : 0).bind(6, json::write(item.state)).bind(7, item.account_id)
        .bind(8, item.author_role).bind(9, reason).bind(10, message).bind(11, now_text(clock)).run();
    // A row held for another reason that now turns to "FAILED" counts as a first failure. Once the
    // row is released or its reason changes, a later failure counts as first again, because the
    // row is the sole memory of it.
    return reason == "FAILED" && !failed_before;
  });
}

// The revision bound protects a newer change still waiting: releasing for revision 5 leaves a row
// held at 7 in place, while one held at 5 or lower goes.
void release_held(sqlite3* conn, std::string_view space_id, const ReceivedItem& item) {
  db::with_storage_errors([&] {
    Statement(conn,
              "DELETE FROM sync_held_items WHERE workspace_id = ?1 AND entity_type = ?2 AND entity_id = ?3 AND "
              "resulting_revision <= ?4")
        .bind(1, space_id).bind(2, item.kind).bind(3, item.id).bind(4, item.resulting_revision).run();
  });
}

// Repeated tries of the same failing entity refresh the held row but stop at this check, so the
// user isn't told again on each try. The notice and the log carry the failure text that was
// current at the first failure.
void hold_failed_item(sqlite3* conn, std::string_view space_id, const ReceivedItem& item, const std::string& failure,
                      const Clock& clock) {
  if (!hold_item(conn, space_id, item, "FAILED", failure, clock)) return;
  write_log(LogLevel::Aviso,
            "[Norvo Sincronização] Item recebido não gravado (" + item.kind + " " + item.id + "): " + failure);
  insert_sync_notice(conn, space_id, item.kind, item.id, "NOT_APPLIED",
                     entity_description(item.kind, item.state) +
                         ": uma mudança de outro computador não pôde ser gravada aqui (" + failure +
                         "). Ela fica guardada e será tentada de novo.",
                     std::nullopt, clock);
}

// The id must exist within this very space; the same id stored under another space still counts as
// missing.
bool asset_missing_locally(sqlite3* conn, std::string_view asset_id, std::string_view space_id) {
  return db::with_storage_errors([&] {
    Statement st(conn, "SELECT NOT EXISTS(SELECT 1 FROM note_assets WHERE id = ?1 AND workspace_id = ?2)");
    st.bind(1, asset_id).bind(2, space_id);
    st.step();
    return st.int64(0) == 1;
  });
}

// The revision travels inside the stored JSON, from which the download step later reads it back
// for the note_assets row. A state that isn't an object is replaced by an empty one, so that the
// member can be set; a revision of 0 or less becomes 1.
void queue_asset_download(sqlite3* conn, std::string_view space_id, std::string_view asset_id,
                          const json::Value& state, std::int64_t revision, const Clock& clock) {
  json::Value copy = state.is_object() ? state : json::Value::object();
  copy["revision"] = revision < 1 ? std::int64_t{1} : revision;
  const std::string now = now_text(clock);
  db::with_storage_errors([&] {
    // A new row is due at once, as next_attempt_at equals created_at. For a row already queued
    // only the description is replaced: attempts and next_attempt_at stay, so receiving the image
    // again doesn't cut short a pause earned by earlier failures.
    Statement(conn,
              "INSERT INTO sync_asset_downloads (workspace_id, asset_id, state_json, attempts, next_attempt_at, "
              "created_at) VALUES (?1, ?2, ?3, 0, ?4, ?4)\n"
              "         ON CONFLICT (workspace_id, asset_id) DO UPDATE SET state_json = excluded.state_json")
        .bind(1, space_id).bind(2, asset_id).bind(3, json::write(copy)).bind(4, now).run();
  });
}

// The payload marks the record as coming from sync rather than from the user. drop_local_override
// searches for this marker in the stored text, so the two must change together.
void queue_sync_echo(sqlite3* conn, std::string_view space_id, std::string_view user_id, std::string_view kind,
                     std::string_view entity_id, OutboxOperation operation, std::optional<std::int64_t> base,
                     std::int64_t resulting) {
  static const json::Value kPayload{{"origin", "sync"}};
  db::record_outbox_change_with_device(conn, space_id, user_id, db::parse_entity_type(kind), entity_id, operation,
                                       base, resulting, kPayload);
}

// Does nothing when the override no longer exists: no echo and no notice. The revision is read
// before the row is deleted because the echo needs it; an override at revision 4 is echoed as a
// delete from base 4 to resulting 5.
void drop_local_override(sqlite3* conn, std::string_view space_id, std::string_view override_id,
                         std::string_view message, const Clock& clock) {
  const auto revision = db::with_storage_errors([&]() -> std::optional<std::int64_t> {
    Statement st(conn, "SELECT sync_revision FROM event_overrides WHERE id = ?1");
    st.bind(1, override_id);
    if (!st.step()) return std::nullopt;
    return st.int64(0);
  });
  if (!revision) return;
  // An outbox record without the sync marker means the user changed this occurrence on this
  // computer. The match is on raw text, so it depends on the JSON being written without a space
  // after the colon. It is settled before the deletion and its echo touch any tables.
  const bool made_here = db::with_storage_errors([&] {
    Statement st(conn,
                 "SELECT EXISTS(SELECT 1 FROM sync_outbox WHERE workspace_id = ?1 AND entity_type = 'EVENT_OVERRIDE' "
                 "AND entity_id = ?2 AND payload_json NOT LIKE '%\"origin\":\"sync\"%')");
    st.bind(1, space_id).bind(2, override_id);
    st.step();
    return st.int64(0) == 1;
  });
  delete_local_entity(conn, space_id, "EVENT_OVERRIDE", override_id);
  delete_sync_base(conn, space_id, "EVENT_OVERRIDE", override_id);
  queue_sync_echo(conn, space_id, db::current_user_id(conn), "EVENT_OVERRIDE", override_id, OutboxOperation::Delete,
                  *revision, *revision + 1);
  if (made_here) insert_sync_notice(conn, space_id, "EVENT_OVERRIDE", override_id, "THEIRS_KEPT", message, std::nullopt, clock);
}

// An original_start of 10 characters is a bare date such as 2024-05-01, which belongs to an
// all-day event; a longer one carries a time. An override is stale when the two sides disagree,
// for example an all-day event (1) with a timed start (0). The ids are gathered in full before the
// loop, so no rows are deleted while the query is still being stepped through.
void drop_mismatched_overrides(sqlite3* conn, std::string_view space_id, std::string_view event_id,
                               const Clock& clock) {
  const auto stale = db::with_storage_errors([&] {
    Statement st(conn,
                 "SELECT o.id FROM event_overrides o JOIN events e ON e.id = o.event_id WHERE o.event_id = ?1 AND "
                 "(e.is_all_day = 1) != (length(o.original_start) = 10) ORDER BY o.id");
    st.bind(1, event_id);
    return db::collect_text_rows(st);
  });
  for (const auto& id : stale)
    drop_local_override(conn, space_id, id,
                        "O evento mudou em outro computador (dia inteiro ou com hora) e a ocorrência que você mudou "
                        "aqui não existe mais.",
                        clock);
}

}  // namespace norvo::sync
