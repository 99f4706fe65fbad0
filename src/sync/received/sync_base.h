// The merge base: for each note, the state this computer and the server
// last agreed on, kept so that a later conflict can be joined field by
// field against it. Only notes have one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <sqlite3.h>

#include "core/clock.h"
#include "core/json.h"

namespace norvo::sync {

struct SyncBase {
  std::int64_t revision = 0;
  json::Value state;
};

// Writes or replaces the base; does nothing for any kind but "NOTE".
void save_sync_base(sqlite3* conn, std::string_view space_id, std::string_view kind, std::string_view entity_id,
                    std::int64_t revision, const json::Value& state, const Clock& clock = system_clock());
void delete_sync_base(sqlite3* conn, std::string_view space_id, std::string_view kind, std::string_view entity_id);
// For a note: the base becomes what its rows hold now (gone with the note).
void refresh_sync_base(sqlite3* conn, std::string_view space_id, std::string_view kind, std::string_view entity_id,
                       const Clock& clock = system_clock());
// The stored base; a text that does not read counts as none.
std::optional<SyncBase> load_sync_base(sqlite3* conn, std::string_view space_id, std::string_view kind,
                                       std::string_view entity_id);

}  // namespace norvo::sync
