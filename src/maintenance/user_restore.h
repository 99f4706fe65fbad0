// Restoring a user backup: the current state is saved first as a user
// backup of its own, then the chosen file takes the live database's place
// through the swap that can always go back (store/restore.h).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/json.h"
#include "maintenance/pending_restore.h"
#include "store/mod.h"

namespace norvo {

struct RestoreResultDto {
  std::string safety_backup_path;
  json::Ordered to_json() const;
};

// The command; throws CommandError.
RestoreResultDto restore_user_backup(db::DbState& db, PendingRestore& pending, std::string_view token,
                                     std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace norvo
