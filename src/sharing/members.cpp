/*
 * Changes who belongs to a synchronised space through the engine's account client, then brings the
 * local side in line. A role change is one remote call and writes nothing here; leaving goes on to
 * a local transaction and then to the engine's own entry. Reading the editor switches asks no
 * server.
 */
#include "sharing/members.h"

#include "account/account_client.h"
#include "core/db_error.h"
#include "core/ids.h"
#include "sync/keys/account_keys.h"
#include "sync/spaces/sync_links.h"

namespace norvo::sharing {

namespace {

std::string space_path(std::string_view workspace_id) { return "/sync/workspaces/" + std::string(workspace_id); }

}  // namespace

void set_member_role_remote(SyncEngine& engine, std::string_view workspace_id, std::string_view account_id,
                            std::string_view role) {
  // Both ids become path segments, so each has to parse as a UUID before a request is built.
  parse_uuid_v4(workspace_id);
  parse_uuid_v4(account_id);
  json::Value body = json::Value::object();
  body["role"] = std::string(role);
  engine.account_client()->authorized_call("PUT", space_path(workspace_id) + "/members/" + std::string(account_id), body);
}

void leave_space_remote(SyncEngine& engine, db::DbState& db, std::string_view workspace_id) {
  parse_uuid_v4(workspace_id);
  engine.account_client()->authorized_call("DELETE", space_path(workspace_id) + "/members/me");
  locked(db, [&](sqlite3* c) {
    db::Transaction tx(c);
    sync::unlink_space_local(c, workspace_id);
    sync::set_member_role_local(c, workspace_id, "ADMIN");
    sync::record_space_left(c, workspace_id);
    tx.commit();
  });
  // Reached only after the commit: a throw inside the transaction keeps the engine's entry beside
  // the link.
  sync::drop_space_entry(engine, workspace_id);
}

db::EditorPermissions space_permissions(db::DbState& db, std::string_view workspace_id) {
  return locked(db, [&](sqlite3* c) { return db::space_editor_permissions(c, workspace_id); });
}

}  // namespace norvo::sharing
