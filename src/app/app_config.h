// The built-in configuration: everything the desktop shell needs to know
// about the application, fixed when the program is built. There is no
// configuration file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/identity.h"

namespace norvo {

struct WindowConfig {
  std::string label;
  std::string page;
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string description;
  std::vector<WindowConfig> windows;  // created at start, in this order
  std::string content_security_policy;
  // The page's asset every window shows as its icon, and the tray too.
  std::string window_icon_asset;
  // The shell operations a page may call besides the application's commands.
  std::vector<std::string> page_shell_operations;
};

// Reads nothing from outside and cannot fail.
AppConfig build_context();

// The version text of the configuration.
std::string app_version();

const WindowConfig* find_window_config(const AppConfig& config, std::string_view label);

}  // namespace norvo
