// The managed states setup registers besides DbState, in its order. Each
// subsystem that owns one fills in what it holds; until then they are the
// empty holders setup must register.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agents/agent_server.h"
#include "maintenance/maintenance_states.h"
#include "maintenance/pending_restore.h"

namespace norvo {

// While on, minimizing or closing the main window hides it in the tray (as
// far as the tray allows).
struct MinimizeToTray {
  std::atomic<bool> on{true};
};

struct CloseState {
  // True while a panel shows the tray icon (it follows the panel).
  std::atomic<bool> tray_ready{false};
  std::atomic<bool> quitting{false};
};

}  // namespace norvo
