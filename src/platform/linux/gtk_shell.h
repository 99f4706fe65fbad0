// Windows with the page in them, on GTK 3 and WebKitGTK: the norvo://
// scheme that serves the embedded assets, the script message bridge, events
// to pages, the close protocol and the automation hooks for WebDriver.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/webview/assets.h"
#include "platform/webview/bridge.h"
#include "platform/webview/held_answers.h"
#include "platform/platform.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitNetworkSession WebKitNetworkSession;

namespace norvo::platform {

struct WindowSpec {
  std::string label;
  std::string page = "index.html";  // relative to norvo://localhost/
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool visible = true;
};

struct GtkShellOptions {
  std::string app_name;     // shown to automation clients
  std::string version;
  std::string csp;          // Content-Security-Policy of every page
  std::span<const webview::EmbeddedAsset> assets;
  std::string window_icon_png;  // the default icon of every window (PNG bytes)
  std::filesystem::path web_data_dir;  // the web view's storage (local storage, cache)
  bool automation = false;
  // A style sheet every page gets before its own (the installed font stacks).
  std::shared_future<std::string> page_style;
  // Shell operations ("shell:...") the pages may call; others are refused.
  std::vector<std::string> shell_operations;
  webview::CommandSink* commands = nullptr;  // may be set later, before the loop
  // Called when a window is gone (after its destroy).
  std::function<void(const std::string& label)> on_window_destroyed;
};

class GtkWebWindow;

class GtkShell final : public WindowHost {
 public:
  GtkShell(GtkApplication* app, GtkShellOptions options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  void set_commands(webview::CommandSink* commands) { options_.commands = commands; }

  // Creates the window and starts loading its page. An existing window with
  // the same label is returned as it is.
  Window& open_window(const WindowSpec& spec);

  // Destroys every window without asking its page (start-up gave up).
  void close_all();

  Window* find_window(const std::string& label) override;
  Window* create_window(const NewWindow& spec, std::string& error) override;
  std::optional<ScreenRect> pointer_work_area() override;
  void emit_all(const std::string& event, const std::string& payload_json) override;
  void exit(int code) override;

  int exit_code() const { return exit_code_; }
  const std::string& app_name() const { return options_.app_name; }
  // Waits for it the first time (it is worked out while the window is built).
  const std::string& page_style() const;
  // The default window icon and the dark chrome, once, before the first show.
  void dress_windows();
  const std::string& version() const { return options_.version; }

  // Internal: used by the GTK and WebKit callbacks.
  void handle_message(GtkWebWindow& from, void* js_value, void* reply);
  void window_destroyed(const std::string& label);
  void serve(void* scheme_request);
  WebKitWebView* automation_view();
  // The reply the page gets for `reply_text`: the text itself, or for a
  // large one the place to fetch it from.
  std::string reply_for(const std::string& label, std::string reply_text);
  void page_loading(const std::string& label) { held_answers_.drop_window(label); }

 private:
  void serve_held_answer(void* scheme_request, const std::string& path);

  GtkApplication* app_;
  GtkShellOptions options_;
  WebKitWebContext* context_ = nullptr;
  WebKitNetworkSession* session_ = nullptr;
  std::map<std::string, std::unique_ptr<GtkWebWindow>> windows_;
  webview::HeldAnswers held_answers_;
  int exit_code_ = 0;
  std::future<GList*> icons_;  // the window icon's sizes, scaled on a worker
  bool dressed_ = false;
};

}  // namespace norvo::platform
