// One program setting in `app_settings`: its JSON text read or written by
// key. Both throw SqliteError as a Statement does, so each caller keeps its
// own answer to a storage failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

namespace norvo::db {

// The stored JSON text, or nothing when the key is absent (or holds NULL).
std::optional<std::string> read_app_setting(sqlite3* conn, std::string_view key);

// Replaces what the key held.
void write_app_setting(sqlite3* conn, std::string_view key, std::string_view value_json,
                       std::string_view updated_at);

}  // namespace norvo::db
