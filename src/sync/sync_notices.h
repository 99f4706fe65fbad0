// The notices the engine leaves when it decided something without asking
// (two changes joined, a version kept in a copy or the trash, a space
// left): listed newest first until the user dismisses them. Seen notices
// stay, and go only with their space.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "store/mod.h"

namespace norvo::sync {

inline constexpr std::int64_t kNoticesListed = 50;

struct SyncNoticeDto {
  std::string id;
  std::string workspace_id;
  std::string workspace_name;
  std::string kind;
  std::string entity_type;
  std::string entity_id;
  std::string message;
  std::optional<std::string> copy_id;
  std::string created_at;
  json::Ordered to_json() const;
};

// The 50 newest unseen notices of every space (the smaller id first among
// notices of one instant).
std::vector<SyncNoticeDto> sync_notices(db::DbState& db);
// Marks the named notices as seen, or every unseen one when `ids` is
// empty; answers how many this call marked.
std::int64_t sync_dismiss_notices(db::DbState& db, const std::vector<std::string>& ids,
                                  const Clock& clock = system_clock());

}  // namespace norvo::sync
