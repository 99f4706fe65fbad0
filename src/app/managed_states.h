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
#include "maintenance/pending_restore.h"

namespace norvo {

struct FoundUpdate;  // defined by the update check
struct PendingUpdate {
  std::mutex mu;
  std::shared_ptr<FoundUpdate> update;
  // What the run around the commands provides: the page's events, the
  // tray's download item, and the exit steps run before the new program
  // starts (agents, database, instance lock).
  std::function<void(const std::string& event, const std::string& payload)> emit;
  std::function<void(bool with_download)> show_download_item;
  std::function<void()> exit_steps;
};

// The folder of the last notes or personal-data export of this run.
struct LastExport {
  std::mutex mu;
  std::optional<std::filesystem::path> folder;
};

// A prepared diagnostic or feedback text, with the name and dialog title
// it is saved under.
struct DiagnosticDraft {
  struct Draft {
    std::string text;
    std::string file_name;
    std::string dialog_title;
  };
  std::mutex mu;
  std::optional<Draft> draft;
};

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
