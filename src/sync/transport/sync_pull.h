// Pulling a space: the server's changes since the stored cursor, opened
// with the space's keys and applied a page at a time, each page in one
// transaction together with its new cursor, so the cursor never passes a
// page that is not applied in full.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/json.h"
#include "store/mod.h"
#include "sync/received/apply_received.h"
#include "sync/sync_engine.h"
#include "sync/spaces/sync_links.h"

namespace norvo::sync {

inline constexpr int kPullPagesPerPass = 20;

// Counters added, failed items appended, note ids and kinds appended once.
void merge_apply_records(ApplyReport& into, const ApplyReport& more);

// The stored cursor; no row, or one that is not an integer, is 0.
std::int64_t stored_cursor(sqlite3* conn, std::string_view workspace_id);

// At most 20 pages; answers the pages' merged report. Every reply is first
// checked for a restored server (which ends the pull once replayed).
// Throws the first failure; pages applied before it stay.
ApplyReport pull_space(SyncEngine& engine, db::DbState& db, const SyncLink& link);

}  // namespace norvo::sync
