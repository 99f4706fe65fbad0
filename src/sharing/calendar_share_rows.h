// The owner's side of calendar shares as this computer keeps it: one row
// per share made here, brought in line with the server's share list (its
// status, the recipient's name, whether the key is delivered and the
// features the recipient's organizations unlock, which decide where play
// sessions may be recorded); and the subscriptions that show the shares
// this account received.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "account/account_client.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "imports/subscriptions.h"
#include "store/mod.h"

namespace norvo::sharing {

// STORAGE_ERROR with the reply's `error.message`, else the fallback; no
// details, whatever the status.
CommandError server_error_message(const json::Value& body, std::string_view fallback);

// Answers the current user's id when they administer the space.
std::string require_share_admin(sqlite3* conn, std::string_view space_id);

// GET /sync/calendar-shares: the list as the server gave it.
json::Value fetch_calendar_shares(account::AccountClient& client);

// The `outgoing` or `incoming` array of the list; anything else is empty.
const json::Value& share_list_part(const json::Value& list, std::string_view part);

// Every row takes its server entry's status, name and key flag, or turns
// "STOPPED" when the server no longer lists it. Under one hold of the lock,
// row by row: the first failure stops, the rows before it stay updated.
void sync_outgoing_share_rows(db::DbState& db, const json::Value& list, const Clock& clock = system_clock());

void update_share_out_status(sqlite3* conn, std::string_view share_id, std::string_view status,
                             const std::optional<std::string>& target_name, bool key_delivered,
                             std::string_view now);

// The incoming shares the server lists as "ACCEPTED", in list order.
std::vector<std::string> accepted_incoming_share_ids(const json::Value& list);

struct ShareSubscription {
  imports::SubscriptionDto subscription;
  std::int64_t share_revision = 0;
};

// The current user's subscriptions that show received shares, oldest first.
std::vector<ShareSubscription> list_share_subscriptions(sqlite3* conn);

// Removes the subscription of the share (its events to the trash when
// asked) and answers its space; nothing when there is none.
std::optional<std::string> remove_share_subscriptions(sqlite3* conn, std::string_view share_id, bool remove_events,
                                                      const Clock& clock = system_clock());

}  // namespace norvo::sharing
