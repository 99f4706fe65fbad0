// What the agents settings screen shows (AgentsStatusDto), and the agents'
// steps of the program's start.
#pragma once

#include "agents/agent_server.h"
#include "core/json.h"
#include "store/mod.h"

namespace norvo::agents {

inline constexpr std::size_t kStatusActivityEntries = 60;

// The switch, the running port, the keys without digests, where the program
// and agentes.json are, and the 60 newest activity entries with their items
// named anew.
json::Ordered agent_server_status(db::DbState& db, AgentServer& server);

// At start-up: when the stored switch is on, starts the server and logs the
// port; a failure is logged and never stops the start.
void start_agents_if_enabled(AgentServer& server, db::DbState& db);

}  // namespace norvo::agents
