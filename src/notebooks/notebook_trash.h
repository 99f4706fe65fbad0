// A notebook goes to the trash whole, with its live notes, and comes back
// with exactly the notes that went with it (they share its trash time); a
// space's trash is listed and emptied. Every operation runs on the caller's
// connection under the caller's lock and throws CommandError; each is all
// or nothing (inside a caller's transaction, a step of it).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/clock.h"
#include "core/json.h"

namespace norvo::db {

struct SpaceWriteContext;

struct TrashedNotebookDto {
  std::string id;
  std::string name;
  std::string trashed_at;
  std::int64_t note_count = 0;

  json::Ordered to_json() const;
};

struct EmptyTrashResultDto {
  std::int64_t notebooks = 0;
  std::int64_t notes = 0;
  std::int64_t events = 0;

  json::Ordered to_json() const;
};

// Each answers the number of notes that moved with the notebook.
std::int64_t trash_notebook(sqlite3* conn, std::string_view space_id, std::string_view notebook_id,
                            const Clock& clock = system_clock());
std::int64_t restore_notebook(sqlite3* conn, std::string_view space_id, std::string_view notebook_id,
                              const Clock& clock = system_clock());
// The notebook row out of the trash, after every live notebook of the
// space, with its NOTEBOOK / RESTORE record; answers its new place. Runs
// inside the caller's transaction.
std::int64_t bring_notebook_back(sqlite3* conn, const SpaceWriteContext& ctx, std::string_view space_id,
                                 std::string_view notebook_id, std::int64_t current_revision);

// Every note of the notebook, live ones too, then the notebook, in one
// transaction: a failure halfway leaves the notebook with all its notes.
std::int64_t delete_notebook_forever(sqlite3* conn, std::string_view space_id, std::string_view notebook_id,
                                     const Clock& clock = system_clock());

// Any member may list.
std::vector<TrashedNotebookDto> list_trashed_notebooks(sqlite3* conn, std::string_view space_id);

// Trashed notebooks, then the other trashed notes, then trashed events, in
// one transaction: an item the user may not delete stays (delete_or_leave),
// a storage failure leaves the whole trash as it was.
EmptyTrashResultDto empty_space_trash(sqlite3* conn, std::string_view space_id,
                                      const Clock& clock = system_clock());

// Runs one deletion of a batch (emptying a trash, the purge). An item the
// user may not delete, or that cannot be deleted as it stands, is logged and
// left in the trash (false); a storage failure ends the batch.
bool delete_or_leave(std::string_view what, std::string_view id, const std::function<void()>& deletion);

}  // namespace norvo::db
