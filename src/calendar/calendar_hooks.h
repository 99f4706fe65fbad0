// What the notes need of the calendar: when something that travels inside
// an event changes (its links to notes), the event's revision is raised and
// its synchronised state is recorded in the outbox.
#pragma once

#include <cstdint>
#include <string_view>

#include <sqlite3.h>

#include "core/json.h"
#include "store/access.h"

namespace norvo::db {

// The outbox payload of an event of the space as stored now: its
// synchronised fields and its note links, keys in ascending order.
// RESOURCE_NOT_FOUND when the event is not in the space.
json::Value event_sync_state(sqlite3* conn, std::string_view space_id, std::string_view event_id);

// Raises the event's revision from `current_revision`, sets its change time
// to the context's and appends EVENT / UPDATE with its state. Runs inside
// the caller's transaction; answers the state recorded.
json::Value touch_event_revision(sqlite3* conn, const SpaceWriteContext& ctx, std::string_view space_id,
                                 std::string_view event_id, std::int64_t current_revision);

}  // namespace norvo::db
