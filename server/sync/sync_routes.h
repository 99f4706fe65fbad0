// The sync routes: the account's public key and recovery blob, the spaces
// with their key deliveries, pushes, the current state of a space and image
// contents. Everything a client seals arrives and leaves sealed; the server
// checks only base64, sizes, envelope marks, membership and roles.
#pragma once

#include <cstdint>
#include <string>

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

// For the areas whose changes the members' long polls should see: the
// counters move inside the caller's transaction, and the held polls wake
// once it has committed.
void raise_member_ticks(Database& db, const std::string& space);
void raise_account_tick(Database& db, const std::string& account);
void ring_sync_ticks();

}  // namespace norvo::server
