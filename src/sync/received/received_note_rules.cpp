/*
 * Judges a change made by some member against the rows this computer holds, so the answers mean
 * something only while that change is not yet written. Changes to notes and notebooks are compared
 * with the local state key by key, while a tag is judged through the notes that carry it.
 * own_change_refused looks the other way and recognises an owner's answer to a change made here.
 * Nothing here writes.
 */
#include "sync/received/received_note_rules.h"

#include <optional>

#include "notes/note_access.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/rows.h"
#include "sync/received/entity_state.h"
#include "sync/received/received_fields.h"

namespace norvo::sync {

namespace {

json::Value key_or_null(const json::Value& state, std::string_view key) {
  const json::Value* v = item_member(state, key);
  return v ? *v : json::Value(nullptr);
}

// A key left out compares like an explicit null, so omitting an unset notebookId is no change, but
// omitting one that is set here is.
bool same_key(const json::Value& a, const json::Value& b, std::string_view key) {
  return json::same(key_or_null(a, key), key_or_null(b, key));
}

}  // namespace

bool note_change_allowed(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                         std::string_view author, const json::Value* received) {
  const auto held = db::with_storage_errors([&] { return db::note_visibility_and_owner(conn, note_id, space_id); });
  if (!held || !held->owner_id || *held->owner_id == author) return true;
  // Comes before the visibility test, so another member's deletion is refused even for an EDITABLE
  // note.
  if (!received) return false;
  const auto local = entity_state_json(conn, space_id, "NOTE", note_id);
  if (!local) return true;
  // These stay with the owner at every visibility: another member may retitle an EDITABLE note,
  // but the same state with a different notebookId is refused.
  for (std::string_view owners : {"visibility", "notebookId", "isTrashed"})
    if (!same_key(local->state, *received, owners)) return false;
  if (held->visibility == "EDITABLE") return true;
  // For a PRIVATE or VISIBLE note, a state that repeats the held content still passes.
  for (std::string_view content : {"title", "isFavorite", "blocks", "properties", "tagIds"})
    if (!same_key(local->state, *received, content)) return false;
  return true;
}

bool notebook_change_allowed(sqlite3* conn, std::string_view space_id, std::string_view notebook_id,
                             std::string_view author, const std::optional<std::string>& author_role,
                             const json::Value* received) {
  const auto local =
      db::with_storage_errors([&] { return entity_state_json(conn, space_id, "NOTEBOOK", notebook_id); });
  if (!local) return true;
  const json::Value& owner = local->state["ownerId"];
  if (owner.is_string() && owner.get<std::string>() == author) return true;
  // Without being the owner, an author may delete only a notebook that has none.
  if (!received) return owner.is_null();
  // A state without an owner leaves the owner as it is.
  const json::Value* given = item_member(*received, "ownerId");
  const bool new_owner = given && !given->is_null() && !json::same(*given, owner);
  // Anyone may change an ownerless notebook while naming no owner. Naming one is a claim: "u1" may
  // set ownerId to "u1" as ADMIN, but not to "u2", and not in another role.
  if (owner.is_null()) return !new_owner || (given->is_string() && given->get<std::string>() == author &&
                                             author_role == std::optional<std::string>("ADMIN"));
  if (new_owner) return false;
  for (std::string_view owners : {"name", "isTrashed"})
    if (!same_key(local->state, *received, owners)) return false;
  return true;
}

bool tag_change_allowed(sqlite3* conn, std::string_view space_id, std::string_view tag_id, std::string_view author,
                        const json::Value* received) {
  if (received) {
    const auto local = db::with_storage_errors([&] { return entity_state_json(conn, space_id, "TAG", tag_id); });
    // Only a new name or a deletion needs the look at the carrying notes below.
    if (!local || same_key(local->state, *received, "name")) return true;
  }
  return db::with_storage_errors([&] {
    db::Statement carrying(conn,
                           "SELECT nt.note_id FROM note_tags nt JOIN notes n ON n.id = nt.note_id "
                           "WHERE nt.tag_id = ?1 AND n.workspace_id = ?2");
    carrying.bind(1, tag_id).bind(2, space_id);
    // Prepared once and used again for each carrying note.
    auto lookup = db::Statement(conn, db::kNoteVisibilityAndOwnerSql);
    while (carrying.step()) {
      const auto held = db::note_visibility_and_owner(lookup, carrying.text(0), space_id);
      // One note is enough to refuse: a tag on nine EDITABLE notes and one VISIBLE note of another
      // owner cannot be renamed by this author.
      if (held && held->owner_id && *held->owner_id != author && held->visibility != "EDITABLE") return false;
    }
    return true;
  });
}

bool own_change_refused(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                        std::string_view author, const json::Value& received) {
  const json::Value* mark = item_member(received, kRefusedChangeKey);
  if (!mark || !mark->is_object()) return false;
  const auto account = item_text(*mark, "accountId");
  const auto revision = item_integer(*mark, "revision");
  if (!account || !revision) return false;
  return db::with_storage_errors([&] {
    if (*account != db::current_user_id(conn)) return false;
    // Only the note's owner refuses; a mark from anyone else tells nothing.
    const auto held = db::note_visibility_and_owner(conn, note_id, space_id);
    if (!held || !held->owner_id || *held->owner_id != author) return false;
    // The revision must belong to an acknowledged change to this very note. EXISTS gives one row,
    // 0 or 1, even when nothing matches.
    db::Statement st(conn,
                     "SELECT EXISTS(SELECT 1 FROM sync_outbox WHERE workspace_id = ?1 AND entity_type = 'NOTE' AND "
                     "entity_id = ?2 AND status = 'ACKNOWLEDGED' AND resulting_sync_revision = ?3)");
    st.bind(1, space_id).bind(2, note_id).bind(3, *revision);
    st.step();
    return st.int64(0) == 1;
  });
}

}  // namespace norvo::sync
