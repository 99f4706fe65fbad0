/*
 * Creates a notebook in a space and queues the same change for sync. The id and name are checked
 * before the database is touched; then one transaction covers the permission checks, the choice of
 * the sort position, the notebook row and the outbox entry. Row and entry are committed together,
 * so neither is stored without the other. The returned record is built from the values that were
 * written, not read back.
 */
#include "db/notebooks.h"

#include <limits>

#include "core/errors.h"
#include "core/ids.h"
#include "core/time.h"
#include "core/validators.h"
#include "db/access.h"
#include "db/outbox.h"
#include "db/mod.h"
#include "db/store_failures.h"

namespace norvo::db {

namespace {

// Keeps the key in the output with a JSON null when there is no value, so a reader finds the same
// keys for every notebook.
json::Ordered nullable(const std::optional<std::string>& text) {
  return text ? json::Ordered(*text) : json::Ordered(nullptr);
}

}  // namespace

json::Ordered NotebookDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["id"] = id;
  o["workspaceId"] = workspace_id;
  o["name"] = name;
  o["color"] = nullable(color);
  o["icon"] = nullable(icon);
  o["sortOrder"] = sort_order;
  o["createdAt"] = created_at;
  o["updatedAt"] = updated_at;
  o["noteCount"] = note_count;
  o["ownerId"] = nullable(owner_id);
  o["canCreateNotes"] = can_create_notes;
  o["canClaim"] = can_claim;
  return o;
}

NotebookDto create_notebook(sqlite3* conn, std::string_view workspace_id, std::string_view name) {
  // Called only to reject a malformed id; the parsed value is not kept. This and the name check
  // run outside the try block, before a transaction exists.
  parse_uuid_v4(workspace_id);
  NotebookDto nb;
  nb.name = validate_notebook_name(name);
  nb.workspace_id = std::string(workspace_id);
  try {
    // The role and creator checks run inside the transaction, so they and the insert act on the
    // same state of the database.
    Transaction tx(conn);
    const std::string user = current_user_id(conn);
    require_space_role(conn, user, workspace_id, AccessMode::Write);
    require_space_creator(conn, workspace_id, user);
    const std::string device = local_device_id(conn);
    {
      // MAX over no rows still yields one row, holding NULL. The first notebook of a space
      // therefore keeps the default sort_order 0, and with a highest value of 4 the new one gets
      // 5.
      Statement st(conn, "SELECT MAX(sort_order) FROM notebooks WHERE workspace_id = ?");
      st.bind(1, workspace_id);
      st.step();
      if (!st.is_null(0)) {
        const std::int64_t max = st.int64(0);
        // Adding 1 to the largest 64-bit value would overflow, which is undefined for signed
        // integers, so the request is refused instead.
        if (max == std::numeric_limits<std::int64_t>::max()) {
          throw storage_error("Overflow na ordenação sequencial de cadernos.");
        }
        nb.sort_order = max + 1;
      }
    }
    nb.id = new_uuid_v4().to_string();
    // The clock is read once, so both times are identical, and the outbox entry below carries the
    // same one.
    nb.created_at = nb.updated_at = now_text();
    nb.owner_id = user;
    nb.can_create_notes = true;
    // Six bindings fill ten columns: ?5 serves both created_at and updated_at, while color, icon
    // and sync_revision are literals.
    Statement(conn,
         "INSERT INTO notebooks (id, workspace_id, name, color, icon, sort_order, created_at, "
         "updated_at, sync_revision, owner_id) VALUES (?1, ?2, ?3, NULL, NULL, ?4, ?5, ?5, 1, ?6)")
        .bind(1, nb.id)
        .bind(2, nb.workspace_id)
        .bind(3, nb.name)
        .bind(4, nb.sort_order)
        .bind(5, nb.created_at)
        .bind(6, user)
        .run();
    // Repeats the editable columns of the row just inserted, with color and icon as explicit
    // nulls. A column added to the insert may need its counterpart here.
    json::Value payload = json::Value::object();
    payload["color"] = nullptr;
    payload["icon"] = nullptr;
    payload["name"] = nb.name;
    payload["sortOrder"] = nb.sort_order;
    // Must come before the commit, so that a failure here also keeps the notebook row from being
    // committed.
    insert_outbox_mutation(conn, OutboxChange{new_uuid_v7().to_string(), nb.workspace_id, device, user,
                                              SyncEntityType::Notebook, nb.id,
                                              OutboxOperation::Create, std::nullopt, 1,
                                              std::move(payload), nb.created_at});
    tx.commit();
  } catch (const SqliteError& f) {
    // Only SQLite failures are mapped to a command error here; exceptions of other types pass
    // through unchanged.
    throw log_sqlite_storage_failure(f);
  }
  return nb;
}

}  // namespace norvo::db
