// The poll commands. Each job holds the database lock for the whole
// operation; the operations check their identifiers and input themselves,
// since the agents' tools call them too.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/commands.h"
#include "play/polls.h"
#include "store/mod.h"

namespace norvo {

void register_play_commands(CommandRegistry& r, const CommandEnv& env) {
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
        return std::string("null");
      });
    };
  });

  r.async("db_vote_poll", [clock](const Call& c) -> Body {
    auto workspace = c.arg<std::string>("workspaceId");
    auto poll = c.arg<std::string>("pollId");
    auto options = c.arg<std::vector<std::string>>("optionIds");
    auto db = c.state<db::DbState>("state");
    return [=] {
      return db->with_conn([&](sqlite3* conn) {
        return json::write(play::vote_poll(conn, workspace, poll, options, *clock).to_json());
      });
    };
  });
}

}  // namespace norvo
