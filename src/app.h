// Start-up, setup and shutdown of the desktop application, independent of
// the toolkit: main.cpp binds it to GTK; tests drive it with the fakes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_config.h"

namespace norvo {

// When an argument is exactly "--agente", the process is the agents' bridge:
// the following argument, if any, is the discovery file's path. Answers the
// exit code in that mode, nothing otherwise.
std::optional<int> run_agent_mode(const std::vector<std::string>& args);

// The bridge itself; until it is built, only the usage rule is enforced.
int run_agent_bridge(const std::optional<std::string>& discovery_path);

// Builds the configuration on a thread of its own with an 8 MiB stack and
// waits for it; false (with the reason) when that thread cannot start.
bool build_context_on_own_thread(AppConfig& out, std::string& error);

}  // namespace norvo
