/*
 * Changes a note's visibility, favourite mark or notebook, each in one transaction that writes the
 * new value, the next sync revision and an outbox record. Favourite and notebook go through
 * set_note_member, which writes nothing when the value is already stored. Visibility has its own
 * path because the note's images follow it: turning private claims those that no other non-private
 * note uses, and the other settings release those the user holds. Rights are checked before the
 * first write, and the metadata is read back at the end.
 */
#include "notes/note_visibility.h"

#include <algorithm>
#include <array>

#include "core/errors.h"
#include "core/ids.h"
#include "core/time.h"
#include "notes/note_access.h"
#include "notes/note_outbox.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/mod.h"
#include "store/outbox.h"
#include "store/rows.h"
#include "store/store_failures.h"

namespace norvo::db {

namespace {

// Compared exactly, case included, so "private" is refused.
constexpr std::array<std::string_view, 3> kVisibilities = {"PRIVATE", "VISIBLE", "EDITABLE"};

constexpr std::string_view kNoteNotFound = "Nota não encontrada.";

// True when the asset is in the space, has no private owner yet and appears in no image block of
// another note that is not PRIVATE. The first 36 characters of a block's file value are compared
// with the asset id. Notes in the trash count too, as the query does not look at is_trashed.
bool image_may_become_private(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                              std::string_view asset_id) {
  Statement st(conn,
               "SELECT EXISTS (SELECT 1 FROM note_assets WHERE id = ?1 AND workspace_id = ?2 AND private_owner IS NULL)\n"
               "   AND NOT EXISTS (SELECT 1 FROM blocks b JOIN notes n ON n.id = b.note_id\n"
               "                   WHERE n.workspace_id = ?2 AND n.id <> ?3 AND n.visibility <> 'PRIVATE'\n"
               "                     AND b.type = 'image'\n"
               "                     AND substr(json_extract(b.properties_json, '$.file'), 1, 36) = ?1)");
  st.bind(1, asset_id).bind(2, space_id).bind(3, note_id);
  // A SELECT of EXISTS expressions yields exactly one row, so the result of the step is not
  // tested.
  st.step();
  return st.int64(0) == 1;
}

// Empty both for an asset that is not in the space and for one without a private owner; neither
// equals a user id.
std::optional<std::string> asset_private_owner(sqlite3* conn, std::string_view space_id, std::string_view asset_id) {
  Statement st(conn, "SELECT private_owner FROM note_assets WHERE id = ?1 AND workspace_id = ?2");
  st.bind(1, asset_id).bind(2, space_id);
  if (!st.step()) return std::nullopt;
  return st.optional_text(0);
}

// Writes one column of the note with a new revision, change time and an
// outbox record carrying `payload`; nothing when the column already holds
// the value (NULL equals NULL). `column` is one of our constants.
template <class V>
void set_note_member(sqlite3* conn, std::string_view space_id, std::string_view note_id, std::string_view user,
                     std::string_view column, const V& value, json::Value payload, const Clock& clock) {
  // An SQL parameter can stand for a value but not for a column name, so the column is joined into
  // the text.
  const std::string col(column);
  with_storage_errors([&] {
    Transaction tx(conn);
    // IS gives 1 for two NULLs where = would give NULL, so taking a note out of its notebook when
    // it is in none counts as unchanged.
    Statement st(conn, "SELECT " + col + " IS ?3, sync_revision FROM notes WHERE id = ?1 AND workspace_id = ?2");
    st.bind(1, note_id).bind(2, space_id).bind(3, value);
    if (!st.step()) throw not_found_error(std::string(kNoteNotFound));
    const bool unchanged = st.int64(0) == 1;
    const std::int64_t base = st.int64(1);
    st.reset();
    if (unchanged) return;  // rolled back: nothing was written

    const std::int64_t next = next_sync_revision(base);
    const std::string now = now_text(clock);
    Statement(conn, "UPDATE notes SET " + col +
                        " = ?1, sync_revision = ?2, updated_at = ?3 WHERE id = ?4 AND workspace_id = ?5")
        .bind(1, value)
        .bind(2, next)
        .bind(3, now)
        .bind(4, note_id)
        .bind(5, space_id)
        .run();
    record_note_change(conn, space_id, note_id, user, OutboxOperation::Update, base, next, std::move(payload), now,
                       clock);
    tx.commit();
  });
}

}  // namespace

std::vector<std::string> note_image_asset_ids(sqlite3* conn, std::string_view note_id) {
  return with_storage_errors([&] {
    // DISTINCT lists an image used in several blocks once, so its asset moves one revision, not
    // several.
    Statement st(conn,
                 "SELECT DISTINCT substr(json_extract(properties_json, '$.file'), 1, 36) FROM blocks\n"
                 "WHERE note_id = ?1 AND type = 'image' AND json_extract(properties_json, '$.file') IS NOT NULL");
    st.bind(1, note_id);
    return collect_text_rows(st);
  });
}

// Opens no transaction: the caller's has to surround it, or the update could be kept without its
// outbox record. An empty owner releases the asset, and an asset missing from the space ends in
// no_row_error before anything is written.
void set_asset_private_owner(sqlite3* conn, std::string_view space_id, std::string_view user_id,
                             std::string_view asset_id, const std::optional<std::string>& owner) {
  const std::int64_t base = with_storage_errors([&] {
    Statement st(conn, "SELECT sync_revision FROM note_assets WHERE id = ?1 AND workspace_id = ?2");
    st.bind(1, asset_id).bind(2, space_id);
    if (!st.step()) throw no_row_error();
    return st.int64(0);
  });
  const std::int64_t next = next_sync_revision(base);
  with_storage_errors([&] {
    Statement(conn, "UPDATE note_assets SET private_owner = ?1, sync_revision = ?2 WHERE id = ?3")
        .bind(1, owner)
        .bind(2, next)
        .bind(3, asset_id)
        .run();
  });
  json::Value payload = json::Value::object();
  payload["privateOwner"] = owner ? json::Value(*owner) : json::Value(nullptr);
  record_outbox_change_with_device(conn, space_id, user_id, SyncEntityType::Asset, asset_id,
                                   OutboxOperation::Update, base, next, payload);
}

NoteMetadataDto set_note_visibility(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                                    std::string_view visibility, const Clock& clock) {
  parse_uuid_v4(space_id);
  parse_uuid_v4(note_id);
  if (std::find(kVisibilities.begin(), kVisibilities.end(), visibility) == kVisibilities.end())
    throw validation_error("Visibilidade inválida.");

  with_storage_errors([&] {
    Transaction tx(conn);
    const std::string user = current_user_id(conn);
    require_space_role(conn, user, space_id, AccessMode::Write);
    const auto found = note_visibility_and_owner(conn, note_id, space_id);
    if (!found) throw not_found_error(std::string(kNoteNotFound));
    // An absent owner fails this test as well, so a note without one is refused whoever asks.
    if (!found->owner_id || *found->owner_id != user)
      throw access_denied_error("Só o dono do caderno muda quem vê a nota.");
    if (found->visibility == visibility) {
      tx.commit();
      return;
    }

    const std::int64_t base = [&] {
      Statement st(conn, "SELECT sync_revision FROM notes WHERE id = ?1");
      st.bind(1, note_id);
      if (!st.step()) throw no_row_error();
      return st.int64(0);
    }();
    const std::int64_t next = next_sync_revision(base);
    const std::string now = now_text(clock);
    Statement(conn, "UPDATE notes SET visibility = ?1, sync_revision = ?2 WHERE id = ?3")
        .bind(1, visibility)
        .bind(2, next)
        .bind(3, note_id)
        .run();

    const bool to_private = visibility == "PRIVATE";
    // When note A turns PRIVATE, an image also used in a VISIBLE note B stays without an owner,
    // while one used only in A becomes the user's. In the other direction, and between VISIBLE and
    // EDITABLE, the images this user holds are released and another user's are left alone.
    for (const std::string& asset : note_image_asset_ids(conn, note_id)) {
      if (to_private) {
        if (image_may_become_private(conn, space_id, note_id, asset))
          set_asset_private_owner(conn, space_id, user, asset, user);
      } else if (asset_private_owner(conn, space_id, asset) == user) {
        set_asset_private_owner(conn, space_id, user, asset, std::nullopt);
      }
    }

    json::Value payload = json::Value::object();
    payload["visibility"] = std::string(visibility);
    record_note_change(conn, space_id, note_id, user, OutboxOperation::Update, base, next, std::move(payload), now, clock);
    tx.commit();
  });
  return get_note_metadata(conn, space_id, note_id);
}

NoteMetadataDto set_note_favorite(sqlite3* conn, std::string_view space_id, std::string_view note_id, bool favorite,
                                  const Clock& clock) {
  const std::string user = current_user_id(conn);
  require_space_role(conn, user, space_id, AccessMode::Write);
  // Asks for write access to the note, where move_note asks for the notebook's owner.
  require_note_write(conn, note_id, space_id, user);

  json::Value payload = json::Value::object();
  payload["isFavorite"] = favorite;
  // The column is compared and stored as 1 or 0, while the payload carries a boolean.
  set_note_member(conn, space_id, note_id, user, "is_favorite", favorite ? 1 : 0, std::move(payload), clock);
  return get_note_metadata(conn, space_id, note_id);
}

NoteMetadataDto move_note(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                          const std::optional<std::string>& target, const Clock& clock) {
  const std::string user = current_user_id(conn);
  require_space_role(conn, user, space_id, AccessMode::Write);
  require_notebook_owner_for_note(conn, note_id, space_id, user);
  if (target) {
    parse_uuid_v4(*target);
    // A trashed notebook, or one of another space, is reported as not found.
    const bool live = with_storage_errors([&] {
      Statement st(conn, "SELECT 1 FROM notebooks WHERE id = ?1 AND workspace_id = ?2 AND is_trashed = 0");
      st.bind(1, *target).bind(2, space_id);
      return st.step();
    });
    if (!live) throw not_found_error("Caderno não encontrado no workspace.");
    // A notebook without an owner takes notes from any user who passed the checks above.
    const auto owner = notebook_owner_id(conn, space_id, *target);
    if (owner && *owner != user) throw access_denied_error("Só o dono do caderno põe notas nele.");
  }

  json::Value payload = json::Value::object();
  payload["notebookId"] = target ? json::Value(*target) : json::Value(nullptr);
  // An empty target stores NULL, which leaves the note in no notebook.
  set_note_member(conn, space_id, note_id, user, "notebook_id", target, std::move(payload), clock);
  return get_note_metadata(conn, space_id, note_id);
}

}  // namespace norvo::db
