// The standard-input bridge: an agent host that speaks MCP one JSON-RPC
// message per line reaches the running program's loopback endpoint through
// it. It only relays: each line is posted with the agent key, each answer
// written back as one line; transport failures and refusals become
// JSON-RPC error answers. When nothing answers, the program is started once
// and waited for.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "core/clock.h"

namespace norvo::agents {

// The discovery file's `porta`, or none.
std::optional<std::uint16_t> read_agent_port(const std::filesystem::path& path);
// A TCP connection to 127.0.0.1:port opens within half a second.
bool agent_port_answers(std::uint16_t port);

struct BridgeHooks {
  std::string key;
  // Starts the program in the background; failures are ignored.
  std::function<void()> start_program;
  // The wait's pauses; the clock's monotonic time measures the wait.
  std::function<void(std::chrono::milliseconds)> sleep;
  const Clock* clock = &system_clock();
};

// The program itself: this executable alone, in its own session, its
// streams on the null device; not waited for.
void start_program_in_background();

// Runs until the input ends or the output fails; answers the exit code.
int run_bridge(const std::filesystem::path& discovery_file, std::istream& in, std::ostream& out,
               const BridgeHooks& hooks);

}  // namespace norvo::agents
