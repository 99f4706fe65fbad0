// A note's metadata that changes without touching its content: who may see
// and edit it (its visibility, which also decides which of its images are
// private to their owner), its favourite flag and its notebook. Each change
// raises the note's sync revision once and appends one outbox record that
// carries only the changed member; asking for the value the note already
// has writes nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/clock.h"
#include "notes/notes.h"

namespace norvo::db {

// Each opens its own immediate transaction (a savepoint inside a caller's
// one) and answers the note as read at the end.
NoteMetadataDto set_note_visibility(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                                    std::string_view visibility, const Clock& clock = system_clock());
NoteMetadataDto set_note_favorite(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                                  bool favorite, const Clock& clock = system_clock());
// No target: the note leaves its notebook.
NoteMetadataDto move_note(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                          const std::optional<std::string>& target_notebook_id, const Clock& clock = system_clock());

// The distinct image ids the note's image blocks refer to (the first 36
// characters of their "file" reference), in no fixed order.
std::vector<std::string> note_image_asset_ids(sqlite3* conn, std::string_view note_id);

// Sets or clears an image's private owner with its own ASSET outbox record,
// written as `user_id`. Runs inside the caller's transaction.
void set_asset_private_owner(sqlite3* conn, std::string_view space_id, std::string_view user_id,
                             std::string_view asset_id, const std::optional<std::string>& owner);

}  // namespace norvo::db
