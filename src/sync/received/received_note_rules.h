// The note owner's rules, held by every computer on what it receives: the
// server cannot read a note's visibility, so a member's change to another
// member's note reaches here and is judged as the note commands judge it.
// Any writer may change the content of an EDITABLE note; only the owner of
// the note's notebook changes a PRIVATE or VISIBLE note, changes any note's
// visibility, or moves, trashes, restores or deletes a note. A note whose
// notebook has no owner is open to every writer.
#pragma once

#include <optional>
#include <string>
#include <cstdint>
#include <string_view>

#include <sqlite3.h>

#include "core/json.h"

namespace norvo::sync {

// Whether `author` may make this change to the note as this computer holds
// it. `received` is the new state, or null for a deletion (and for a note
// made private, which this computer cannot open). A note not held here is
// judged by nothing here.
bool note_change_allowed(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                         std::string_view author, const json::Value* received);

// Whether `author`, holding `author_role` in the space, may make this change
// to the notebook as this computer holds it; `received` is null for a
// deletion.
bool notebook_change_allowed(sqlite3* conn, std::string_view space_id, std::string_view notebook_id,
                             std::string_view author, const std::optional<std::string>& author_role,
                             const json::Value* received);

// Whether `author` may make this change to the tag; `received` is null for
// a deletion.
bool tag_change_allowed(sqlite3* conn, std::string_view space_id, std::string_view tag_id, std::string_view author,
                        const json::Value* received);

// The member in the state the owner's computer sends again to put the
// server right over a change it refused: whose change (`accountId`) and the
// revision the server gave it (`revision`). Older computers read past it.
inline constexpr std::string_view kRefusedChangeKey = "refusedChange";

// Whether the owner's change `received` (by `author`) is the re-send that
// refused this computer's own acknowledged change: it carries the mark
// naming this account and a revision this computer wrote.
bool own_change_refused(sqlite3* conn, std::string_view space_id, std::string_view note_id,
                        std::string_view author, const json::Value& received);

}  // namespace norvo::sync
