// One note into the trash, out of it again (bringing its notebook back
// first when that is in the trash too), and deleted for good with
// everything that hangs on it. A note in the trash keeps its content,
// versions and links; only its trash state, times and sync revision move.
#pragma once

#include <string>
#include <string_view>

#include <sqlite3.h>

#include "core/clock.h"
#include "notes/notes.h"

namespace norvo::db {

struct DeleteNoteResultDto {
  bool success = true;
  std::string note_id;

  json::Ordered to_json() const;
};

// Each opens its own immediate transaction(s), savepoints inside a caller's
// one. Trashing a trashed note or restoring a live one writes nothing.
NoteMetadataDto trash_note(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                           const Clock& clock = system_clock());
NoteMetadataDto restore_note(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                             const Clock& clock = system_clock());
// The notebook comes back in its own transaction, and only when the user may
// restore the note: a refused restore leaves the notebook in the trash.
NoteMetadataDto restore_note_and_notebook(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                                          const Clock& clock = system_clock());
// Live or trashed. Events linked to the note lose the link and each gets an
// EVENT / UPDATE record after the note's NOTE / DELETE.
DeleteNoteResultDto delete_note_forever(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                                        const Clock& clock = system_clock());

}  // namespace norvo::db
