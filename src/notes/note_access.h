// Who may do what with one note: the notebook owner decides through the
// note's visibility, on top of the member's role in the space. All checks
// read only and run on the caller's connection under the caller's lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "store/rows.h"

namespace norvo::db {

struct NoteMetadataDto;

struct NoteVisibilityAndOwner {
  std::string visibility;
  std::optional<std::string> owner_id;  // the note's notebook owner, if any
};

inline constexpr std::string_view kNoteVisibilityAndOwnerSql =
    "SELECT n.visibility, nb.owner_id FROM notes n LEFT JOIN notebooks nb ON nb.id = n.notebook_id\n"
    "WHERE n.id = ?1 AND n.workspace_id = ?2";

// Nothing when the note is not in that space.
std::optional<NoteVisibilityAndOwner> note_visibility_and_owner(sqlite3* conn, std::string_view note_id,
                                                                std::string_view space_id);
// The same lookup on a statement of kNoteVisibilityAndOwnerSql prepared by
// the caller, for loops over many notes.
std::optional<NoteVisibilityAndOwner> note_visibility_and_owner(Statement& lookup, std::string_view note_id,
                                                                std::string_view space_id);

// Sets can_edit, can_change_visibility and visibility of a record whose id
// and workspace_id are set; a note that is not found keeps what it has.
void note_access_flags(sqlite3* conn, NoteMetadataDto& record, std::string_view user_id);
void note_access_flags(Statement& lookup, NoteMetadataDto& record, std::string_view user_id);

// The flag rules on a looked-up pair.
bool note_can_edit(const NoteVisibilityAndOwner& n, std::string_view user_id);
bool note_can_change_visibility(const NoteVisibilityAndOwner& n, std::string_view user_id);

// Both pass when the note is not in the space (the caller reports that).
void require_note_write(sqlite3* conn, std::string_view note_id, std::string_view space_id,
                        std::string_view user_id);
void require_notebook_owner_for_note(sqlite3* conn, std::string_view note_id, std::string_view space_id,
                                     std::string_view user_id);

}  // namespace norvo::db
