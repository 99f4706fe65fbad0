/*
 * Moves polls and votes between their structs and SQLite rows. The two upserts bind a struct's
 * fields to numbered parameters, and the reads build a SELECT from a shared column list and hand
 * each row to a reader that picks columns by position. List fields pass through the text forms of
 * the records module on both ways. No function here opens a transaction, so a caller that needs
 * several of these steps to hold together must have one open on the same connection.
 */
#include "play/poll_rows.h"

#include <fmt/format.h>

#include "core/db_error.h"
#include "core/text.h"
#include "store/store_failures.h"

namespace norvo::play {

namespace {

// The SQL work below runs inside this wrapper, statement preparation included, so a failure at any
// step meets the same handler. decltype(auto) passes on the result type of db::guarded unchanged.
template <class F>
decltype(auto) storage(F&& f) {
  return db::guarded(log_sqlite_storage_failure, std::forward<F>(f));
}

// The condition is pasted into the SQL as it stands, so callers pass fixed text with ?1, ?2 and
// bind the values afterwards.
std::string select_polls(std::string_view where) {
  return fmt::format("SELECT {} FROM polls WHERE {}", kPollColumns, where);
}

std::string select_votes(std::string_view where) {
  return fmt::format("SELECT {} FROM poll_votes WHERE {}", kPollVoteColumns, where);
}

}  // namespace

void upsert_poll_row(sqlite3* conn, const PollDto& poll) {
  storage([&] {
    // The SET list leaves out workspace_id and created_at: for an id already stored, the values
    // bound at 2 and 15 are ignored and the row keeps its own.
    db::Statement(conn,
                  "INSERT INTO polls (id, workspace_id, creator_id, creator_name, title, description, kind, "
                  "multiple, options, deadline_date, status, chosen_option_id, event_id, sync_revision, "
                  "created_at, updated_at) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16) "
                  "ON CONFLICT(id) DO UPDATE SET creator_id = excluded.creator_id, "
                  "creator_name = excluded.creator_name, title = excluded.title, "
                  "description = excluded.description, kind = excluded.kind, multiple = excluded.multiple, "
                  "options = excluded.options, deadline_date = excluded.deadline_date, "
                  "status = excluded.status, chosen_option_id = excluded.chosen_option_id, "
                  "event_id = excluded.event_id, sync_revision = excluded.sync_revision, "
                  "updated_at = excluded.updated_at")
        .bind(1, poll.id)
        .bind(2, poll.workspace_id)
        .bind(3, poll.creator_id)
        .bind(4, poll.creator_name)
        .bind(5, poll.title)
        .bind(6, poll.description)
        .bind(7, poll.kind)
        .bind(8, poll.multiple ? 1 : 0)
        .bind(9, poll_options_text(poll.options))
        .bind(10, poll.deadline_date)
        .bind(11, poll.status)
        .bind(12, poll.chosen_option_id)
        .bind(13, poll.event_id)
        .bind(14, poll.sync_revision)
        .bind(15, poll.created_at)
        .bind(16, poll.updated_at)
        .run();
  });
}

// The space comes as its own argument because PollVoteDto has no field for it. On a known id the
// poll, voter and space stay as first stored.
void upsert_poll_vote_row(sqlite3* conn, std::string_view workspace_id, const PollVoteDto& vote) {
  storage([&] {
    db::Statement(conn,
                  "INSERT INTO poll_votes (id, workspace_id, poll_id, voter_id, voter_name, option_ids, "
                  "sync_revision, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
                  "ON CONFLICT(id) DO UPDATE SET voter_name = excluded.voter_name, "
                  "option_ids = excluded.option_ids, sync_revision = excluded.sync_revision, "
                  "updated_at = excluded.updated_at")
        .bind(1, vote.id)
        .bind(2, workspace_id)
        .bind(3, vote.poll_id)
        .bind(4, vote.voter_id)
        .bind(5, vote.voter_name)
        .bind(6, option_ids_text(vote.option_ids))
        .bind(7, vote.sync_revision)
        .bind(8, vote.updated_at)
        .run();
  });
}

// Indexes count from 0 in the order of kPollColumns, while bind counts from 1. A column added or
// moved there must be renumbered here. The votes and the can_ flags keep their defaults until
// poll_view fills them.
PollDto read_poll_row(const db::Statement& row) {
  PollDto p;
  p.id = row.text(0);
  p.workspace_id = row.text(1);
  p.creator_id = row.optional_text(2);
  p.creator_name = row.text(3);
  p.title = row.text(4);
  p.description = row.text(5);
  p.kind = row.text(6);
  // The upsert stores 1 or 0; a value other than 1 reads as false.
  p.multiple = row.int64(7) == 1;
  p.options = parse_poll_options(row.text(8));
  p.deadline_date = row.optional_text(9);
  p.status = row.text(10);
  p.chosen_option_id = row.optional_text(11);
  p.event_id = row.optional_text(12);
  p.sync_revision = row.int64(13);
  p.created_at = row.text(14);
  p.updated_at = row.text(15);
  return p;
}

// The same rule as for polls: positions follow kPollVoteColumns, which has no workspace_id.
PollVoteDto read_poll_vote_row(const db::Statement& row) {
  PollVoteDto v;
  v.id = row.text(0);
  v.poll_id = row.text(1);
  v.voter_id = row.text(2);
  v.voter_name = row.text(3);
  v.option_ids = parse_option_ids(row.text(4));
  v.sync_revision = row.int64(5);
  v.updated_at = row.text(6);
  return v;
}

// Both the id and the space must match, so a poll asked for under another space gives none, just
// like an unknown id.
std::optional<PollDto> find_poll(sqlite3* conn, std::string_view workspace_id, std::string_view poll_id) {
  return storage([&]() -> std::optional<PollDto> {
    db::Statement st(conn, select_polls("id = ?1 AND workspace_id = ?2"));
    st.bind(1, poll_id).bind(2, workspace_id);
    if (!st.step()) return std::nullopt;
    return read_poll_row(st);
  });
}

std::optional<PollVoteDto> find_poll_vote(sqlite3* conn, std::string_view workspace_id, std::string_view vote_id) {
  return storage([&]() -> std::optional<PollVoteDto> {
    db::Statement st(conn, select_votes("id = ?1 AND workspace_id = ?2"));
    st.bind(1, vote_id).bind(2, workspace_id);
    if (!st.step()) return std::nullopt;
    return read_poll_vote_row(st);
  });
}

// The id breaks ties between polls created at the same time, which keeps the order the same from
// read to read.
std::vector<PollDto> load_space_polls(sqlite3* conn, std::string_view workspace_id) {
  return storage([&] {
    db::Statement st(conn, select_polls("workspace_id = ?1 ORDER BY created_at DESC, id"));
    st.bind(1, workspace_id);
    return db::collect_rows(st, read_poll_row);
  });
}

// Rows with an empty option list come back too: poll_view drops them, while delete_poll needs them
// to remove each row.
std::vector<PollVoteDto> load_poll_votes(sqlite3* conn, std::string_view poll_id) {
  return storage([&] {
    db::Statement st(conn, select_votes("poll_id = ?1 ORDER BY voter_name COLLATE NOCASE, voter_id"));
    st.bind(1, poll_id);
    return db::collect_rows(st, read_poll_vote_row);
  });
}

std::string user_display_name(sqlite3* conn, std::string_view user_id) {
  return storage([&] {
    db::Statement st(conn, "SELECT display_name FROM users WHERE id = ?1");
    st.bind(1, user_id);
    if (!st.step()) return std::string();
    // Both returns must have the same type for the lambda to compile, hence the explicit
    // std::string here and above.
    return std::string(first_scalars(st.text(0), kUserNameMaxChars));
  });
}

// The zero padding makes text order equal date order, which the deadline comparisons rely on: day
// 9 is written "09" and sorts before "10", whereas a bare "9" would sort after it.
std::string today_text(const Clock& clock) {
  const date::year_month_day day = clock.today_local();
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

}  // namespace norvo::play
