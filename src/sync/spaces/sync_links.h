// A space takes part in sync once it has a link: which account it is
// linked to, the current version of its key in the delivered form (sealed
// to the account's own public key), how far the first upload covered the
// outbox, and the owner and editor switches the server reports. Every
// delivered version stays in the key ring, for items sealed before a key
// change. The store functions run under the caller's database lock and, where
// said, in its transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "core/json.h"
#include "store/mod.h"
#include "sync/sync_engine.h"
#include "sync/keys/account_keys.h"
#include "sync/keys/seal.h"

namespace norvo::sync {

struct SyncLink {
  std::string workspace_id;
  std::string account_id;
  std::int64_t key_version = 1;
  Bytes delivered_key;
  std::string state;
  std::int64_t snapshot_sequence = 0;
};

std::optional<SyncLink> load_sync_link(sqlite3* conn, std::string_view workspace_id);
std::vector<SyncLink> load_sync_links(sqlite3* conn);
SyncLink link_space_local(sqlite3* conn, std::string_view workspace_id, std::string_view account_id,
                          std::int64_t key_version, const Bytes& delivered_key);
void insert_linked_space(sqlite3* conn, std::string_view workspace_id, std::string_view account_id,
                         std::int64_t key_version, const Bytes& delivered_key, std::int64_t server_cursor);
void mark_space_linked(sqlite3* conn, std::string_view workspace_id, std::int64_t server_cursor);
void save_space_key(sqlite3* conn, std::string_view workspace_id, std::int64_t key_version, const Bytes& delivered);
void set_link_key(sqlite3* conn, std::string_view workspace_id, std::int64_t key_version, const Bytes& delivered);
void set_link_owner(sqlite3* conn, std::string_view workspace_id, const std::optional<std::string>& owner);
void set_link_editor_flags(sqlite3* conn, std::string_view workspace_id, const json::Value& permissions);
// "ADMIN", "EDITOR", "COMMENTER" or "VIEWER"; else "Papel inválido.".
void set_member_role_local(sqlite3* conn, std::string_view workspace_id, std::string_view role);
void unlink_space_local(sqlite3* conn, std::string_view workspace_id);
// This account left the space (or was taken out of it) and kept its copy:
// the server holds the space under its other members, so the copy can come
// back only by a new invitation. Recorded as a notice already seen.
void record_space_left(sqlite3* conn, std::string_view workspace_id);
// Whether the space was ever left here (a later link makes it synchronised
// again; the caller looks at the link first).
bool space_was_left(sqlite3* conn, std::string_view workspace_id);
// The space itself first, then every row of each kind in upload order.
std::vector<std::pair<std::string, std::string>> list_space_entities(sqlite3* conn, std::string_view workspace_id);
// The "LINKED" links a pass works on; never fails.
std::vector<SyncLink> ready_sync_links(SyncEngine& engine, db::DbState& db);

// The link's current key, opened once and kept by the engine.
Key32 current_space_key(SyncEngine& engine, const SyncLink& link);
// Every stored version opened, newest first.
std::vector<SpaceKey> load_space_keys(SyncEngine& engine, db::DbState& db, const SyncLink& link);

}  // namespace norvo::sync
