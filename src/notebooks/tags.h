// The tag catalogue of a space: display names cleaned of extra white
// space, a lower-cased normalized name that is unique in the space, and an
// optional "#rrggbb" colour. Renaming or deleting a tag changes the content
// of every note that carries it, so those notes get the next content
// revision. Operations run on the caller's connection under the caller's
// lock; the three writers open their own immediate transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/json.h"
#include "notebooks/notebook_tag_records.h"

namespace norvo::db {

struct TagDto {
  std::string id;
  std::string workspace_id;
  std::string name;
  std::string normalized_name;
  std::optional<std::string> color;
  std::string created_at;

  json::Ordered to_json() const;
  json::Value to_value() const;
};

struct DeleteTagResultDto {
  bool success = true;
  std::string tag_id;
  std::uint64_t affected_notes = 0;
  json::Ordered to_json() const;
};

// Ordered by display name in byte order; every role may read.
std::vector<TagDto> list_space_tags(sqlite3* conn, std::string_view workspace_id);
TagDto create_space_tag(sqlite3* conn, std::string_view workspace_id,
                        const CreateTagPayloadDto& payload);
TagDto update_space_tag(sqlite3* conn, std::string_view workspace_id, std::string_view tag_id,
                        const UpdateTagPayloadDto& payload);
DeleteTagResultDto delete_space_tag(sqlite3* conn, std::string_view workspace_id,
                                    std::string_view tag_id);

}  // namespace norvo::db
