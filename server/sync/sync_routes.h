// The sync routes: the account's public key and recovery blob, the spaces
// with their key deliveries, pushes, the current state of a space and image
// contents. Everything a client seals arrives and leaves sealed; the server
// checks only base64, sizes, envelope marks, membership and roles.
#pragma once

#include <cstdint>

#include "server/core/router.h"
#include "server/core/server_clock.h"
#include "server/store/database.h"

namespace norvo::server {

struct SyncContext {
  Database& db;
  ServerClock& clock;
  // The storage each account may use, as the space list reports it.
  std::int64_t quota_bytes = 1LL << 30;
};

void add_sync_routes(Router& router, SyncContext& ctx);

// Wakes the held long polls once a change of some account's counter has
// committed.
void ring_tick_bell();

}  // namespace norvo::server
