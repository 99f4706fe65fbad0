// The play commands: polls and their votes, recording play sessions, what
// the window may offer a space, and the session report. Identifiers and
// input are checked by the operations themselves (the agents' tools call
// them too); the job holds the database lock throughout.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "dispatch/commands.h"
#include "play/polls.h"
#include "play/session_features.h"
#include "play/session_records.h"
#include "play/session_report.h"
#include "store/mod.h"

namespace norvo {

namespace {

// Each handler reads its arguments while the Call is at hand, and the job it returns captures them
// by value, so the job never touches the Call. The inner lambda only borrows from the job's own
// copies. Clock and Random are captured as bare pointers and must outlive every registered
// command.
void register_poll_commands(CommandRegistry& r, const CommandEnv& env) {
  const Clock* clock = env.clock;
  Random* random = env.random;

  r.async("db_list_polls", [clock](const Call& c) -> Body {
    auto workspaces = c.arg<std::vector<std::string>>("workspaceIds");
    auto db = c.state<db::DbState>("state");
    return [=] {
      return db->with_conn(
          [&](sqlite3* conn) { return json::write(list_json(play::list_polls(conn, workspaces, *clock))); });
    };
  });

  r.async("db_create_poll", [clock, random](const Call& c) -> Body {
    auto workspace = c.arg<std::string>("workspaceId");
    auto payload = c.arg<play::PollInputDto>("payload");
    auto db = c.state<db::DbState>("state");
    return [=] {
      return db->with_conn([&](sqlite3* conn) {
        return json::write(play::create_poll(conn, workspace, payload, *clock, *random).to_json());
      });
    };
  });

  // An edit carries a whole PollInputDto, in which title, kind and options are required, so the
  // caller sends the full poll and not just the changed fields.
  r.async("db_update_poll", [clock, random](const Call& c) -> Body {
    auto workspace = c.arg<std::string>("workspaceId");
    auto poll = c.arg<std::string>("pollId");
    auto payload = c.arg<play::PollInputDto>("payload");
    auto db = c.state<db::DbState>("state");
    return [=] {
      return db->with_conn([&](sqlite3* conn) {
        return json::write(play::update_poll(conn, workspace, poll, payload, *clock, *random).to_json());
      });
    };
  });

  // One command covers both directions: `closed` says which state is wanted. The chosen option and
  // the event are optional and are handed on as given, so whether they fit that state is for
  // set_poll_status to decide.
  r.async("db_set_poll_status", [clock](const Call& c) -> Body {
    auto workspace = c.arg<std::string>("workspaceId");
    auto poll = c.arg<std::string>("pollId");
    auto closed = c.arg<bool>("closed");
    auto chosen = c.arg<std::optional<std::string>>("chosenOptionId");
    auto event = c.arg<std::optional<std::string>>("eventId");
    auto db = c.state<db::DbState>("state");
    return [=] {
      return db->with_conn([&](sqlite3* conn) {
        return json::write(play::set_poll_status(conn, workspace, poll, closed, chosen, event, *clock).to_json());
      });
    };
  });

  r.async("db_delete_poll", [clock](const Call& c) -> Body {
    auto workspace = c.arg<std::string>("workspaceId");
    auto poll = c.arg<std::string>("pollId");
    auto db = c.state<db::DbState>("state");
    return [=] {
      return db->with_conn([&](sqlite3* conn) {
        play::delete_poll(conn, workspace, poll, *clock);
        // A body answers with JSON text, so a command without a result still returns the literal
        // null.
        return std::string("null");
      });
    };
  });

  r.async("db_vote_poll", [clock](const Call& c) -> Body {
    auto workspace = c.arg<std::string>("workspaceId");
    auto poll = c.arg<std::string>("pollId");
    // The choice is a list even for a poll that allows one option; this layer does not compare its
    // length with the poll's `multiple` flag.
    auto options = c.arg<std::vector<std::string>>("optionIds");
    auto db = c.state<db::DbState>("state");
    return [=] {
      return db->with_conn([&](sqlite3* conn) {
        return json::write(play::vote_poll(conn, workspace, poll, options, *clock).to_json());
      });
    };
  });
}

// Follows the same pattern as the poll commands: arguments first, then a job that owns them. Only
// the two commands that change records capture the clock; the four that read need nothing from the
// environment, and none needs Random.
void register_session_commands(CommandRegistry& r, const CommandEnv& env) {
  const Clock* clock = env.clock;

  r.async("db_set_session_record", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto event = c.arg<std::string>("eventId");
    auto payload = c.arg<play::SetSessionRecordPayloadDto>("payload");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        // The record is turned into ordered JSON by the calendar's converter, not by a to_json of
        // its own as the poll results are.
        return json::write(calendar::to_ordered(play::set_session_record(conn, space, event, payload, *clock)));
      });
    };
  });

  r.async("db_delete_session_record", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto event = c.arg<std::string>("eventId");
    // A record has no identifier of its own here: the event together with this original start
    // names the one to remove, so both must be the values it was recorded under.
    auto start = c.arg<std::string>("originalStart");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        play::remove_session_record(conn, space, event, start, *clock);
        return std::string("null");
      });
    };
  });

  r.async("db_can_record_sessions", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      // The bare words true and false are already JSON, so json::write is not needed; quoting them
      // would give the page a string, and the string "false" counts as true in JavaScript.
      return state->with_conn(
          [&](sqlite3* conn) { return std::string(play::can_record_sessions(conn, space) ? "true" : "false"); });
    };
  });

  r.async("db_has_session_records", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      // Answered as a JSON literal for the same reason as db_can_record_sessions.
      return state->with_conn(
          [&](sqlite3* conn) { return std::string(play::has_session_records(conn, space) ? "true" : "false"); });
    };
  });

  r.async("db_session_features", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) { return json::write(play::session_features(conn, space).to_json()); });
    };
  });

  r.async("db_session_report", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    // Both bounds travel as plain text and reach session_report unparsed, so a malformed one is
    // not noticed until the job runs.
    auto from = c.arg<std::string>("from");
    auto to = c.arg<std::string>("to");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn(
          [&](sqlite3* conn) { return json::write(list_json(play::session_report(conn, space, from, to))); });
    };
  });
}

}  // namespace

// `env` is read only during this call and need not outlive it, but the clock and the random source
// it points to must.
void register_play_commands(CommandRegistry& r, const CommandEnv& env) {
  register_poll_commands(r, env);
  register_session_commands(r, env);
}

}  // namespace norvo
