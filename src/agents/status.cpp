/*
 * Builds the JSON snapshot of the agent server's settings, keys, port, paths and recent activity,
 * and starts that server at launch when the stored switch is on. Both paths load the settings
 * under the database lock and let it go before they turn to the server. The snapshot leaves its
 * errors to the caller, while the start-up writes the ones it catches to the log.
 */
#include "agents/status.h"

#include "agents/activity.h"
#include "agents/http_server.h"
#include "agents/keys.h"
#include "core/log.h"
#include "platform/shell_services.h"

namespace norvo::agents {

json::Ordered agent_server_status(db::DbState& db, AgentServer& server) {
  const AgentSettings settings = db.with_conn([](sqlite3* conn) { return load_agent_settings(conn); });
  json::Ordered activity = db.with_conn([](sqlite3* conn) {
    std::vector<ActivityEntry> log = load_agent_activity(conn);
    // Cut before the loop, so titles are looked up for the entries shown and not for the whole
    // log.
    if (log.size() > kStatusActivityEntries) log.resize(kStatusActivityEntries);
    json::Ordered list = json::Ordered::array();
    for (auto& e : log) {
      if (e.detail) e.detail = resolve_activity_title(conn, *e.detail);
      list.push_back(e.to_json());
    }
    return list;
  });
  // A folder function set on the server takes precedence over the program's usual data folder.
  const DataFolder folder = server.data_folder ? server.data_folder() : data_folder();
  const std::optional<std::uint16_t> port = running_agent_port(server);

  json::Ordered dto;
  dto["allowed"] = true;
  dto["enabled"] = settings.enabled;
  dto["port"] = port ? json::Ordered(*port) : json::Ordered(nullptr);
  json::Ordered keys = json::Ordered::array();
  for (const auto& k : settings.keys) keys.push_back(k.to_dto());
  dto["keys"] = std::move(keys);
  const ExeText exe = current_exe_text();
  dto["exePath"] = exe.ok ? json::Ordered(exe.text) : json::Ordered(nullptr);
  dto["infoFile"] = (folder.path / "agentes.json").string();
  dto["activity"] = std::move(activity);
  return dto;
}

void start_agents_if_enabled(AgentServer& server, db::DbState& db) {
  try {
    const AgentSettings settings = db.with_conn([](sqlite3* conn) { return load_agent_settings(conn); });
    if (!settings.enabled) return;
    // No port means nothing was opened, and nothing is logged.
    if (auto port = start_agent_server(server, true)) {
      write_log(LogLevel::Info, "[Norvo Agentes] Porta aberta em 127.0.0.1:" + std::to_string(*port) + ".");
    }
  } catch (const CommandError& e) {
    write_log(LogLevel::Aviso, "[Norvo Agentes] " + e.message);
  } catch (const DbError& e) {
    write_log(LogLevel::Aviso, "[Norvo Agentes] " + log_storage_failure(e).message);
  } catch (const std::exception& e) {
    write_log(LogLevel::Aviso, std::string("[Norvo Agentes] ") + e.what());
  }
}

}  // namespace norvo::agents
