// XDG folders, the process environment and xdg-open: the parts of the
// platform that need no display.
#pragma once

#include <memory>
#include <string>
#include <string_view>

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
  // XDG_DOCUMENTS_DIR of the user's folders file when it names a folder of
  // its own (absolute, or under $HOME, and not the home folder itself),
  // else ~/Documents.
  FolderResult documents_dir() const override;
  // XDG_DOWNLOAD_DIR of the user's folders file, else ~/Downloads.
  FolderResult downloads_dir() const override;

 private:
  FolderResult user_dir(std::string_view key, const char* fallback) const;
  const Environment& env_;
  std::string identifier_;
};

// Start at sign-in as an XDG autostart entry:
// "<XDG config home>/autostart/<identifier>.desktop". The entry is written
// to a temporary file and renamed; one that is missing, hidden or switched
// off means no value.
class LinuxAutostart final : public Autostart {
 public:
  LinuxAutostart(const Environment& env, std::string app_identifier, std::string app_name);
  AutostartRead read() const override;
  bool write(const std::string& executable, std::string& error) override;
  bool remove(std::string& error) override;
  // Where the entry lives; nothing when no config home can be named.
  std::optional<std::filesystem::path> entry_path(std::string& error) const;

 private:
  const Environment& env_;
  std::string identifier_;
  std::string name_;
};

// The Desktop Entry forms of one Exec argument: quoted where the rules ask
// for it, '%' doubled, then escaped as a string value.
std::string desktop_exec_value(const std::string& executable);
// The first argument of an Exec value, undoing both; nothing when the value
// is malformed.
std::optional<std::string> desktop_exec_program(const std::string& value);

// Hands addresses and folders to xdg-open as its one argument; never
// through a shell.
class LinuxShell final : public Shell {
 public:
  bool open_web_address(const std::string& address, std::string& error) override;
  bool open_folder(const std::filesystem::path& folder, std::string& error) override;
};

// Starts argv[0] (looked up in PATH) with these arguments and does not wait.
bool spawn_detached(const std::vector<std::string>& argv, std::string& error);

// One running program per data folder. The bus name a later start hands
// over to carries a hash of the folder, so programs on other folders run
// side by side; the lock decides even where no session bus can be reached.
std::string single_instance_name(const std::string& app_identifier,
                                 const std::filesystem::path& data_dir);

// An exclusive flock on "norvo.lock" in the data folder, held until the
// object goes (or the process ends). Not inherited by started programs.
class InstanceLock {
 public:
  enum class Result { Held, Busy, Failed };
  static Result acquire(const std::filesystem::path& data_dir, std::unique_ptr<InstanceLock>& out,
                        std::string& error);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace norvo::platform
