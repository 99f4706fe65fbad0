// Images no note refers to any more are deleted (and the deletion sent):
// only images older than a day, and, after the first cleanup of the
// process, only once cleanups have seen them unused for an hour, so an
// image cut and pasted back in the meantime survives.
#pragma once

#include <chrono>
#include <cstdint>

#include "store/mod.h"
#include "sync/sync_engine.h"

namespace norvo::sync {

inline constexpr std::int64_t kImageCleanupSeconds = 600;
inline constexpr std::int64_t kUnusedImageGraceSeconds = 3600;

// Answers how many images went; any failure ends the cleanup (the rest
// wait for the next one) and is thrown. `seen_at` is the monotonic now.
std::uint64_t delete_unused_images(SyncEngine& engine, db::DbState& db, bool first_cleanup,
                                   std::chrono::steady_clock::time_point seen_at);

}  // namespace norvo::sync
