// First start of the local store: this computer's device record, the
// provisional local user, the active session and the user's personal space,
// created together once and found again on every later call.
#pragma once

#include <string>

#include <sqlite3.h>

#include "core/json.h"

namespace norvo::db {

struct BootstrapSyncResult {
  std::string device_id;
  std::string user_id;
  std::string workspace_id;
  bool is_new = false;

  json::Ordered to_json() const;
};

// Opens its own immediate transaction; the caller holds the lock.
BootstrapSyncResult bootstrap_local(sqlite3* conn);

}  // namespace norvo::db
