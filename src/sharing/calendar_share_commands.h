// What the page does with calendar shares: share a space's calendar with
// another account, list the shares both ways, stop one (either side),
// accept one into a calendar of this account, decline one, and recolour a
// received calendar. Each body runs on a worker: the database lock is taken
// per local step and never held across a request to the server.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "imports/subscriptions.h"
#include "play/session_features.h"
#include "store/mod.h"
#include "sync/sync_engine.h"

namespace norvo::sharing {

struct IncomingShareDto {
  std::string share_id;
  std::string owner_name;
  std::string status;
  std::optional<imports::SubscriptionDto> placed;
  json::Ordered to_json() const;
};

struct CalendarSharesDto {
  std::vector<play::ShareOutDto> outgoing;
  std::vector<IncomingShareDto> incoming;
  json::Ordered to_json() const;
};

play::ShareOutDto sync_share_calendar(SyncEngine& engine, db::DbState& db, const std::string& workspace_id,
                                      const std::string& target, const Clock& clock = system_clock());
CalendarSharesDto sync_calendar_shares(SyncEngine& engine, db::DbState& db, const Clock& clock = system_clock());
void sync_stop_calendar_share(SyncEngine& engine, db::DbState& db, const std::string& share_id, bool remove_events,
                              const Clock& clock = system_clock());

imports::SubscriptionDto sync_accept_calendar_share(SyncEngine& engine, db::DbState& db, const std::string& share_id,
                                                    const std::string& workspace_id, const std::string& calendar_id,
                                                    const std::optional<std::string>& color,
                                                    const Clock& clock = system_clock());
void sync_decline_calendar_share(SyncEngine& engine, const std::string& share_id);
imports::SubscriptionDto set_received_calendar_color(sqlite3* conn, const std::string& subscription_id,
                                                     const std::optional<std::string>& color);

}  // namespace norvo::sharing
