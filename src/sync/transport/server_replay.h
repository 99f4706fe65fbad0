// A server put back from a backup has lost what reached it after that
// backup, while the computers that sent it believe it delivered. Each pull
// reply is looked at first: a new epoch, or a head below the cursor sent,
// makes this computer send the space's whole local state again and pull
// again from the beginning.
#pragma once

#include <cstdint>

#include "core/json.h"
#include "store/mod.h"
#include "sync/sync_engine.h"
#include "sync/spaces/sync_links.h"

namespace norvo::sync {

inline constexpr std::size_t kReplayBatch = 200;
inline constexpr std::size_t kReplaySealedChars = 6'291'456;

// True when it replayed; a failure leaves the stored epoch and the cursor
// as they were, so the next pull starts it again.
bool restore_server_copy(SyncEngine& engine, db::DbState& db, const SyncLink& link, const json::Value& reply,
                         std::int64_t cursor_sent);

}  // namespace norvo::sync
