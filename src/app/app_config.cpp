#include "app/app_config.h"

#include "platform/webview/bridge.h"
#include "core/build_settings.h"

namespace norvo {

namespace {

// Directive order is the one the pages are served with. There is no IPC
// origin to allow: commands travel through the script message handler.
constexpr const char* kCsp =
    "base-uri 'self'; "
    "connect-src 'self' ipc:; "
    "default-src 'self'; "
    "font-src 'self' data:; "
    "form-action 'none'; "
    "frame-ancestors 'none'; "
    "frame-src 'none'; "
    "img-src 'self' data: blob:; "
    "object-src 'none'; "
    "script-src 'self'; "
    "style-src 'self' 'unsafe-inline'";

}  // namespace

std::string app_version() { return build::kVersionText; }

AppConfig build_context() {
  AppConfig c;
  c.product_name = kProductName;
  c.version = app_version();
  c.identifier = kAppIdentifier;
  c.package_name = "norvo";
  c.description =
      "Norvo - Aplicativo Desktop de Escrita, Notas, Organização de Conhecimento, Calendário "
      "Integrado e Colaboração";
  c.windows.push_back(WindowConfig{.label = "main",
                                   .page = "index.html",
                                   .title = kProductName,
                                   .width = 1280,
                                   .height = 820,
                                   .min_width = 880,
                                   .min_height = 560});
  c.content_security_policy = kCsp;
  c.window_icon_asset = "/logo.png";
  // Events and closing the window are all the pages use of the shell.
  c.page_shell_operations = {std::string(webview::kShellListen),
                             std::string(webview::kShellUnlisten),
                             std::string(webview::kShellCloseCancel),
                             std::string(webview::kShellWindowDestroy)};
  return c;
}

const WindowConfig* find_window_config(const AppConfig& config, std::string_view label) {
  for (const auto& w : config.windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

}  // namespace norvo
