// The rows of `polls` and `poll_votes` as the program writes and reads them,
// and the small facts a poll's rules need from elsewhere: a user's display
// name and the local day. Everything runs on the caller's connection (inside
// its transaction when there is one); SQLite failures are logged and
// answered as STORAGE_ERROR.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/clock.h"
#include "play/poll_records.h"
#include "store/rows.h"

namespace norvo::play {

inline constexpr std::size_t kUserNameMaxChars = 255;

// Every read of polls and of votes selects these, in this order (the vote's
// space is not read back).
inline constexpr std::string_view kPollColumns =
    "id, workspace_id, creator_id, creator_name, title, description, kind, multiple, options, "
    "deadline_date, status, chosen_option_id, event_id, sync_revision, created_at, updated_at";
inline constexpr std::string_view kPollVoteColumns =
    "id, poll_id, voter_id, voter_name, option_ids, sync_revision, updated_at";

// Inserts the row, or updates everything but its space and creation time.
void upsert_poll_row(sqlite3* conn, const PollDto& poll);
// Inserts the row, or updates only the voter's name, the options, the
// revision and the update time.
void upsert_poll_vote_row(sqlite3* conn, std::string_view workspace_id, const PollVoteDto& vote);

// One row of a read of kPollColumns / kPollVoteColumns; corrupt list columns
// read as empty lists.
PollDto read_poll_row(const db::Statement& row);
PollVoteDto read_poll_vote_row(const db::Statement& row);

std::optional<PollDto> find_poll(sqlite3* conn, std::string_view workspace_id, std::string_view poll_id);
std::optional<PollVoteDto> find_poll_vote(sqlite3* conn, std::string_view workspace_id, std::string_view vote_id);
// Newest first, then by id.
std::vector<PollDto> load_space_polls(sqlite3* conn, std::string_view workspace_id);
// Every vote of the poll, withdrawn ones included, by voter name (ASCII
// letters folded) and then voter id.
std::vector<PollVoteDto> load_poll_votes(sqlite3* conn, std::string_view poll_id);

// The stored display name cut to 255 characters; empty for an unknown user.
std::string user_display_name(sqlite3* conn, std::string_view user_id);

// The clock's local day as "YYYY-MM-DD", what deadlines are compared with.
std::string today_text(const Clock& clock = system_clock());

}  // namespace norvo::play
