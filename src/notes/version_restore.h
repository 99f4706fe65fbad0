// Restoring a note's earlier version: the note is written again from the
// version and a new version records it. Apart from the version history itself
// because it rewrites the note, which the history must not depend on.
#pragma once

#include <string_view>

#include <sqlite3.h>

#include "core/clock.h"
#include "notes/note_records.h"
#include "notes/versions.h"

namespace norvo::db {

// Writes the version's title and blocks back as a new version, in one
// immediate transaction; a version equal to the note changes nothing.
NoteDocumentDto restore_note_version(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                                     const RestoreNoteVersionPayloadDto& payload,
                                     const Clock& clock = system_clock());

}  // namespace norvo::db
