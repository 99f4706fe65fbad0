// A change the server refused because the entity changed there first,
// settled here inside the push's transaction: the server's version kept,
// the local deletion kept, a note joined field by field against the last
// state both sides agreed on, or, when both changed the same part of a
// note, the server's version kept and the local one saved as a copy. What
// the user should know of leaves a notice; what changed here is queued for
// the next push.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/clock.h"
#include "core/json.h"

namespace norvo::sync {

// The server's version, as its conflict answer gives it.
struct ConflictVersion {
  bool has_current_revision = false;
  std::int64_t current_revision = 0;
  std::optional<json::Value> state;  // absent when deleted or not readable here
  bool deleted = false;
};

struct MergeReport {
  std::vector<std::string> notes;
  std::vector<std::string> kinds;
  std::optional<std::string> notice;
};

// `after_sequence`: the space link's snapshot sequence; `cursor`: the push
// answer's cursor. Any failure is thrown, and the caller rolls back its
// transaction so that nothing of the merge is kept.
MergeReport merge_received_change(sqlite3* conn, std::string_view space_id, std::string_view kind,
                                  std::string_view entity_id, std::int64_t after_sequence,
                                  const ConflictVersion& theirs, std::string_view cursor,
                                  const Clock& clock = system_clock());

// A conflict whose current revision this computer's own earlier mutation
// wrote (its answer was lost): no conflict at all. The records are settled,
// that write becomes the base, and what changed here since is queued on top.
MergeReport rebase_on_own_write(sqlite3* conn, std::string_view space_id, std::string_view kind,
                                std::string_view entity_id, std::int64_t after_sequence, const ConflictVersion& theirs,
                                std::string_view cursor, const Clock& clock = system_clock());

// The last word on a conflict whose merge keeps failing: the local records
// are settled, a local note is kept in a copy, and the server's version is
// written (or, when this store refuses it, kept for a later try), with a
// notice. Nothing of either side is dropped.
MergeReport keep_both_versions(sqlite3* conn, std::string_view space_id, std::string_view kind,
                               std::string_view entity_id, std::int64_t after_sequence, const ConflictVersion& theirs,
                               std::string_view cursor, const Clock& clock = system_clock());

// Writes a new note from a state (new block ids, times of now) and queues
// its creation; answers its id.
std::string make_conflict_copy(sqlite3* conn, std::string_view space_id, std::string_view user_id,
                               const json::Value& state, std::string_view title, bool trashed,
                               const Clock& clock = system_clock());
// "<title> (<text>)" within 255 characters; "Sem título" for a blank title.
std::string conflict_copy_title(std::string_view title, std::string_view text);
// Equal under "title", "notebookId", "isFavorite", "isTrashed", "blocks",
// "properties" and "tagIds" (missing as null).
bool note_fields_equal(const json::Value& a, const json::Value& b);

// The rule for one field: absent values (nullopt) equal only each other.
struct FieldChoice {
  std::optional<json::Value> value;
  bool conflict = false;
};
FieldChoice merge_field_rule(bool has_base, const std::optional<json::Value>& base,
                             const std::optional<json::Value>& local, const std::optional<json::Value>& theirs);

}  // namespace norvo::sync
