// Images that arrive with a space: a pulled image item carries only its
// description, and its content waits on the server, sealed. The queue
// sync_asset_downloads (filled by the apply in the cursor's transaction)
// is worked through here: each due image is fetched, opened, checked
// against its description and stored; one that fails stays queued and is
// tried again after a growing pause.
#pragma once

#include <cstdint>
#include <string_view>

#include <sqlite3.h>

#include "core/clock.h"
#include "store/mod.h"
#include "sync/sync_engine.h"

namespace norvo::sync {

inline constexpr std::int64_t kAssetDownloadsPerCall = 50;

// The images stored for the space (at most 50 per call).
std::uint64_t process_asset_downloads(SyncEngine& engine, db::DbState& db, std::string_view workspace_id,
                                      const Clock& clock = system_clock());

// The row waits 30 s after its first failure, doubling up to 3,600 s.
void reschedule_asset_download(sqlite3* conn, std::string_view workspace_id, std::string_view asset_id,
                               std::string_view message, const Clock& clock = system_clock());

}  // namespace norvo::sync
