// Access rules: who the current local user is, which role that user has in
// a space, and what the space's creator and editor switches allow. Every
// operation runs on the caller's connection under the caller's lock, opens
// no transaction and writes nothing; failures are thrown as CommandError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "core/json.h"

namespace norvo::db {

enum class SpaceRole { Admin = 0, Editor = 1, Commenter = 2, Viewer = 3 };

// Only the exact upper-case texts are roles.
std::optional<SpaceRole> parse_space_role(std::string_view text);
std::string_view space_role_text(SpaceRole role);

enum class AccessMode { Read, Write };

struct EditorPermissions {
  bool editors_add_events = true;
  bool editors_events = true;
  bool editors_polls = true;

  json::Ordered to_json() const;
  json::Value to_value() const;
};

struct SpaceWriteContext {
  std::string user_id;
  std::string device_id;
  std::string now;
};

std::string current_user_id(sqlite3* conn);
SpaceRole require_space_role(sqlite3* conn, std::string_view user_id, std::string_view space_id,
                             AccessMode mode);
SpaceWriteContext authorize_space_write(sqlite3* conn, std::string_view space_id);
// Answers the current user's id.
std::string require_space_admin(sqlite3* conn, std::string_view space_id);

bool is_space_owner(sqlite3* conn, std::string_view space_id, std::string_view account_id);
void require_space_creator(sqlite3* conn, std::string_view space_id, std::string_view account_id);

std::optional<std::string> notebook_owner_id(sqlite3* conn, std::string_view space_id,
                                             std::string_view notebook_id);

EditorPermissions space_editor_permissions(sqlite3* conn, std::string_view space_id);
bool role_may_add_events(sqlite3* conn, std::string_view space_id, SpaceRole role);
bool role_may_edit_events(sqlite3* conn, std::string_view space_id, SpaceRole role);
bool role_may_manage_polls(sqlite3* conn, std::string_view space_id, SpaceRole role);

std::int64_t next_sync_revision(std::int64_t current);

// Runs the caller's query (text parameters, bound as ?1, ?2 …) and collects
// (column 0 as text, column 1 as integer) in row order.
std::vector<std::pair<std::string, std::int64_t>> query_id_revisions(
    sqlite3* conn, std::string_view sql, const std::vector<std::string>& params);

std::optional<bool> json_bool_field(const json::Value& object, std::string_view key);

}  // namespace norvo::db
