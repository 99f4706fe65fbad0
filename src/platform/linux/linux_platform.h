// XDG folders, the process environment and xdg-open: the parts of the
// platform that need no display.
#pragma once

#include <string>

#include "platform/platform.h"

namespace norvo::platform {

class LinuxEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override;
};

// The data folder is "<XDG data home>/<identifier>"; NORVO_DATA_DIR, when
// set and not empty, points it elsewhere.
class LinuxPaths final : public Paths {
 public:
  LinuxPaths(const Environment& env, std::string app_identifier);
  FolderResult app_data_dir() const override;
  FolderResult data_dir() const override;
  FolderResult current_exe() const override;

 private:
  const Environment& env_;
  std::string identifier_;
};

// Hands addresses and folders to xdg-open as its one argument; never
// through a shell.
class LinuxShell final : public Shell {
 public:
  bool open_web_address(const std::string& address, std::string& error) override;
  bool open_folder(const std::filesystem::path& folder, std::string& error) override;
};

// Starts argv[0] (looked up in PATH) with these arguments and does not wait.
bool spawn_detached(const std::vector<std::string>& argv, std::string& error);

}  // namespace norvo::platform
