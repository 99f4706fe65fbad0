// Notes: the record every note command answers, reading one note whole and
// listing a space's notes, creating a note with its first version, and the
// save that checks the editor's revision and rewrites only what changed.
// Every operation runs on the caller's connection under the caller's lock
// and throws CommandError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <sqlite3.h>

#include "core/clock.h"
#include "core/json.h"
#include "notes/block_model.h"
#include "notes/note_records.h"

namespace norvo::db {

struct NoteMetadataDto {
  std::string id;
  std::string workspace_id;
  std::optional<std::string> notebook_id;
  std::string title;
  bool is_favorite = false;
  bool is_trashed = false;
  std::optional<std::string> trashed_at;
  std::int64_t content_revision = 1;
  std::int64_t current_version = 1;
  std::optional<std::string> snippet;
  std::string created_at;
  std::string updated_at;
  std::vector<std::string> tags;
  std::string visibility = "EDITABLE";
  bool can_edit = true;
  bool can_change_visibility = false;

  json::Ordered to_json() const;  // command replies, declaration order
  json::Value to_value() const;   // agents' tools, sorted keys
  // The text of to_json(), written straight; write_members leaves out the
  // braces, for records that extend this one.
  void write_json(json::Writer& w) const;
  void write_members(json::Writer& w) const;
  std::string to_json_text() const;
};

struct BacklinkDto {
  std::string source_note_id;
  std::string source_note_title;
  std::string target_note_id;
  std::optional<std::string> anchor_text;
  std::optional<std::string> updated_at;

  json::Ordered to_json() const;
  void write_json(json::Writer& w) const;
};

struct NoteDocumentDto {
  NoteMetadataDto metadata;
  std::vector<BlockNodeDto> blocks;
  std::vector<NotePropertyDto> properties;
  std::vector<BacklinkDto> backlinks;

  json::Ordered to_json() const;
  // The text of to_json(), written straight.
  std::string to_json_text() const;
};

// The tag names of the note, in byte order.
std::vector<std::string> note_tag_names(sqlite3* conn, std::string_view note_id);

// No role check of its own. "Nota não encontrada." when not in the space.
NoteMetadataDto get_note_metadata(sqlite3* conn, std::string_view space_id, std::string_view note_id);

// Any member of the space may read.
NoteDocumentDto load_note_document(sqlite3* conn, std::string_view space_id, std::string_view note_id);
// The same document as the JSON text db_get_note answers, its blocks written
// straight from their rows.
std::string load_note_document_json(sqlite3* conn, std::string_view space_id, std::string_view note_id);

std::vector<NoteMetadataDto> list_notes(sqlite3* conn, std::string_view space_id,
                                        const std::optional<std::string>& notebook_id,
                                        std::optional<bool> is_favorite, std::optional<bool> is_trashed);
// The same list as the JSON text the command answers, written note by note
// without holding the list.
std::string list_notes_json(sqlite3* conn, std::string_view space_id, const std::optional<std::string>& notebook_id,
                            std::optional<bool> is_favorite, std::optional<bool> is_trashed);
// The first `limit` notes of that same list, in its order, and how many it
// holds in all: {"notes": [...], "total": N}. What a screen paints while the
// whole list is on its way, so it also narrows as the screen does: to the
// notes carrying the tag of that exact name, and without the trashed notes
// that went to the trash together with their notebook.
std::string list_notes_head_json(sqlite3* conn, std::string_view space_id, const std::optional<std::string>& notebook_id,
                                 std::optional<bool> is_favorite, std::optional<bool> is_trashed, std::int64_t limit,
                                 const std::optional<std::string>& tag = std::nullopt,
                                 bool hide_trashed_with_notebook = false);

// The note in the payload's notebook (or none when not given). Opens its own
// immediate transaction (a savepoint inside a caller's one).
NoteMetadataDto create_note(sqlite3* conn, std::string_view space_id, const CreateNotePayloadDto& payload,
                            const Clock& clock = system_clock());

// create_note, choosing (or creating) the notebook when none is given.
NoteMetadataDto create_note_in_default_notebook(sqlite3* conn, std::string_view space_id,
                                                CreateNotePayloadDto payload, const Clock& clock = system_clock());

// Saves in one immediate transaction (a savepoint inside a caller's one).
NoteMetadataDto save_note(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                          const SaveNotePayloadDto& payload, const Clock& clock = system_clock());
// The same, taking the payload's blocks over instead of copying them.
NoteMetadataDto save_note(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                          SaveNotePayloadDto&& payload, const Clock& clock = system_clock());

// Gives payload blocks whose ids belong to another note ids derived from
// this note and the old id. `own` may list the note's stored blocks, whose
// ids then need no lookup.
void repair_foreign_block_ids(sqlite3* conn, std::string_view note_id, std::vector<BlockNodeDto>& blocks,
                              const std::vector<BlockNodeDto>& own = {});
void repair_foreign_block_ids(sqlite3* conn, std::string_view note_id, std::vector<BlockNodeDto>& blocks,
                              const std::unordered_set<std::string_view>& own_ids);

// The note row after a change of its content.
struct NoteContentUpdate {
  std::string title;
  std::string snippet;
  std::int64_t content_revision = 1;
  std::int64_t current_version = 1;
  std::int64_t sync_revision = 1;
  std::string updated_at;
};
void update_note_content(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                         const NoteContentUpdate& update);

// Blocks equal in id, type, properties and content (1 and 1.0 differ).
bool same_blocks(const std::vector<BlockNodeDto>& a, const std::vector<BlockNodeDto>& b);

}  // namespace norvo::db
