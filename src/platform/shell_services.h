// Small services several subsystems share: where the program keeps its
// data, whether this build is a test version, and the hand-offs to the
// desktop (open a web address, open a folder, the executable's path).
// They work on the platform pieces installed at start-up (tests install
// fakes).
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <string_view>

#include "platform/platform.h"

namespace norvo {

struct PlatformServices {
  platform::Environment* env = nullptr;
  platform::Paths* paths = nullptr;
  platform::Shell* shell = nullptr;
  platform::WindowHost* windows = nullptr;  // null until the windows exist
  platform::FileDialogs* dialogs = nullptr;  // null where there is no desktop
  platform::TrayHost* tray = nullptr;       // null: no tray on this desktop
  platform::Notifier* notifier = nullptr;   // null: notifications unavailable
  platform::Autostart* autostart = nullptr;  // the XDG entry when none is installed
  platform::Alerts* alerts = nullptr;       // null: messages go to the log only
  platform::SecretStore* secrets = nullptr;  // the desktop's keyring when none is installed
};

void install_platform_services(const PlatformServices& services);
// The installed pieces; the Linux ones when nothing was installed.
PlatformServices platform_services();

// The data folder. Throws DbError DirectoryResolution with the system's text.
std::filesystem::path resolve_app_data_dir();

struct DataFolder {
  std::filesystem::path path;
  bool isolated_profile = false;  // the data folder is not the desktop's own one
};

// Throws storage_error "Não foi possível localizar a pasta de dados." (and
// logs why) when the data folder cannot be named.
DataFolder data_folder();

// Creates the data folder (with its parents) when missing, the folder itself
// readable by its owner only.
std::error_code ensure_data_dir(const std::filesystem::path& dir);

// True when the version text contains "-teste" (case-sensitive).
bool is_test_version(std::string_view version);

// Only "https://" addresses are opened; throws validation_error
// "Endereço inválido." otherwise, storage_error when nothing could start.
void open_web_address(const std::string& address);
void open_folder(const std::filesystem::path& folder);

struct ExeText {
  bool ok = false;
  std::string text;  // the path, or the error's text
};
ExeText current_exe_text();

}  // namespace norvo
