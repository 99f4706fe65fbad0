// Copying a notebook with its live notes into another space: new ids all
// through, links between the copied notes kept, links to notes left behind
// turned into wiki-link text, and images carried into the target space
// (reusing content it already holds). Built from the ordinary create and
// save operations, so every piece passes their checks and writes their
// outbox records; what was made before a failure stays.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "core/clock.h"
#include "core/json.h"

namespace norvo::db {

inline constexpr std::size_t kMaxNotebookNameChars = 255;

struct CopyNotebookResultDto {
  std::string notebook_id;
  std::string notebook_name;
  std::int64_t notes = 0;
  std::int64_t images = 0;

  json::Ordered to_json() const;
};

// Whether the space has a live notebook of that name, ASCII letters folded.
bool count_notebooks_with_name(sqlite3* conn, std::string_view space_id, std::string_view name);

// `name` when free, else "name (cópia)", "name (cópia 2)" … "name (cópia 99)",
// else "name (<32 hex digits>)"; the name is shortened so that it and its
// suffix fit in 255 characters.
std::string choose_copy_name(std::string_view name,
                             const std::function<bool(std::string_view)>& taken,
                             Random& random = system_random());

// All or nothing: a failure halfway leaves no part of the copy behind.
CopyNotebookResultDto copy_notebook_to_workspace(sqlite3* conn, std::string_view space_id,
                                                 std::string_view notebook_id,
                                                 std::string_view target_space_id,
                                                 const Clock& clock = system_clock(),
                                                 Random& random = system_random());

}  // namespace norvo::db
