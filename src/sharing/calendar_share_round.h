// The calendar-share round of the sync loop: the server's share list
// brings the owner's rows in line, every accepted outgoing share is
// pushed, then every received calendar whose share is still accepted is
// pulled and the others are let go (their events stay). Failures are
// logged and tried again on a later round.
#pragma once

#include <string>
#include <vector>

#include "core/clock.h"
#include "store/mod.h"
#include "sync/sync_engine.h"

namespace norvo::sharing {

// The spaces whose received calendar changed, in order, a repeat right
// after itself counted once.
std::vector<std::string> run_calendar_share_round(SyncEngine& engine, db::DbState& db,
                                                  const Clock& clock = system_clock());

// Hands the round to the sync loop, which sits below this area.
void install_calendar_share_round();

}  // namespace norvo::sharing
