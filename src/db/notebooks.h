// Notebooks group the notes of a space. Only creation lives here for now;
// the rest of the notebook operations join this file later.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "core/json.h"

namespace norvo::db {

struct NotebookDto {
  std::string id;
  std::string workspace_id;
  std::string name;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  std::int64_t sort_order = 0;
  std::string created_at;
  std::string updated_at;
  std::int64_t note_count = 0;
  std::optional<std::string> owner_id;
  bool can_create_notes = false;
  bool can_claim = false;

  json::Ordered to_json() const;
};

// Opens its own immediate transaction; the caller holds the lock.
NotebookDto create_notebook(sqlite3* conn, std::string_view workspace_id, std::string_view name);

}  // namespace norvo::db
