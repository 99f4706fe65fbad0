// The spaces whose invitation this computer accepted and that have not
// arrived yet: one app setting, read per account, that survives restarts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/json.h"
#include "store/mod.h"
#include "sync/sync_engine.h"

namespace norvo::sync {

struct JoiningSpaceDto {
  std::string workspace_id;
  std::string inviter_name;
  std::string account_id;
  json::Ordered to_json() const;
};

// A stored value that does not read is the empty list.
std::vector<JoiningSpaceDto> load_joining_spaces(sqlite3* conn);
void store_joining_spaces(sqlite3* conn, const std::vector<JoiningSpaceDto>& list);
// The entries of the signed-in account, in stored order.
std::vector<JoiningSpaceDto> read_joining_spaces(SyncEngine& engine, db::DbState& db);
// The space is no longer being joined, for every account.
void mark_space_joined(SyncEngine& engine, db::DbState& db, std::string_view workspace_id);

}  // namespace norvo::sync
