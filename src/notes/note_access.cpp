/*
 * Decides what a user may do with a note from a single lookup of the note's visibility and its
 * notebook's owner. The flag functions put the outcome on a metadata record for display, while the
 * require functions apply it as a barrier that throws. Both use the same pair, and editing follows
 * the same rule in each. A note that is not found changes no flag and raises no error here.
 */
#include "notes/note_access.h"

#include "core/errors.h"
#include "notes/notes.h"
#include "store/block_sql.h"

namespace norvo::db {

std::optional<NoteVisibilityAndOwner> note_visibility_and_owner(Statement& lookup, std::string_view note_id,
                                                                std::string_view space_id) {
  return with_storage_errors([&]() -> std::optional<NoteVisibilityAndOwner> {
    // A caller may pass the same statement for many notes, and SQLite refuses new bindings on a
    // statement that has been stepped and not reset.
    lookup.reset();
    lookup.bind(1, note_id).bind(2, space_id);
    if (!lookup.step()) return std::nullopt;
    // The owner comes through a LEFT JOIN, so a note without a matching notebook still gives a
    // row, with an empty owner. That differs from no row at all.
    return NoteVisibilityAndOwner{lookup.text(0), lookup.optional_text(1)};
  });
}

std::optional<NoteVisibilityAndOwner> note_visibility_and_owner(sqlite3* conn, std::string_view note_id,
                                                                std::string_view space_id) {
  auto lookup = with_storage_errors([&] { return Statement(conn, kNoteVisibilityAndOwnerSql); });
  return note_visibility_and_owner(lookup, note_id, space_id);
}

bool note_can_edit(const NoteVisibilityAndOwner& n, std::string_view user_id) {
  // With no owner there is nobody to restrict the note, so anyone passes. Otherwise the user must
  // be the owner or the visibility must be exactly "EDITABLE".
  return !n.owner_id || *n.owner_id == user_id || n.visibility == "EDITABLE";
}

bool note_can_change_visibility(const NoteVisibilityAndOwner& n, std::string_view user_id) {
  // Here a missing owner counts the other way: a note without one can be edited by anyone, yet
  // nobody may change its visibility.
  return n.owner_id && *n.owner_id == user_id;
}

void note_access_flags(Statement& lookup, NoteMetadataDto& record, std::string_view user_id) {
  auto found = note_visibility_and_owner(lookup, record.id, record.workspace_id);
  if (!found) return;
  record.can_edit = note_can_edit(*found, user_id);
  record.can_change_visibility = note_can_change_visibility(*found, user_id);
  // The visibility is moved out last because note_can_edit above still reads it.
  record.visibility = std::move(found->visibility);
}

void note_access_flags(sqlite3* conn, NoteMetadataDto& record, std::string_view user_id) {
  auto lookup = with_storage_errors([&] { return Statement(conn, kNoteVisibilityAndOwnerSql); });
  note_access_flags(lookup, record, user_id);
}

void require_note_write(sqlite3* conn, std::string_view note_id, std::string_view space_id,
                        std::string_view user_id) {
  auto found = note_visibility_and_owner(conn, note_id, space_id);
  if (found && !note_can_edit(*found, user_id)) {
    throw access_denied_error("Esta nota está só para ler: o dono do caderno não liberou a edição.");
  }
}

void require_notebook_owner_for_note(sqlite3* conn, std::string_view note_id, std::string_view space_id,
                                     std::string_view user_id) {
  auto found = note_visibility_and_owner(conn, note_id, space_id);
  // "EDITABLE" does not help here: it opens the content to others, but not these operations. A
  // note without an owner passes.
  if (found && found->owner_id && *found->owner_id != user_id) {
    throw access_denied_error("Só o dono do caderno move, apaga ou restaura as notas dele.");
  }
}

}  // namespace norvo::db
