// Spaces ("espaços"): listing, creating, renaming and deleting the current
// user's spaces, the space-name rule, how a slug is made and the record the
// web interface and the agents' tools see. Every space row is personal (no
// organization); sharing is told by members and the sync link.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/json.h"

namespace norvo::db {

// The payload of creating and renaming a space.
struct CreateWorkspacePayloadDto {
  std::string name;

  static CreateWorkspacePayloadDto from_json(const json::Value& value) {
    CreateWorkspacePayloadDto p;
    json::Fields(value, "struct CreateWorkspacePayloadDto").required("name", p.name).read();
    return p;
  }
};


struct WorkspaceDto {
  std::string id;
  std::string name;
  std::string slug;
  std::string owner_id;
  bool is_personal = true;
  std::string created_at;
  std::string updated_at;
  std::string role;
  bool can_create = true;
  bool can_edit_events = true;
  bool can_add_events = true;
  bool can_create_polls = true;

  // Declaration order (command replies).
  json::Ordered to_json() const;
  // Sorted keys (agents' tools).
  json::Value to_value() const;
  static WorkspaceDto from_value(const json::Value& value);
};

std::string validate_workspace_name(std::string_view name);
std::string workspace_slug_base(std::string_view normalized_name);
std::string unique_slug(std::string_view base, const std::vector<std::string>& existing);
json::Value workspace_payload(std::string_view name, std::string_view slug, bool is_personal);

// Each opens its own transactions where it writes: the caller holds the
// connection's lock and must not be inside a transaction.
std::vector<WorkspaceDto> list_workspaces(sqlite3* conn);
WorkspaceDto create_workspace(sqlite3* conn, std::string_view name);
WorkspaceDto rename_workspace(sqlite3* conn, std::string_view space_id, std::string_view name);
void delete_workspace(sqlite3* conn, std::string_view space_id, std::string_view confirmation,
                      const std::optional<std::filesystem::path>& backups_dir);

}  // namespace norvo::db
