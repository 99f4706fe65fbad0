// The push of one linked space in the sync pass: the due outbox records,
// each entity's records folded into one mutation of its current state,
// leased for 30 s while in the air, and settled by the server's answer:
// acknowledged, merged after a conflict, retried after a growing delay, or
// set aside. A server that cannot be reached never sets a change aside.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/mod.h"
#include "store/outbox.h"
#include "sync/sync_engine.h"

namespace norvo::sync {

inline constexpr std::size_t kDueRecordsPerCycle = 200;
inline constexpr std::int64_t kLeaseSeconds = 30;

// Now plus the seconds, in the record time form.
std::string time_after_seconds(std::int64_t seconds);

// Whether a failure code says only that the server was out of reach (or
// busy), so the change waits instead of being refused.
bool is_reach_failure(std::string_view code, std::string_view message);

// The space's records a cycle sends, oldest first: every PENDING one and
// every RETRY one whose wait is over at `now`, at most `limit`.
std::vector<db::OutboxMutation> due_outbox_records(sqlite3* conn, std::string_view space, const std::string& now,
                                                   std::size_t limit);

// Answers the number of records the server acknowledged. Fails only on a
// local storage or validation failure; what the server refuses or cannot
// answer is settled per group.
std::uint64_t run_push_cycle(SyncEngine& engine, db::DbState& db, std::string_view workspace_id);

}  // namespace norvo::sync
