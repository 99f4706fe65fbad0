/*
 * Settles which device, user and personal space this installation works as. The branch taken
 * depends on whether active_session has a 'current_user' row: without one, fresh ids are drawn and
 * five linked rows written; with one, the ids are read back and checked. Both branches share one
 * transaction and fill the same result, which the bootstrap command sends out as JSON. The values
 * written on the first run are the ones the later lookups filter by, so the two halves must change
 * together.
 */
#include "store/bootstrap.h"

#include "core/build_settings.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/time.h"
#include "core/validators.h"
#include "store/mod.h"
#include "store/outbox.h"
#include "store/store_failures.h"

namespace norvo::db {

namespace {

// The operating-system family this build is for.
constexpr const char* kOsFamily = "linux";


}  // namespace

// The keys are camelCase, unlike the members, because this object is the answer of
// db_bootstrap_local.
json::Ordered BootstrapSyncResult::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["deviceId"] = device_id;
  o["userId"] = user_id;
  o["workspaceId"] = workspace_id;
  o["isNew"] = is_new;
  return o;
}

BootstrapSyncResult bootstrap_local(sqlite3* conn) {
  try {
    Transaction tx(conn);
    // The id is copied into a string of its own, since the statement ends with the block, before
    // any insert or commit.
    std::optional<std::string> session;
    {
      Statement st(conn, "SELECT user_id FROM active_session WHERE slot = 'current_user';");
      if (st.step()) session = st.text(0);
    }

    BootstrapSyncResult r;
    if (!session) {
      // Read once, so the rows of a first start all carry the same time.
      const std::string now = now_text();
      r.device_id = new_uuid_v4().to_string();
      r.user_id = new_uuid_v4().to_string();
      r.workspace_id = new_uuid_v4().to_string();
      r.is_new = true;
      Statement(conn,
           "INSERT INTO device_meta (singleton_id, device_id, device_name, app_version, os_info, "
           "registered_at) VALUES (1, ?1, 'Dispositivo Local', ?2, ?3, ?4)")
          .bind(1, r.device_id)
          .bind(2, build::kVersionText)
          .bind(3, kOsFamily)
          .bind(4, now)
          .run();
      // Written before the session, space and membership rows, which refer to this id. ?2 is bound
      // once and fills both created_at and updated_at.
      Statement(conn,
           "INSERT INTO users (id, email, display_name, avatar_url, is_provisional, created_at, "
           "updated_at) VALUES (?1, NULL, 'Usuário Local', NULL, 1, ?2, ?2)")
          .bind(1, r.user_id)
          .bind(2, now)
          .run();
      Statement(conn,
           "INSERT INTO active_session (slot, user_id, last_switched_at) "
           "VALUES ('current_user', ?1, ?2)")
          .bind(1, r.user_id)
          .bind(2, now)
          .run();
      // owner_id and is_personal = 1 are what the next call searches for; with other values here
      // it would find no space and throw.
      Statement(conn,
           "INSERT INTO workspaces (id, organization_id, name, slug, description, owner_id, "
           "is_personal, created_at, updated_at) "
           "VALUES (?1, NULL, 'Meu Espaço', 'meu-espaco', NULL, ?2, 1, ?3, ?3)")
          .bind(1, r.workspace_id)
          .bind(2, r.user_id)
          .bind(3, now)
          .run();
      // The role must stay 'ADMIN': later calls look for exactly this membership and refuse the
      // session without it.
      Statement(conn,
           "INSERT INTO workspace_members (workspace_id, user_id, role, joined_at) "
           "VALUES (?1, ?2, 'ADMIN', ?3)")
          .bind(1, r.workspace_id)
          .bind(2, r.user_id)
          .bind(3, now)
          .run();
      tx.commit();
      return r;
    }

    // From here on is_new keeps its default, false.
    r.user_id = *session;
    // Called only for its check; the parsed value is dropped and the stored text is kept.
    parse_uuid_v4(r.user_id);
    r.device_id = local_device_id(conn);
    {
      // Several personal spaces are normal (every space made here is one):
      // the earliest stands for the user's own.
      Statement st(conn,
              "SELECT id FROM workspaces WHERE owner_id = ?1 AND is_personal = 1 "
              "ORDER BY created_at, id;");
      st.bind(1, r.user_id);
      // Only the first row is read. Two spaces with equal created_at are ordered by id, so
      // repeated calls pick the same one.
      if (!st.step()) throw no_row_error();
      r.workspace_id = st.text(0);
    }
    parse_uuid_v4(r.workspace_id);
    {
      Statement st(conn,
              "SELECT 1 FROM workspace_members WHERE workspace_id = ?1 AND user_id = ?2 AND "
              "role = 'ADMIN';");
      st.bind(1, r.workspace_id).bind(2, r.user_id);
      // A missing membership, or one with another role, ends the call with an error; it is not
      // created anew here.
      if (!st.step()) {
        throw storage_error("Inconsistência de sessão: associação de workspace ADMIN ausente.");
      }
    }
    tx.commit();
    return r;
  } catch (const SqliteError& f) {
    throw log_outbox_failure(f);
  }
}

}  // namespace norvo::db
