// Start-up, setup and shutdown of the desktop application, independent of
// the toolkit: main.cpp binds it to GTK; tests drive it with the fakes.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_config.h"
#include "platform/webview/bridge.h"
#include "core/db_error.h"
#include "dispatch/dispatcher.h"
#include "platform/shell_services.h"

namespace norvo {

// When an argument is exactly "--agente", the process is the agents' bridge:
// the following argument, if any, is the discovery file's path. Answers the
// exit code in that mode, nothing otherwise.
std::optional<int> run_agent_mode(const std::vector<std::string>& args);

// The bridge itself: carries the agent's lines to the agents' server named by
// the discovery file and its answers back.
int run_agent_bridge(const std::optional<std::string>& discovery_path);

// Builds the configuration on a thread of its own with an 8 MiB stack and
// waits for it; false (with the reason) when that thread cannot start.
bool build_context_on_own_thread(AppConfig& out, std::string& error);

// "Norvo", or "Norvo — versão de teste <version>" for a test version.
std::string main_window_title(const std::string& version);

struct ReminderWorker;
namespace sync {
class SyncThreads;
}

class App {
 public:
  App(AppConfig config, PlatformServices services);
  ~App();

  const AppConfig& config() const { return config_; }
  std::shared_ptr<ManagedStates> states() const { return states_; }

  // The setup hook, once, before the event loop (the windows exist). On
  // failure answers the error's text; the program must then end. A store
  // that cannot be opened or migrated is also told to the user (the main
  // window hidden, a message naming the reason and the backups folder).
  std::optional<std::string> setup();

  // Starts opening and migrating the local store on a thread of its own, so
  // a new folder's migrations run while the window and its web view are
  // made; setup takes the result (and tells a failure as before). Only once
  // this process holds the data folder's lock. Without it setup opens the
  // store itself.
  void open_store_in_background();

  // What start-up does that the first screen does not need: the backups
  // folder cleaned, the trash purged, the error reports', sync and reminder
  // threads, the autostart entry, the agents server and the tray. Runs once,
  // after the page's first answer; nothing after a failed setup or once the
  // exit steps have begun (they then have nothing of it to stop).
  void start_after_first_answer();

  // The exit steps: agents server stopped, database checkpointed and closed.
  void handle_exit();

  // A later start of the program handed its arguments here; they are not
  // used: the main window comes forward.
  void focus_on_second_instance(const std::vector<std::string>& args, const std::string& cwd);
  void show_main_window();

  // Leaving: close requests must now close. The small calendar window is
  // hidden and the main window asked to close through its page, or the
  // application ends at once when there is none.
  void quit_app();

  // The main window is gone: the application ends with code 0.
  void main_window_destroyed();

 private:
  struct StoreOpening;

  void start_log();
  void tell_store_failure(const DbError& error, const std::filesystem::path& data_dir);

  AppConfig config_;
  PlatformServices services_;
  std::shared_ptr<ManagedStates> states_;
  std::shared_ptr<ReminderWorker> reminder_worker_;
  std::shared_ptr<sync::SyncThreads> sync_threads_;
  std::unique_ptr<StoreOpening> store_opening_;
  bool log_opened_ = false;
  std::mutex phase_mu_;
  bool set_up_ = false;
  bool deferred_started_ = false;
  bool exiting_ = false;
};

// Hands every page message to the dispatcher.
class DispatcherSink final : public webview::CommandSink {
 public:
  explicit DispatcherSink(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}
  void dispatch(std::string name, std::string args_json, webview::InvokeReply reply,
                const std::string& window_label) override;

 private:
  Dispatcher& dispatcher_;
};

}  // namespace norvo
