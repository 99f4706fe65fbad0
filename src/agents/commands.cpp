// The agents commands of the settings screen: the status, issuing and
// revoking keys, the on/off switch and emptying the activity log.
#include "agents/http_server.h"
#include "agents/keys.h"
#include "agents/activity.h"
#include "agents/status.h"
#include "core/log.h"
#include "dispatch/commands.h"
#include "store/mod.h"

namespace norvo {

// Each command reads its arguments and managed states from the Call first and returns a Body
// holding copies of them. The Body does the work and uses nothing of the Call itself, so a bad
// argument shows before any work begins.
void register_agents_commands(CommandRegistry& r, const CommandEnv& env) {
  r.async("agents_status", [](const Call& c) -> Body {
    auto db = c.state<db::DbState>("db");
    auto server = c.state<AgentServer>("server");
    return [=] { return json::write(agents::agent_server_status(*db, *server)); };
  });

  Clock* clock = env.clock;
  Random* random = env.random;
  // The clock and random source are captured as plain pointers and must outlive the registered
  // commands.
  r.async("agents_create_key", [clock, random](const Call& c) -> Body {
    auto input = c.arg<agents::NewKeyInput>("input");
    auto db = c.state<db::DbState>("db");
    auto server = c.state<AgentServer>("server");
    return [=] {
      agents::CreatedKey made =
          db->with_conn([&](sqlite3* conn) { return agents::create_agent_key(conn, input, *clock, *random); });
      write_log(LogLevel::Info, "[Norvo Agentes] Chave nova: " + made.key.name + ".");
      json::Ordered dto;
      dto["key"] = made.key.to_dto();
      // The token goes out in this reply; the log line above carries just the key's name.
      dto["token"] = made.token;
      dto["status"] = agents::agent_server_status(*db, *server);
      return json::write(dto);
    };
  });

  r.async("agents_revoke_key", [clock](const Call& c) -> Body {
    auto id = c.arg<std::string>("id");
    auto db = c.state<db::DbState>("db");
    auto server = c.state<AgentServer>("server");
    return [=] {
      db->with_conn([&](sqlite3* conn) { agents::revoke_agent_key(conn, id, *clock); });
      // Read after the change, so the reply already shows the new state and the screen needs no
      // second call.
      return json::write(agents::agent_server_status(*db, *server));
    };
  });

  r.async("agents_set_enabled", [clock](const Call& c) -> Body {
    auto enabled = c.arg<bool>("enabled");
    auto db = c.state<db::DbState>("db");
    auto server = c.state<AgentServer>("server");
    return [=] {
      // The setting is stored before the server is touched: if storing throws, the server keeps
      // running or stays stopped as it was. Switching off takes the same path, with enabled false.
      db->with_conn([&](sqlite3* conn) { agents::set_agents_enabled(conn, enabled, *clock); });
      agents::start_agent_server(*server, enabled);
      write_log(LogLevel::Info, std::string("[Norvo Agentes] ") + (enabled ? "Ligados" : "Desligados") + ".");
      return json::write(agents::agent_server_status(*db, *server));
    };
  });

  r.async("agents_clear_activity", [](const Call& c) -> Body {
    auto db = c.state<db::DbState>("db");
    auto server = c.state<AgentServer>("server");
    return [=] {
      db->with_conn([](sqlite3* conn) { agents::clear_agent_activity(conn); });
      return json::write(agents::agent_server_status(*db, *server));
    };
  });
}

}  // namespace norvo
