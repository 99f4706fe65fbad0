// The space list step of the remote check: each space linked here takes
// over the role, owner, editor switches and newer keys the server lists for
// the account; a space the account no longer belongs to is unlinked, its
// copy stays for the local user alone, and a notice says so.
#pragma once

#include <string>
#include <vector>

#include "store/mod.h"
#include "sync/sync_engine.h"

namespace norvo::sync {

// Any failure ends the step (the rest wait for the next remote check).
// Answers the spaces whose role, owner or editor switches changed here, or
// that were left, so the caller can tell the page.
std::vector<std::string> sync_space_list_step(SyncEngine& engine, db::DbState& db);

// Takes the space's newer key versions from the server's list; answers
// whether there was one. A push refused for a stale key version calls it.
bool take_newer_space_key(SyncEngine& engine, db::DbState& db, const std::string& space);

}  // namespace norvo::sync
