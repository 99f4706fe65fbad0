/*
 * Carries out the operations on polls and decides who may do what. A writing operation checks its
 * arguments, opens a transaction, checks the user's role, and then reads the stored poll if it
 * works on an existing one. Rows and their outbox records are written together, through save_poll
 * for a poll that is created or changed. Except for deletion, the answer is built by load_poll
 * from the stored rows before the commit, so a failure while building it also undoes the write.
 * Listing takes a shorter path: role, rows, poll_view, sort.
 */
#include "play/polls.h"

#include <algorithm>
#include <utility>

#include "core/db_error.h"
#include "core/errors.h"
#include "core/ids.h"
#include "core/time.h"
#include "play/poll_checks.h"
#include "play/poll_rows.h"
#include "store/mod.h"
#include "store/outbox.h"
#include "store/store_failures.h"

namespace norvo::play {

namespace {

// The texts thrown here are shown to the user, so they stay in Portuguese.
constexpr std::string_view kPollNotFound = "Enquete não encontrada.";
constexpr std::string_view kOptionNotInPoll = "Essa opção não está na enquete.";

// The operations put their whole transaction inside this wrapper, so failures of its start and
// commit are handled like those of the statements between them.
template <class F>
decltype(auto) storage(F&& f) {
  return db::guarded(log_sqlite_storage_failure, std::forward<F>(f));
}

// For operations that can't go on without the poll; delete_poll calls find_poll itself because a
// missing poll is fine there. The move is written out because returning *poll would copy the poll
// out of the optional.
PollDto require_poll(sqlite3* conn, std::string_view workspace_id, std::string_view poll_id) {
  std::optional<PollDto> poll = find_poll(conn, workspace_id, poll_id);
  if (!poll) throw not_found_error(std::string(kPollNotFound));
  return std::move(*poll);
}

bool has_option(const PollDto& poll, std::string_view option_id) {
  return std::any_of(poll.options.begin(), poll.options.end(),
                     [&](const PollOptionDto& o) { return o.id == option_id; });
}

// The SQL must have the id as its single parameter ?1. An id that matches no row deletes nothing
// and is no error.
void delete_row(sqlite3* conn, std::string_view sql, std::string_view id) {
  storage([&] { db::Statement(conn, sql).bind(1, id).run(); });
}

}  // namespace

// Turns the exception of require_space_role into an empty result, so that listing can skip a space
// and a view can switch off its rights instead of failing.
std::optional<db::SpaceRole> has_space_role(sqlite3* conn, std::string_view user_id, std::string_view workspace_id) {
  try {
    return db::require_space_role(conn, user_id, workspace_id, db::AccessMode::Read);
  } catch (const CommandError&) {
    return std::nullopt;
  }
}

// Reads the clock once, and the operation then uses that one text for each time it writes, so a
// new poll has equal creation and update times. It checks no rights: callers check the role first.
db::SpaceWriteContext poll_actor(sqlite3* conn, std::string_view user_id, const Clock& clock) {
  return db::SpaceWriteContext{std::string(user_id), db::local_device_id(conn), now_text(clock)};
}

// There are two gates. Commenters and viewers are refused whatever the space's settings are; the
// remaining roles then depend on role_may_manage_polls, which looks at the space too. The messages
// differ so that the user learns which gate refused.
db::SpaceWriteContext require_poll_editor(sqlite3* conn, std::string_view workspace_id, const Clock& clock) {
  const std::string user = db::current_user_id(conn);
  const db::SpaceRole role = db::require_space_role(conn, user, workspace_id, db::AccessMode::Read);
  if (role == db::SpaceRole::Commenter || role == db::SpaceRole::Viewer) {
    throw access_denied_error("Só quem administra ou edita o espaço cria e muda enquetes; você pode votar.");
  }
  if (!db::role_may_manage_polls(conn, workspace_id, role)) {
    throw access_denied_error("Neste espaço, só quem administra cria enquetes; você pode votar.");
  }
  return poll_actor(conn, user, clock);
}

// Call it inside a transaction, since the row and its outbox record must be stored together or not
// at all. The caller's poll is changed in place and holds the new revision and time afterwards.
void save_poll(sqlite3* conn, const db::SpaceWriteContext& actor, PollDto& poll, bool is_change) {
  std::optional<std::int64_t> base;
  if (is_change) {
    // The old revision must be kept before it is replaced: the outbox record carries both, the one
    // the change started from and the one it produced. A new poll has no base.
    base = poll.sync_revision;
    poll.sync_revision = db::next_sync_revision(poll.sync_revision);
  } else {
    poll.sync_revision = 1;
  }
  poll.updated_at = actor.now;
  upsert_poll_row(conn, poll);
  db::record_outbox_change(conn, actor, poll.workspace_id, db::SyncEntityType::Poll, poll.id,
                           is_change ? db::OutboxOperation::Update : db::OutboxOperation::Create, base,
                           poll.sync_revision, poll_sync_state(poll));
}

// Takes a poll as read from its row and fills in the part that depends on the user. It trusts the
// role it is given, so pass the one this user has in the poll's own space; none switches off both
// rights.
PollDto poll_view(sqlite3* conn, PollDto poll, std::string_view user_id, std::optional<db::SpaceRole> role,
                  const Clock& clock) {
  poll.votes.clear();
  for (PollVoteDto& vote : load_poll_votes(conn, poll.id)) {
    // A withdrawn vote is still a row, with an empty option list. It is dropped here, so it counts
    // neither among the votes nor as the user's own.
    if (!vote.option_ids.empty()) poll.votes.push_back(std::move(vote));
  }
  poll.my_option_ids.clear();
  const auto mine = std::find_if(poll.votes.begin(), poll.votes.end(),
                                 [&](const PollVoteDto& v) { return v.voter_id == user_id; });
  if (mine != poll.votes.end()) poll.my_option_ids = mine->option_ids;
  poll.can_manage = role && db::role_may_manage_polls(conn, poll.workspace_id, *role);
  // The deadline day itself still counts: with a deadline on the 10th, voting is possible on the
  // 10th and not on the 11th. vote_poll makes the same test the other way round, so change both
  // together.
  poll.can_vote = !user_id.empty() && role && poll.status == kPollOpen &&
                  (!poll.deadline_date || *poll.deadline_date >= today_text(clock));
  return poll;
}

// Reads the poll back from the database, so inside an open transaction it shows what the caller
// has just written on this connection.
PollDto load_poll(sqlite3* conn, std::string_view workspace_id, std::string_view poll_id, const Clock& clock) {
  const std::string user = db::current_user_id(conn);
  PollDto poll = require_poll(conn, workspace_id, poll_id);
  return poll_view(conn, std::move(poll), user, has_space_role(conn, user, workspace_id), clock);
}

std::vector<PollDto> list_polls(sqlite3* conn, const std::vector<std::string>& workspace_ids, const Clock& clock) {
  const std::string user = db::current_user_id(conn);
  std::vector<PollDto> all;
  for (const std::string& workspace_id : workspace_ids) {
    // Called only for its exception; the parsed value is not used.
    parse_uuid_v4(workspace_id);
    const std::optional<db::SpaceRole> role = has_space_role(conn, user, workspace_id);
    if (!role) continue;
    for (PollDto& poll : load_space_polls(conn, workspace_id)) {
      all.push_back(poll_view(conn, std::move(poll), user, role, clock));
    }
  }
  // An open poll comes before a closed one even when the closed one is newer. Equal times compare
  // as neither first, and the stable sort then leaves them in the order they were collected.
  std::stable_sort(all.begin(), all.end(), [](const PollDto& a, const PollDto& b) {
    const bool a_open = a.status == kPollOpen, b_open = b.status == kPollOpen;
    if (a_open != b_open) return a_open;
    return a.created_at > b.created_at;
  });
  return all;
}

// Input is validated before the transaction opens, so a bad title or option never takes the write
// lock. The role is checked inside it, so right and write see the same state.
PollDto create_poll(sqlite3* conn, std::string_view workspace_id, const PollInputDto& input, const Clock& clock,
                    Random& random) {
  parse_uuid_v4(workspace_id);
  PollInputDto checked = validate_poll_input(input, random);
  return storage([&] {
    db::Transaction tx(conn);
    const db::SpaceWriteContext actor = require_poll_editor(conn, workspace_id, clock);
    PollDto poll;
    poll.id = new_uuid_v4(random).to_string();
    poll.workspace_id = std::string(workspace_id);
    poll.creator_id = actor.user_id;
    poll.creator_name = user_display_name(conn, actor.user_id);
    poll.title = std::move(checked.title);
    poll.description = std::move(checked.description);
    poll.kind = std::move(checked.kind);
    poll.multiple = checked.multiple;
    poll.options = std::move(checked.options);
    poll.deadline_date = std::move(checked.deadline_date);
    poll.status = std::string(kPollOpen);
    poll.created_at = actor.now;
    // Must come after the fields are set, as it stores them and sets the revision to 1 and the
    // update time.
    save_poll(conn, actor, poll, false);
    PollDto view = load_poll(conn, workspace_id, poll.id, clock);
    tx.commit();
    return view;
  });
}

PollDto update_poll(sqlite3* conn, std::string_view workspace_id, std::string_view poll_id,
                    const PollInputDto& input, const Clock& clock, Random& random) {
  parse_uuid_v4(workspace_id);
  parse_uuid_v4(poll_id);
  PollInputDto checked = validate_poll_input(input, random);
  return storage([&] {
    db::Transaction tx(conn);
    const db::SpaceWriteContext actor = require_poll_editor(conn, workspace_id, clock);
    PollDto poll = require_poll(conn, workspace_id, poll_id);
    if (checked.kind != poll.kind) {
      throw validation_error("A enquete não muda de tipo depois de criada: crie outra.");
    }
    // Compared before the moves below, which empty the checked input. Options are equal only with
    // the same members in the same order, so a mere reordering counts as a change and gets a new
    // revision.
    const bool unchanged = checked.title == poll.title && checked.description == poll.description &&
                           checked.multiple == poll.multiple && checked.options == poll.options &&
                           checked.deadline_date == poll.deadline_date;
    if (!unchanged) {
      poll.title = std::move(checked.title);
      poll.description = std::move(checked.description);
      poll.multiple = checked.multiple;
      poll.options = std::move(checked.options);
      poll.deadline_date = std::move(checked.deadline_date);
      // Has to run after the new options are in place. If "b" was chosen and the new list holds
      // only "a" and "c", the choice is cleared, so the poll never points to an option it lacks.
      if (poll.chosen_option_id && !has_option(poll, *poll.chosen_option_id)) poll.chosen_option_id.reset();
      save_poll(conn, actor, poll, true);
    }
    PollDto view = load_poll(conn, workspace_id, poll.id, clock);
    tx.commit();
    return view;
  });
}

// Works out the wanted status, option and event first and writes only if one of them differs from
// the stored poll. Repeating the same call therefore creates no new revision and no outbox record.
PollDto set_poll_status(sqlite3* conn, std::string_view workspace_id, std::string_view poll_id, bool closed,
                        const std::optional<std::string>& chosen_option_id,
                        const std::optional<std::string>& event_id, const Clock& clock) {
  parse_uuid_v4(workspace_id);
  parse_uuid_v4(poll_id);
  // Every spelling the UUID reader takes is stored as the one the events
  // table holds, so the poll names the event's row.
  std::optional<std::string> given_event;
  if (event_id) given_event = parse_uuid_v4(*event_id).to_string();
  return storage([&] {
    db::Transaction tx(conn);
    const db::SpaceWriteContext actor = require_poll_editor(conn, workspace_id, clock);
    PollDto poll = require_poll(conn, workspace_id, poll_id);
    std::optional<std::string> chosen;
    // An empty text counts as no choice. The option is checked on reopening too, so an unknown id
    // is refused even though reopening would clear the choice anyway.
    if (chosen_option_id && !chosen_option_id->empty()) {
      if (!has_option(poll, *chosen_option_id)) throw validation_error(std::string(kOptionNotInPoll));
      chosen = *chosen_option_id;
    }
    std::string status(closed ? kPollClosed : kPollOpen);
    // Starts from the stored event and replaces it only when closing with a new one. A poll linked
    // to E1 that is closed without an event keeps E1; closed with E2 it changes to E2; reopened
    // with E2 it still keeps E1.
    std::optional<std::string> event = poll.event_id;
    if (closed && given_event) event = given_event;
    if (!closed) chosen.reset();
    if (status != poll.status || chosen != poll.chosen_option_id || event != poll.event_id) {
      poll.status = std::move(status);
      poll.chosen_option_id = std::move(chosen);
      poll.event_id = std::move(event);
      save_poll(conn, actor, poll, true);
    }
    PollDto view = load_poll(conn, workspace_id, poll.id, clock);
    tx.commit();
    return view;
  });
}

// The right to edit is checked before the poll is looked up, so a user without it is refused even
// when the poll is already gone.
void delete_poll(sqlite3* conn, std::string_view workspace_id, std::string_view poll_id, const Clock& clock) {
  parse_uuid_v4(workspace_id);
  parse_uuid_v4(poll_id);
  storage([&] {
    db::Transaction tx(conn);
    const db::SpaceWriteContext actor = require_poll_editor(conn, workspace_id, clock);
    const std::optional<PollDto> poll = find_poll(conn, workspace_id, poll_id);
    if (poll) {
      // The votes are all read into a vector first, so no read of the table is still running while
      // its rows are deleted. Each vote gets its own delete record, withdrawn ones included, with
      // the poll's id as payload.
      for (const PollVoteDto& vote : load_poll_votes(conn, poll->id)) {
        delete_row(conn, "DELETE FROM poll_votes WHERE id = ?1", vote.id);
        json::Value payload = json::Value::object();
        payload["pollId"] = poll->id;
        db::record_outbox_change(conn, actor, workspace_id, db::SyncEntityType::PollVote, vote.id,
                                 db::OutboxOperation::Delete, vote.sync_revision,
                                 db::next_sync_revision(vote.sync_revision), payload);
      }
      delete_row(conn, "DELETE FROM polls WHERE id = ?1", poll->id);
      json::Value payload = json::Value::object();
      payload["title"] = poll->title;
      // A deletion also counts as a revision: the record carries the stored one as base and the
      // next one as its own.
      db::record_outbox_change(conn, actor, workspace_id, db::SyncEntityType::Poll, poll->id,
                               db::OutboxOperation::Delete, poll->sync_revision,
                               db::next_sync_revision(poll->sync_revision), payload);
    }
    tx.commit();
  });
}

PollDto vote_poll(sqlite3* conn, std::string_view workspace_id, std::string_view poll_id,
                  const std::vector<std::string>& option_ids, const Clock& clock) {
  parse_uuid_v4(workspace_id);
  parse_uuid_v4(poll_id);
  return storage([&] {
    db::Transaction tx(conn);
    const std::string user = db::current_user_id(conn);
    // The role itself is not used: the call is there to throw for a user without access, and
    // whichever role passes may vote.
    db::require_space_role(conn, user, workspace_id, db::AccessMode::Read);
    const PollDto poll = require_poll(conn, workspace_id, poll_id);
    if (poll.status != kPollOpen) throw validation_error("A enquete já foi encerrada.");
    if (poll.deadline_date && *poll.deadline_date < today_text(clock)) {
      throw validation_error("O prazo para votar já passou.");
    }
    // Duplicates go before the count below, so on a single-choice poll "a", "a" becomes one "a"
    // and passes, while "a", "b" is refused.
    std::vector<std::string> chosen;
    for (const std::string& id : option_ids) {
      if (!has_option(poll, id)) throw validation_error(std::string(kOptionNotInPoll));
      if (std::find(chosen.begin(), chosen.end(), id) == chosen.end()) chosen.push_back(id);
    }
    if (!poll.multiple && chosen.size() > 1) throw validation_error("Nesta enquete vale uma opção só.");

    const db::SpaceWriteContext actor = poll_actor(conn, user, clock);
    // The id depends only on poll and voter, so a second vote finds the first one's row and
    // updates it instead of adding another.
    const std::string vote_id = poll_vote_id(poll.id, user);
    const std::optional<PollVoteDto> stored = find_poll_vote(conn, workspace_id, vote_id);
    // With a stored vote, only the same ids in the same order mean nothing to do; without one,
    // only an empty choice does. Withdrawing "a" compares an empty list with "a" and writes the
    // empty list over it.
    const bool nothing_to_write = stored ? stored->option_ids == chosen : chosen.empty();
    if (!nothing_to_write) {
      PollVoteDto vote;
      vote.id = vote_id;
      vote.poll_id = poll.id;
      vote.voter_id = user;
      vote.voter_name = user_display_name(conn, user);
      vote.option_ids = std::move(chosen);
      // A withdrawn vote still has its row, so voting again continues from its revision as an
      // Update; 1 and Create are for a first vote.
      vote.sync_revision = stored ? db::next_sync_revision(stored->sync_revision) : 1;
      vote.updated_at = actor.now;
      upsert_poll_vote_row(conn, workspace_id, vote);
      db::record_outbox_change(conn, actor, workspace_id, db::SyncEntityType::PollVote, vote.id,
                               stored ? db::OutboxOperation::Update : db::OutboxOperation::Create,
                               stored ? std::optional<std::int64_t>(stored->sync_revision) : std::nullopt,
                               vote.sync_revision, poll_vote_sync_state(vote));
    }
    PollDto view = load_poll(conn, workspace_id, poll.id, clock);
    tx.commit();
    return view;
  });
}

}  // namespace norvo::play
