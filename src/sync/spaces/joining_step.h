// The joining step of the remote check: spaces whose invitation this
// account accepted are brought here as soon as the server lists them and
// this computer holds the account key; one that fails waits 300 s.
#pragma once

#include "store/mod.h"
#include "sync/spaces/spaces_transfer.h"
#include "sync/sync_engine.h"

namespace norvo::sync {

inline constexpr std::int64_t kJoinRetrySeconds = 300;

// Each brought space is announced (sync://applied, then sync://joined)
// after the last one; a failure of the list, the key state or the server
// list ends the step unannounced.
void run_joining_step(SyncEngine& engine, db::DbState& db, const SyncEmit& emit);

}  // namespace norvo::sync
