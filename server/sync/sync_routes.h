// The sync routes: the account's public key and recovery blob, the spaces
// with their key deliveries, pushes, the current state of a space and image
// contents. Everything a client seals arrives and leaves sealed; the server
// checks only base64, sizes, envelope marks, membership and roles.
#pragma once

#include "server/core/router.h"
#include "server/core/server_clock.h"
#include "server/store/database.h"

namespace norvo::server {

struct SyncContext {
  Database& db;
  ServerClock& clock;
};

void add_sync_routes(Router& router, SyncContext& ctx);

}  // namespace norvo::server
