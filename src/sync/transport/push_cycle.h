// The push of one linked space in the sync pass: the due outbox records,
// each entity's records folded into one mutation of its current state,
// leased for 30 s while in the air, and settled by the server's answer:
// acknowledged, merged after a conflict, retried after a growing delay, or
// set aside. A server that cannot be reached never sets a change aside.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/mod.h"
#include "sync/sync_engine.h"

namespace norvo::sync {

inline constexpr std::size_t kDueRecordsPerCycle = 200;
inline constexpr std::int64_t kLeaseSeconds = 30;

// Now plus the seconds, in the record time form.
std::string time_after_seconds(std::int64_t seconds);

// Whether a failure code says only that the server was out of reach (or
// busy), so the change waits instead of being refused.
bool is_reach_failure(std::string_view code, std::string_view message);

// Answers the number of records the server acknowledged. Fails only on a
// local storage or validation failure; what the server refuses or cannot
// answer is settled per group.
std::uint64_t run_push_cycle(SyncEngine& engine, db::DbState& db, std::string_view workspace_id);

}  // namespace norvo::sync
