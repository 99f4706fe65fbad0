// The one thing the trash needs of the calendar: deleting a trashed event
// for good, with its session records, under the space's rule on who may
// change events.
#pragma once

#include <string_view>

#include <sqlite3.h>

#include "core/clock.h"

namespace norvo::db {

// Opens its own immediate transaction; the caller must not be inside one.
void delete_event_forever(sqlite3* conn, std::string_view space_id, std::string_view event_id,
                          const Clock& clock = system_clock());

}  // namespace norvo::db
