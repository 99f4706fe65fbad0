// What maintenance keeps between its commands for the run: the update found
// and how to install it, the last export's folder, and a prepared diagnostic
// text. The app registers them as managed states; maintenance owns them.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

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

}  // namespace norvo
