// Restoring a user backup: the current state is saved first as a user
// backup of its own, then the chosen file takes the live database's place
// through the swap that can always go back (store/restore.h).
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/clock.h"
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

// The start after a restore that was killed: its leftovers go (store's
// rules), and a previous database it had kept under its preserved name is
// given the dated name the restore would have given it and logged, when the
// live database is sound and the file is a sound database of ours other
// than it. A file a failed recovery left for the user keeps its name.
// Answers how many were renamed; never throws.
std::size_t settle_interrupted_restore(sqlite3* live, const std::filesystem::path& db_path,
                                       const Clock& clock = system_clock());

}  // namespace norvo
