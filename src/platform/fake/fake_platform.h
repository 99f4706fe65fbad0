// Recording fakes of the platform for tests: they remember what was asked
// and answer what the test set up.
#pragma once

#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace norvo::platform {

class FakeEnvironment final : public Environment {
 public:
  std::map<std::string, std::string> vars;
  std::optional<std::string> get(const std::string& name) const override;
};

class FakePaths final : public Paths {
 public:
  FolderResult app_dir;
  FolderResult data;  // defaults to app_dir when no path is set
  FolderResult exe;
  FolderResult documents;
  FolderResult downloads;
  FolderResult app_data_dir() const override { return app_dir; }
  FolderResult documents_dir() const override { return documents; }
  FolderResult downloads_dir() const override { return downloads; }
  FolderResult data_dir() const override;
  FolderResult current_exe() const override { return exe; }
};

class RecordingShell final : public Shell {
 public:
  std::vector<std::string> opened_addresses;
  std::vector<std::filesystem::path> opened_folders;
  std::string fail_with;  // not empty: every call fails with this text
  bool open_web_address(const std::string& address, std::string& error) override;
  bool open_folder(const std::filesystem::path& folder, std::string& error) override;
};

class FakeWindow final : public Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  std::vector<std::string> calls;  // "show", "hide", "title:Norvo", "emit:name:payload" ...
  bool visible = true;
  bool minimized = false;
  std::string title;
  std::optional<double> scale = 1.0;
  std::optional<std::pair<std::int32_t, std::int32_t>> position;
  std::function<void(WindowEvent)> handler;
  // Title bar: a missing handle fails; refused_from refuses that part and
  // the ones after it.
  bool native_handle = true;
  std::string theme_error;  // not empty: set_theme fails with it
  std::optional<TitleBarPart> refused_from;
  std::optional<bool> light;
  std::map<TitleBarPart, std::uint32_t> colors;
  int color_calls = 0;

  // Delivers an event as the desktop would.
  void fire(WindowEvent e) {
    if (handler) handler(e);
  }

  const std::string& label() const override { return label_; }
  bool is_visible() const override { return visible; }
  bool is_minimized() const override { return minimized; }
  void show() override;
  void hide() override;
  void unminimize() override;
  void focus() override;
  void set_title(const std::string& t) override;
  void request_close() override;
  void emit(const std::string& event, const std::string& payload_json) override;
  std::optional<double> scale_factor() const override { return scale; }
  void move_to(std::int32_t x, std::int32_t y) override;
  void set_event_handler(std::function<void(WindowEvent)> h) override { handler = std::move(h); }
  bool set_theme(bool is_light, std::string& error) override;
  bool has_native_handle(std::string& error) const override;
  bool set_title_bar_color(TitleBarPart part, std::uint32_t bgr) override;

 private:
  std::string label_;
};

class FakeWindowHost final : public WindowHost {
 public:
  std::map<std::string, std::unique_ptr<FakeWindow>> windows;
  std::vector<std::string> broadcasts;  // "name:payload"
  std::optional<int> exit_code;

  std::vector<NewWindow> created;
  std::string create_error;  // not empty: create_window fails with it
  std::optional<ScreenRect> work_area;  // what pointer_work_area answers

  FakeWindow& add(const std::string& label);
  Window* find_window(const std::string& label) override;
  void emit_all(const std::string& event, const std::string& payload_json) override;
  void exit(int code) override { exit_code = code; }
  Window* create_window(const NewWindow& spec, std::string& error) override;
  std::optional<ScreenRect> pointer_work_area() override { return work_area; }
};

class FakeTrayIcon final : public TrayIcon {
 public:
  explicit FakeTrayIcon(TraySpec s) : spec(std::move(s)) {}
  TraySpec spec;
  std::optional<ScreenRect> icon_rect;
  const std::string& id() const override { return spec.id; }
  bool set_menu(const std::vector<TrayMenuItem>& items, std::string&) override {
    spec.menu = items;
    return true;
  }
  std::optional<ScreenRect> rect() override { return icon_rect; }
};

// A panel the test brings and takes away.
class FakeTrayHost final : public TrayHost {
 public:
  bool available = true;
  std::string why = "nenhum painel mostra ícones de bandeja";
  std::string fail_with;   // not empty: build fails with this text
  FakeTrayIcon* last = nullptr;  // the icon built last (owned by the caller)
  int built = 0;

  void watch(std::function<void(bool, const std::string&)> on_change) override;
  std::unique_ptr<TrayIcon> build(TraySpec spec, std::string& error) override;
  // The panel comes or goes, as the desktop would tell it.
  void set_available(bool now);

 private:
  std::function<void(bool, const std::string&)> on_change_;
};

class RecordingNotifier final : public Notifier {
 public:
  std::map<std::string, std::vector<NotificationAction>> action_types;
  std::function<void(const NotificationResponse&)> handler;
  std::vector<Notification> shown;
  std::string fail_with;
  void register_action_type(const std::string& type, std::vector<NotificationAction> actions) override {
    action_types[type] = std::move(actions);
  }
  void set_response_handler(std::function<void(const NotificationResponse&)> h) override {
    handler = std::move(h);
  }
  bool show(const Notification& n, std::string& error) override;
  // For tests that show from another thread.
  std::size_t shown_count() const {
    std::lock_guard lock(mu_);
    return shown.size();
  }

 private:
  mutable std::mutex mu_;
};

class RecordingAlerts final : public Alerts {
 public:
  std::vector<std::pair<std::string, std::string>> shown;  // title, details
  void show_error(const std::string& title, const std::string& details) override {
    shown.emplace_back(title, details);
  }
};

// An entry kept in memory.
class FakeAutostart final : public Autostart {
 public:
  std::optional<std::string> value;
  std::string read_error, write_error, remove_error;
  int writes = 0;
  AutostartRead read() const override;
  bool write(const std::string& executable, std::string& error) override;
  bool remove(std::string& error) override;
};

// A keyring kept in memory. A refusal text makes that operation fail with
// it, as a keyring that is locked or not running would.
class FakeSecretStore final : public SecretStore {
 public:
  std::string refuse_reads, refuse_writes, refuse_removes;
  SecretRead read(const std::string& target) override;
  bool write(const std::string& target, const std::string& secret, std::string& error) override;
  bool remove(const std::string& target, std::string& error) override;
  // What the keyring holds now, target by target.
  std::map<std::string, std::string> entries() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> entries_;
};

}  // namespace norvo::platform
