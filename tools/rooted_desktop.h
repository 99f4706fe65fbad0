// What norvo-invoke puts where the desktop would be, so that a run never
// reaches the user's real profile: the home, data, config, cache, documents
// and downloads folders all lie inside the run's data folder, the session
// bus and the display are out of reach, and every hand-off to the desktop
// (a folder or address to open, a notification, a save dialog) is recorded
// and written to the log instead of happening.
#pragma once

#include <cstddef>
#include <filesystem>

#include "platform/fake/fake_dialogs.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/linux_secrets.h"
#include "platform/shell_services.h"
#include "tools/session_file_store.h"

namespace norvo::tools {

// Points this process's environment inside `data_dir` (absolute): HOME is
// "<data>/casa", the XDG folders lie under it, NORVO_DATA_DIR is the data
// folder itself. Call before any thread starts.
void root_environment(const std::filesystem::path& data_dir);

class RootedDesktop {
 public:
  // root_environment must have run. Saves chosen in the dialog land in
  // "<data>/salvos" under the name the program proposed.
  explicit RootedDesktop(const std::filesystem::path& data_dir);

  PlatformServices services();
  // Writes what was asked of the desktop since the last call to the log.
  void log_requests();

 private:
  platform::LinuxEnvironment env_;
  platform::LinuxPaths paths_;
  platform::LinuxAutostart autostart_;
  platform::RecordingShell shell_;
  platform::RecordingNotifier notifier_;
  platform::RecordingFileDialogs dialogs_;
  platform::LinuxSecretStore keyring_;
  SessionFileStore secrets_;
  std::size_t folders_seen_ = 0, addresses_seen_ = 0, notices_seen_ = 0, saves_seen_ = 0;
};

}  // namespace norvo::tools
