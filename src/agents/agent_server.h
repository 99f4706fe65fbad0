// The agents server as the rest of the program holds it: the managed state
// AgentServer (empty while stopped) and what a start needs to reach the
// application. The server itself is in http_server.h.
#pragma once

#include <cstdint>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/clock.h"
#include "platform/shell_services.h"

namespace norvo {

class ManagedStates;
struct RunningAgentServer;

// Sends one event with its JSON payload text to every window of the page;
// may be called from any thread.
using AgentEventSink = std::function<void(const std::string& event, const std::string& payload_json)>;

struct AgentServer {
  std::mutex mu;
  std::shared_ptr<RunningAgentServer> running;

  // Set once by whoever registers the state, before the first start.
  std::weak_ptr<ManagedStates> states;  // DbState, SyncEngine
  AgentEventSink emit;                  // null: events go nowhere
  Clock* clock = &system_clock();
  Random* random = &system_random();

  // What tests change: the first port tried (0: a free port at once; none:
  // 47610, or 47611 in the isolated profile), the idle limit of a
  // connection, and where the data folder is.
  std::optional<std::uint16_t> first_port;
  std::chrono::milliseconds read_timeout{std::chrono::seconds(300)};
  std::function<DataFolder()> data_folder;  // null: norvo::data_folder
};

}  // namespace norvo
