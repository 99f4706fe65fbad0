// A state received from another computer written into this computer's
// tables, one entity at a time, with the received revision as the rows'
// sync_revision. Nothing here queues an outbox record (a received change is
// not sent back) or keeps a merge base: the callers do. Everything runs in
// the caller's transaction; whatever an operation wrote before it fails is
// undone by the caller's savepoint. Failures are thrown as CommandError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/clock.h"
#include "core/json.h"
#include "sync/received/received_fields.h"

namespace norvo::sync {

inline constexpr std::string_view kReceivedLabel = "Recebida de outro computador";

// `existed`: a local row of the entity was there before (the caller read
// local_sync_revision); it chooses insert or update for spaces and notes.
// `version_label` names the note version a received note may write.
// "ASSET" is not written here: images go to the downloads.
// For a note, `written` (when given) receives the state its rows now hold,
// as entity_state_json would read it back, so the merge base is written
// without reading the note again; it stays null when that is not known.
void upsert_received_entity(sqlite3* conn, std::string_view space_id, std::string_view kind,
                            std::string_view entity_id, std::int64_t revision, const json::Value& state,
                            bool existed, std::string_view version_label, const Clock& clock = system_clock(),
                            json::Value* written = nullptr);

// The writer of received tags, also called directly to put a tag in place
// before the notes that carry it.
void write_received_tag(sqlite3* conn, std::string_view space_id, std::string_view tag_id, const json::Value& state,
                        std::int64_t revision, const Clock& clock = system_clock());

// Deletes the entity's row in the space (dependants go by cascade); a space
// and unknown kinds delete nothing.
void delete_local_entity(sqlite3* conn, std::string_view space_id, std::string_view kind, std::string_view entity_id);

// The entity's sync_revision in the space; absent for no row, an image, or
// an unknown kind.
std::optional<std::int64_t> local_sync_revision(sqlite3* conn, std::string_view space_id, std::string_view kind,
                                                std::string_view entity_id);
void set_local_sync_revision(sqlite3* conn, std::string_view space_id, std::string_view kind,
                             std::string_view entity_id, std::int64_t revision);

// The base when it is free, else the first "<base cut to 60 less the
// suffix, hyphens trimmed>-k" (k = 2, 3, …) that is.
std::string unique_slug(std::string_view base, const std::vector<std::string>& taken);

// The writers of the calendar and play kinds (received_calendar.cpp,
// received_play.cpp); `now` is the call's one time text.
// Answers whether `row_sql` (?1 the id, ?2 the space) finds the named item.
// When it does not: waits (ParentMissing) while the mode says so, or while
// the item itself is held here for a later try; otherwise the caller drops
// the reference.
bool reference_here(sqlite3* conn, std::string_view space_id, std::string_view row_sql, std::string_view id,
                    std::string_view waiting_message);
// A note whose notebook was deleted for good goes to the trash with no
// notebook, alike on every computer; its time in the trash is its last
// change, which every computer holds alike.
void move_to_trash_of_gone_notebook(TrashColumns& trash, std::string_view updated_at);
void write_received_calendar(sqlite3* conn, std::string_view space_id, std::string_view id, std::int64_t revision,
                             const json::Value& state, std::string_view now);
void write_received_event(sqlite3* conn, std::string_view space_id, std::string_view id, std::int64_t revision,
                          const json::Value& state, std::string_view now);
void write_received_override(sqlite3* conn, std::string_view space_id, std::string_view id, std::int64_t revision,
                             const json::Value& state, std::string_view now);
void write_received_session_record(sqlite3* conn, std::string_view space_id, std::string_view id,
                                   std::int64_t revision, const json::Value& state, std::string_view now);
void write_received_poll(sqlite3* conn, std::string_view space_id, std::string_view id, std::int64_t revision,
                         const json::Value& state, std::string_view now);
void write_received_vote(sqlite3* conn, std::string_view space_id, std::string_view id, std::int64_t revision,
                         const json::Value& state, std::string_view now);

}  // namespace norvo::sync
