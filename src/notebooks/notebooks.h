// Notebooks group the notes of a space. This area keeps their table: the
// list and its hand-made order, creation, renaming and claiming of
// ownerless notebooks, the permission flags the interface shows for the
// current user, and the default notebook a note lands in. Every operation
// runs on the caller's connection under the caller's lock; failures are
// thrown as CommandError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/json.h"
#include "store/outbox.h"

namespace norvo::db {

struct SpaceWriteContext;

inline constexpr std::string_view kDefaultNotebookName = "Meu caderno";
inline constexpr std::string_view kLooseNotesNotebookName = "Notas sem caderno";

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
  json::Value to_value() const;
};

struct EnsureNotebooksResultDto {
  std::int64_t created_notebooks = 0;
  std::int64_t moved_notes = 0;
  json::Ordered to_json() const;
};

// Sets owner_id, can_create_notes and can_claim of a notebook whose id and
// workspace_id are set, for `user_id`.
void fill_notebook_permissions(sqlite3* conn, NotebookDto& notebook, std::string_view user_id);

// The live notebooks in list order; every role may read.
std::vector<NotebookDto> list_notebooks(sqlite3* conn, std::string_view workspace_id);
// Trashed notebooks are found too.
NotebookDto load_notebook(sqlite3* conn, std::string_view workspace_id, std::string_view notebook_id);

// The three writers open their own immediate transaction (a savepoint
// inside a caller's one).
NotebookDto create_notebook(sqlite3* conn, std::string_view workspace_id, std::string_view name);
NotebookDto rename_notebook(sqlite3* conn, std::string_view workspace_id,
                            std::string_view notebook_id, std::string_view name);
// The space's creator, as ADMIN, takes an ownerless notebook.
NotebookDto claim_notebook(sqlite3* conn, std::string_view workspace_id, std::string_view notebook_id);

// `ordered_ids` must be exactly the live notebooks of the space; they get
// the positions 0, 1, 2 ... Answers the list after the change.
std::vector<NotebookDto> reorder_notebooks(sqlite3* conn, std::string_view workspace_id,
                                           const std::vector<std::string>& ordered_ids);

struct FoundNotebook {
  std::string id;
  bool created = false;
};
// The oldest live notebook named exactly `name` that has no owner or is
// owned by `user_id`, else a new one (create_notebook).
FoundNotebook find_or_create_notebook(sqlite3* conn, std::string_view workspace_id,
                                      std::string_view user_id, std::string_view name);

// The notebook a note created without one goes to: the first live notebook
// in list order without owner or owned by the current user, else a new
// "Meu caderno". Refuses a space the user did not create. Call with no
// transaction open; a notebook it creates stays.
std::string choose_default_notebook(sqlite3* conn, std::string_view workspace_id);

// Hands choose_default_notebook and bring_notebook_back to the notes area,
// which needs them but stands below this one. Called once at start-up
// (with the commands' registration) and by tests that use the notes
// directly.
void install_notebook_hooks();

// Start-up tidying over every space the user writes in and created: notes
// without notebook go to "Notas sem caderno", a space without live notebook
// gets "Meu caderno". Each space is committed on its own.
EnsureNotebooksResultDto ensure_notebooks(sqlite3* conn);

std::int64_t count_active_notebooks(sqlite3* conn, std::string_view workspace_id);

// Appends the outbox record of a change to an existing row inside the
// caller's transaction and answers the resulting revision, which the caller
// writes to its row.
std::int64_t record_notebook_trash_change(sqlite3* conn, const SpaceWriteContext& ctx,
                                          std::string_view workspace_id, SyncEntityType type,
                                          std::string_view entity_id, OutboxOperation op,
                                          std::int64_t current_revision, const json::Value& payload);

}  // namespace norvo::db
