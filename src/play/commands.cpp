// The play commands: recording play sessions, what the window may offer a
// space, and the session report. Identifiers are checked by the operations
// before any database access; the job holds the database lock throughout.
#include <string>

#include "core/json.h"
#include "dispatch/commands.h"
#include "play/session_features.h"
#include "play/session_records.h"
#include "play/session_report.h"
#include "store/mod.h"

namespace norvo {

namespace {

void register_session_commands(CommandRegistry& r, const CommandEnv& env) {
  const Clock* clock = env.clock;

  r.async("db_set_session_record", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto event = c.arg<std::string>("eventId");
    auto payload = c.arg<play::SetSessionRecordPayloadDto>("payload");
    auto state = c.state<db::DbState>("state");
    return [=] {
      return state->with_conn([&](sqlite3* conn) {
        return json::write(calendar::to_ordered(play::set_session_record(conn, space, event, payload, *clock)));
      });
    };
  });

  r.async("db_delete_session_record", [clock](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto event = c.arg<std::string>("eventId");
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
      return state->with_conn(
          [&](sqlite3* conn) { return std::string(play::can_record_sessions(conn, space) ? "true" : "false"); });
    };
  });

  r.async("db_has_session_records", [](const Call& c) -> Body {
    auto space = c.arg<std::string>("workspaceId");
    auto state = c.state<db::DbState>("state");
    return [=] {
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

void register_play_commands(CommandRegistry& r, const CommandEnv& env) { register_session_commands(r, env); }

}  // namespace norvo
