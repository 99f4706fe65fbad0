// What can be done with polls: list those of several spaces with the
// current user's view of each, create, change, close or reopen, delete, and
// vote. Every member of a space lists and votes; ADMIN manages polls, and
// EDITOR too while the space lets editors manage polls. The operations run
// on the connection the caller holds locked (the commands, the agents'
// tools); each writing one runs in one immediate transaction after its
// argument checks and appends one outbox record per row it writes or
// deletes, so a failure anywhere inside leaves the database as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/clock.h"
#include "play/poll_records.h"
#include "store/access.h"

namespace norvo::play {

// A failing space id (not a version 4 UUID) fails the whole list; spaces
// the user is not a member of add nothing. OPEN polls first, newest first;
// ties keep the order of the given spaces.
std::vector<PollDto> list_polls(sqlite3* conn, const std::vector<std::string>& workspace_ids,
                                const Clock& clock = system_clock());

PollDto create_poll(sqlite3* conn, std::string_view workspace_id, const PollInputDto& input,
                    const Clock& clock = system_clock(), Random& random = system_random());

// The kind never changes; an unchanged poll writes nothing. Votes are kept
// as they are, also those naming options that are gone.
PollDto update_poll(sqlite3* conn, std::string_view workspace_id, std::string_view poll_id,
                    const PollInputDto& input, const Clock& clock = system_clock(),
                    Random& random = system_random());

// Closing names the chosen option (none clears it) and an event (none keeps
// the stored one); reopening clears the chosen option and keeps the event.
PollDto set_poll_status(sqlite3* conn, std::string_view workspace_id, std::string_view poll_id, bool closed,
                        const std::optional<std::string>& chosen_option_id,
                        const std::optional<std::string>& event_id, const Clock& clock = system_clock());

// A poll that is not there (any more) is not an error.
void delete_poll(sqlite3* conn, std::string_view workspace_id, std::string_view poll_id,
                 const Clock& clock = system_clock());

// The ids keep their first-appearance order; an empty list withdraws the
// vote.
PollDto vote_poll(sqlite3* conn, std::string_view workspace_id, std::string_view poll_id,
                  const std::vector<std::string>& option_ids, const Clock& clock = system_clock());

// The building blocks the operations share (and the agents' tools with them).
PollDto load_poll(sqlite3* conn, std::string_view workspace_id, std::string_view poll_id,
                  const Clock& clock = system_clock());
PollDto poll_view(sqlite3* conn, PollDto poll, std::string_view user_id, std::optional<db::SpaceRole> role,
                  const Clock& clock = system_clock());
db::SpaceWriteContext require_poll_editor(sqlite3* conn, std::string_view workspace_id,
                                          const Clock& clock = system_clock());
// Any failure, a missing membership included, is none.
std::optional<db::SpaceRole> has_space_role(sqlite3* conn, std::string_view user_id, std::string_view workspace_id);
db::SpaceWriteContext poll_actor(sqlite3* conn, std::string_view user_id, const Clock& clock = system_clock());
// Stores the poll under its next revision (1 when new) with the actor's time
// and appends its POLL record.
void save_poll(sqlite3* conn, const db::SpaceWriteContext& actor, PollDto& poll, bool is_change);

}  // namespace norvo::play
