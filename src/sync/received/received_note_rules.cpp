#include "sync/received/received_note_rules.h"

#include <optional>

#include "notes/note_access.h"
#include "store/block_sql.h"
#include "store/rows.h"
#include "sync/transport/entity_state.h"
#include "sync/received/received_fields.h"

namespace norvo::sync {

namespace {

json::Value key_or_null(const json::Value& state, std::string_view key) {
  const json::Value* v = item_member(state, key);
  return v ? *v : json::Value(nullptr);
}

bool same_key(const json::Value& a, const json::Value& b, std::string_view key) {
  return json::same(key_or_null(a, key), key_or_null(b, key));
}

}  // namespace

bool note_change_allowed(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                         std::string_view author, const json::Value* received) {
  const auto held = db::with_storage_errors([&] { return db::note_visibility_and_owner(conn, note_id, space_id); });
  if (!held || !held->owner_id || *held->owner_id == author) return true;
  if (!received) return false;
  const auto local = entity_state_json(conn, space_id, "NOTE", note_id);
  if (!local) return true;
  for (std::string_view owners : {"visibility", "notebookId", "isTrashed"})
    if (!same_key(local->state, *received, owners)) return false;
  if (held->visibility == "EDITABLE") return true;
  for (std::string_view content : {"title", "isFavorite", "blocks", "properties", "tagIds"})
    if (!same_key(local->state, *received, content)) return false;
  return true;
}

bool own_change_refused(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                        std::string_view author, const json::Value& received, std::int64_t revision) {
  const auto held = db::with_storage_errors([&] { return db::note_visibility_and_owner(conn, note_id, space_id); });
  if (!held || !held->owner_id || *held->owner_id != author) return false;
  if (item_text(received, "visibility").value_or("EDITABLE") == "EDITABLE") return false;
  const auto local = entity_state_json(conn, space_id, "NOTE", note_id);
  if (!local || local->revision != revision - 1) return false;
  const bool mine = db::with_storage_errors([&] {
    db::Statement st(conn,
                     "SELECT EXISTS(SELECT 1 FROM sync_outbox WHERE workspace_id = ?1 AND entity_type = 'NOTE' AND "
                     "entity_id = ?2 AND status = 'ACKNOWLEDGED' AND resulting_sync_revision = ?3)");
    st.bind(1, space_id).bind(2, note_id).bind(3, local->revision);
    st.step();
    return st.int64(0) == 1;
  });
  if (!mine) return false;
  for (std::string_view content : {"title", "isFavorite", "blocks", "properties", "tagIds"})
    if (!same_key(local->state, received, content)) return true;
  return false;
}

}  // namespace norvo::sync
