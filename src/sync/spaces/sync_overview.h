// What the sync screen asks: the account key's state here, whether to ask
// the user to confirm the recovery key, one line per local space (linked
// or not, its waiting, conflicting and failed changes, unseen notices, the
// user's role, the last failure and good exchange the engine saw), and the
// account's server storage against its quota. Neither changes anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/clock.h"
#include "core/json.h"
#include "store/mod.h"
#include "sync/sync_engine.h"
#include "sync/spaces/sync_links.h"

namespace norvo::sync {

inline constexpr std::int64_t kRecoveryCheckSeconds = 7'776'000;

struct WorkspaceSyncDto {
  std::string workspace_id;
  std::string name;
  std::string state;
  std::int64_t pending = 0;
  std::int64_t conflicts = 0;
  std::int64_t failed = 0;
  std::int64_t notices = 0;
  std::string role;
  std::optional<std::string> last_error;
  std::optional<std::string> last_synced_at;
  // A copy kept after leaving the space: not linked, and not linkable again.
  bool left = false;
  json::Ordered to_json() const;
};

struct SyncOverviewDto {
  std::string keys;
  std::vector<WorkspaceSyncDto> workspaces;
  bool recovery_check_due = false;
  json::Ordered to_json() const;
};

struct UsageDto {
  std::uint64_t used_bytes = 0;
  std::uint64_t quota_bytes = 0;
  json::Ordered to_json() const;
};

// Outbox records of the space with one of the statuses (a fixed list
// text) that lie after the link's snapshot; none without a link.
std::int64_t count_space_outbox(sqlite3* conn, std::string_view workspace_id, const std::optional<SyncLink>& link,
                                std::string_view status_list);

// Whether to ask for the recovery key now: only with the key "READY", and
// then unless the stored time (the setting's JSON text, if any) is less
// than 90 days old.
bool recovery_check_due(std::string_view key_state, const std::optional<std::string>& setting_json,
                        std::chrono::system_clock::time_point now);

SyncOverviewDto sync_overview(SyncEngine& engine, db::DbState& db, const Clock& clock = system_clock());
std::optional<UsageDto> sync_usage(SyncEngine& engine);

}  // namespace norvo::sync
