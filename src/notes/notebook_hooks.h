// The two notebook operations the notes area needs, filled in by the
// notebooks area (install_notebook_hooks) when the program starts: the
// notebooks area stands above the notes, so the notes cannot call it
// directly. Calling a hook that was never installed is a programming error
// and throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <sqlite3.h>

namespace norvo::db {

struct SpaceWriteContext;

struct NotebookHooks {
  // The notebook a note made without one lands in.
  std::string (*choose_default_notebook)(sqlite3* conn, std::string_view workspace_id) = nullptr;
  // A trashed notebook brought back inside the caller's transaction; answers
  // its new place.
  std::int64_t (*bring_notebook_back)(sqlite3* conn, const SpaceWriteContext& ctx, std::string_view space_id,
                                      std::string_view notebook_id, std::int64_t current_revision) = nullptr;
};

void set_notebook_hooks(const NotebookHooks& hooks);
// The installed hooks; throws when they were never installed.
const NotebookHooks& notebook_hooks();

}  // namespace norvo::db
