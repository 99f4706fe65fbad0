// The outbox record of a change to a note row, written by this computer's
// device inside the caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "core/clock.h"
#include "core/ids.h"
#include "core/json.h"
#include "store/outbox.h"

namespace norvo::db {

inline void record_note_change(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                               std::string_view user_id, OutboxOperation op, std::int64_t base,
                               std::int64_t resulting, json::Value payload, const std::string& now,
                               const Clock& clock) {
  insert_outbox_mutation(conn, OutboxChange{new_uuid_v7(clock).to_string(), std::string(space_id),
                                            local_device_id(conn), std::string(user_id), SyncEntityType::Note,
                                            std::string(note_id), op, base, resulting, std::move(payload), now});
}

}  // namespace norvo::db
