// A note's history: snapshots of its title and blocks in note_versions,
// numbered from 1, with the checkpoint rule a save applies, the integrity
// checks every reader of a snapshot makes, and the three version commands
// (list, get, restore).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/clock.h"
#include "core/json.h"
#include "notes/block_model.h"
#include "notes/note_records.h"
#include "store/rows.h"

namespace norvo::db {

struct NoteDocumentDto;

// One note_versions row with its twelve columns in table order.
struct NoteVersionRow {
  std::string id;
  std::string note_id;
  std::int64_t version_number = 0;
  std::string title_snapshot;
  std::string content_hash;
  std::string materialized_content_json;
  std::optional<std::string> author_id;
  std::string author_type;
  std::string author_name;
  std::optional<std::string> agent_identifier;
  std::string change_summary;
  std::string created_at;
  bool operator==(const NoteVersionRow&) const = default;
};

inline constexpr std::string_view kNoteVersionColumns =
    "id, note_id, version_number, title_snapshot, content_hash,\n"
    "                materialized_content_json, author_id, author_type, author_name,\n"
    "                agent_identifier, change_summary, created_at";

NoteVersionRow read_version_row(const Statement& row);

struct ValidatedVersion {
  std::vector<BlockNodeDto> blocks;
  NoteAuthorType author_type = NoteAuthorType::User;
};

// Checks a stored row (ids, author, time, and that the snapshot is the
// canonical JSON of its blocks with that hash). Every failure logs a
// "[SNAPSHOT INTEGRITY] " line and answers STORAGE_ERROR.
ValidatedVersion read_note_version(const NoteVersionRow& row);

// now_utc - since >= seconds, in whole seconds; a `since` in the future is
// false. Malformed times log "[COOLDOWN ERROR] " and answer STORAGE_ERROR.
bool seconds_elapsed_at_least(std::string_view since, std::string_view now_utc, std::int64_t seconds);

inline constexpr std::int64_t kInactivitySeconds = 300;
inline constexpr std::int64_t kPeriodicSeconds = 600;

// The latest version, after checking that notes.current_version is its
// number and that it passes read_note_version.
NoteVersionRow check_latest_version(sqlite3* conn, std::string_view note_id, std::int64_t current_version);

// The hashes are asked for only when the rule needs them: the canonical
// text of a long note is the dear part of a save.
struct CheckpointInputs {
  std::optional<CheckpointIntent> intent;
  std::string_view stored_title;
  std::function<std::string_view()> stored_hash;
  std::string_view stored_updated_at;
  std::string_view effective_title;
  std::function<std::string_view()> effective_hash;
  const NoteVersionRow* latest = nullptr;
  std::string_view now;
};

struct CheckpointDecision {
  bool snapshot_after_save = false;  // else the state before the save
  std::string summary;
};

// Whether a save writes a version, of which state, and why.
std::optional<CheckpointDecision> checkpoint_rule(const CheckpointInputs& in);

// current_version + 1, or the logged overflow (STORAGE_ERROR).
std::int64_t next_version_number(std::int64_t current_version);

// Inserts a "USER" version by the user, with the author's display name.
void insert_note_version(sqlite3* conn, std::string_view note_id, std::int64_t number, std::string_view title,
                         std::string_view content_hash, std::string_view canonical_json,
                         std::string_view user_id, std::string_view summary, std::string_view now);

// ---- version commands --------------------------------------------------

struct LocalNoteVersionSummaryDto {
  std::string id;
  std::string note_id;
  std::int64_t version_number = 0;
  std::string title_snapshot;
  std::optional<std::string> author_id;
  std::string author_type;
  std::string author_name;
  std::optional<std::string> agent_identifier;
  std::string change_summary;
  std::string created_at;

  json::Ordered to_json() const;
};

struct LocalNoteVersionDto {
  LocalNoteVersionSummaryDto summary;
  std::vector<BlockNodeDto> materialized_content;

  json::Ordered to_json() const;
};

struct RestoreNoteVersionPayloadDto {
  std::string version_id;
  std::int64_t expected_content_revision = 1;

  static RestoreNoteVersionPayloadDto from_json(const json::Value& value);
};

// Newest first; a row that fails its checks fails the whole list.
std::vector<LocalNoteVersionSummaryDto> list_note_versions(sqlite3* conn, std::string_view space_id,
                                                           std::string_view note_id);
LocalNoteVersionDto get_note_version(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                                     std::string_view version_id);
// The version of this note with this id, if any.
std::optional<NoteVersionRow> find_version(sqlite3* conn, std::string_view note_id, std::string_view version_id);
// Refuses (as an integrity fault) a note whose current_version is not its
// newest version's number.
void check_current_version_is_max(sqlite3* conn, std::string_view note_id, std::int64_t current_version);

}  // namespace norvo::db
