// The program's entry: the agents' bridge mode, the configuration, then the
// GTK application. One program runs per data folder: a later start on the
// same folder hands its command line to the running one over the D-Bus name
// (which carries a hash of the folder) and exits before any setup; the lock
// file in the folder refuses a start that could not hand over.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/startup_trace.h"
#include "core/files.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/pool.h"
#include "dispatch/commands.h"
#include "platform/linux/gtk_dialogs.h"
#include "platform/linux/gtk_fonts.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/main_loop.h"
#include "app/managed_states.h"
#include "platform/linux/notify_libnotify.h"
#ifdef NORVO_HAS_APPINDICATOR
#include "platform/linux/gtk_tray.h"
#endif
#include "platform/webview/assets.h"

namespace {

// Everything the primary instance builds, in the order it is built.
struct Program {
  norvo::AppConfig config;
  bool automation = false;
  norvo::platform::LinuxEnvironment env;
  std::unique_ptr<norvo::platform::LinuxPaths> paths;
  std::filesystem::path data_dir;  // empty when it cannot be named
  std::unique_ptr<norvo::platform::InstanceLock> lock;
  bool failed = false;  // start-up could not go on: the process ends with 1
  norvo::platform::LinuxShell desktop;
  std::unique_ptr<norvo::platform::LinuxAutostart> autostart;
  std::unique_ptr<norvo::platform::LibnotifyNotifier> notifier;
  std::unique_ptr<norvo::platform::TrayHost> tray;
  std::shared_future<std::string> font_stacks;  // the pages' style sheet
  std::unique_ptr<norvo::platform::GtkShell> shell;
  std::unique_ptr<norvo::platform::GtkFileDialogs> dialogs;
  norvo::platform::GtkAlerts alerts;
  std::unique_ptr<norvo::App> app;
  std::unique_ptr<norvo::WorkerPool> database_pool;
  std::unique_ptr<norvo::WorkerPool> outside_pool;
  std::unique_ptr<norvo::Dispatcher> dispatcher;
  std::unique_ptr<norvo::DispatcherSink> sink;
  std::unique_ptr<norvo::webview::FirstAnswerSink> first_answer;
  std::string tray_icon_png;  // written into the icon folder after the first answer
};

gboolean run_posted(gpointer data) {
  std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
  (*task)();
  return G_SOURCE_REMOVE;
}

void post_to_interface(std::function<void()> task) {
  norvo::platform::post_to_main_loop(run_posted, new std::function<void()>(std::move(task)));
}

// The session ending (or anyone asking politely) closes the main window the
// ordinary way, so the page writes what is pending and the database is
// checkpointed.
gboolean on_terminate(gpointer data) {
  auto& p = *static_cast<Program*>(data);
  if (p.app) p.app->quit_app();
  return G_SOURCE_CONTINUE;
}

// The embedded icon, when the page carries it as a PNG.
std::string window_icon_png(std::span<const norvo::webview::EmbeddedAsset> assets,
                            const std::string& path) {
  auto icon = norvo::webview::serve_asset(assets, path);
  if (!icon || icon->path != path || icon->mime != "image/png") return {};
  return std::move(icon->body);
}

// Panels read the tray icon from a file: the embedded one is written into
// the data folder, so a program that was never installed shows it too.
// The tray comes after the first answer, and so does the file; one that
// cannot be written leaves the panel looking in the theme.
std::string tray_icon_folder(const Program& p, const std::string& png) {
  if (p.data_dir.empty() || png.empty()) return {};
  return (p.data_dir / "icons").string();
}

void write_tray_icon(const Program& p) {
  const std::string folder = tray_icon_folder(p, p.tray_icon_png);
  if (folder.empty()) return;
  const std::filesystem::path file = std::filesystem::path(folder) / (p.config.identifier + ".png");
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  gchar* old = nullptr;
  gsize old_size = 0;
  const bool same = g_file_get_contents(file.c_str(), &old, &old_size, nullptr) &&
                    std::string_view(old, old_size) == p.tray_icon_png;
  g_free(old);
  if (!same) (void)norvo::write_file_atomically(file, p.tray_icon_png, 0644);
}

// The start-up work the first screen does not need, behind the first answer.
void after_first_answer(Program& p) {
  if (!p.app || p.failed) return;
  write_tray_icon(p);
  p.app->start_after_first_answer();
}

// A page that never asks anything (it failed to load, its process died)
// must not keep the reminders and the tray from starting.
constexpr guint kFirstAnswerFallbackSeconds = 20;

gboolean first_answer_fallback(gpointer data) {
  auto& p = *static_cast<Program*>(data);
  if (p.first_answer) p.first_answer->fire();
  return G_SOURCE_REMOVE;
}

void on_startup(GApplication* gapp, gpointer data) {
  auto& p = *static_cast<Program*>(data);
  norvo::startup_trace("startup");
  if (!p.data_dir.empty()) {
    std::string error;
    using Lock = norvo::platform::InstanceLock;
    if (Lock::acquire(p.data_dir, p.lock, error) == Lock::Result::Busy) {
      std::cerr << "O Norvo já está aberto com a pasta de dados " << p.data_dir.string()
                << " e não pôde ser chamado daqui. Use a janela que já está aberta ou feche-a "
                   "antes de abrir o Norvo de novo.\n";
      p.failed = true;
      return;
    }
    // A folder that takes no lock takes no database either: setup says why.
  }
  norvo::startup_trace("lock");
  norvo::platform::GtkShellOptions opts;
  opts.app_name = p.config.product_name;
  opts.version = p.config.version;
  opts.csp = p.config.content_security_policy;
  opts.assets = norvo::webview::embedded_assets();
  opts.window_icon_png = window_icon_png(opts.assets, p.config.window_icon_asset);
  opts.web_data_dir = (p.data_dir.empty() ? std::filesystem::temp_directory_path() : p.data_dir) / "webview";
  opts.automation = p.automation;
  opts.page_style = p.font_stacks;
  opts.shell_operations = p.config.page_shell_operations;
  opts.on_window_destroyed = [&p](const std::string& label) {
    if (label == "main" && p.app && !p.failed) p.app->main_window_destroyed();
  };
  p.tray_icon_png = opts.window_icon_png;
  const std::string icon_folder = tray_icon_folder(p, opts.window_icon_png);
  norvo::startup_trace("options");
  p.shell = std::make_unique<norvo::platform::GtkShell>(GTK_APPLICATION(gapp), std::move(opts));
  norvo::startup_trace("shell");
  p.dialogs = std::make_unique<norvo::platform::GtkFileDialogs>(GTK_APPLICATION(gapp));
  p.autostart = std::make_unique<norvo::platform::LinuxAutostart>(p.env, p.config.identifier,
                                                                 p.config.product_name);
  p.notifier = std::make_unique<norvo::platform::LibnotifyNotifier>(p.config.product_name,
                                                                   p.config.identifier);
  norvo::startup_trace("autostart, notifier");
#ifdef NORVO_HAS_APPINDICATOR
  p.tray = std::make_unique<norvo::platform::AppIndicatorTrayHost>(p.config.identifier, icon_folder);
#endif
  p.app = std::make_unique<norvo::App>(
      p.config, norvo::PlatformServices{.env = &p.env,
                                        .paths = p.paths.get(),
                                        .shell = &p.desktop,
                                        .windows = p.shell.get(),
                                        .dialogs = p.dialogs.get(),
                                        .tray = p.tray.get(),
                                        .notifier = p.notifier.get(),
                                        .autostart = p.autostart.get(),
                                        .alerts = &p.alerts});
  // The lock is this process's: a new folder migrates while the window and
  // its web view are made.
  p.app->open_store_in_background();

  norvo::startup_trace("tray host, app");
  for (const auto& w : p.config.windows) {
    p.shell->open_window({.label = w.label,
                          .page = w.page,
                          .title = w.title,
                          .width = w.width,
                          .height = w.height,
                          .min_width = w.min_width,
                          .min_height = w.min_height});
  }

  norvo::startup_trace("windows opened");
  if (auto error = p.app->setup()) {
    // The user has read why (setup told them); the process ends with 1.
    const std::string line = "Erro ao inicializar o aplicativo Norvo: " + *error;
    norvo::write_log(norvo::LogLevel::Erro, line);
    std::cerr << line << '\n';
    p.failed = true;
    p.shell->close_all();
    return;
  }

  norvo::startup_trace("setup");
  norvo::CommandRegistry registry;
  norvo::register_all_commands(registry, norvo::CommandEnv{});
  p.database_pool = std::make_unique<norvo::WorkerPool>(norvo::WorkerPool::kDatabaseThreads,
                                                        norvo::WorkerPool::kDatabasePrefix);
  p.outside_pool = std::make_unique<norvo::WorkerPool>(norvo::WorkerPool::default_size(),
                                                       norvo::WorkerPool::kOutsidePrefix);
  p.dispatcher = std::make_unique<norvo::Dispatcher>(std::move(registry), p.app->states(),
                                                     *p.database_pool, *p.outside_pool,
                                                     post_to_interface);
  p.sink = std::make_unique<norvo::DispatcherSink>(*p.dispatcher);
  // Below the default priority, so the answer (and what the page asks next)
  // is served before it.
  p.first_answer = std::make_unique<norvo::webview::FirstAnswerSink>(
      *p.sink, [&p] { after_first_answer(p); },
      [](std::function<void()> hook) {
        norvo::platform::post_to_main_loop_idle(run_posted, new std::function<void()>(std::move(hook)));
      });
  p.shell->set_commands(p.first_answer.get());
  g_timeout_add_seconds(kFirstAnswerFallbackSeconds, first_answer_fallback, &p);
  // The update check runs on a worker; the tray belongs to this thread.
  if (auto pending = p.app->states()->find<norvo::PendingUpdate>()) {
    pending->show_download_item = [inner = pending->show_download_item](bool with_download) {
      post_to_interface([inner, with_download] { inner(with_download); });
    };
  }
  g_unix_signal_add(SIGTERM, on_terminate, &p);
  g_unix_signal_add(SIGINT, on_terminate, &p);
  norvo::startup_trace("dispatcher");
}

int on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer data) {
  auto& p = *static_cast<Program*>(data);
  if (!p.app || p.failed) return 1;
  if (g_application_command_line_get_is_remote(cmdline)) {
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(cmdline);
    p.app->focus_on_second_instance(args, cwd != nullptr ? cwd : "");
  } else {
    p.app->show_main_window();
  }
  return 0;
}

void on_shutdown(GApplication*, gpointer data) {
  auto& p = *static_cast<Program*>(data);
  if (p.app) p.app->handle_exit();
}

// A program that has just ended can still be listed as the folder's owner
// while the bus takes in that it is gone: asking it for its actions then ends
// without an answer. Once the bus has let the name go, this start owns it
// (or hands over to a program that really runs), so it asks again for a
// while instead of failing a start the person just asked for.
bool register_application(GApplication* app) {
  constexpr int kTries = 50;
  for (int attempt = 1;; ++attempt) {
    GError* error = nullptr;
    if (g_application_register(app, nullptr, &error)) return true;
    const bool owner_gone = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    if (!owner_gone || attempt == kTries) {
      std::cerr << "Failed to register: " << error->message << '\n';
      g_error_free(error);
      return false;
    }
    g_error_free(error);
    g_usleep(100 * 1000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  norvo::configure_allocator();
  norvo::startup_trace("main");
  std::vector<std::string> args(argv, argv + argc);
  if (auto code = norvo::run_agent_mode(args)) return *code;

  auto* program = new Program();  // lives until _exit below
  Program& p = *program;
  std::string error;
  if (!norvo::build_context_on_own_thread(p.config, error)) {
    std::cerr << "Não foi possível criar a configuração do Norvo: " << error << '\n';
    return 1;
  }
  // The switch WebDriver starts the program with (tests only).
  for (const auto& a : args) p.automation = p.automation || a == "--automation";
  p.paths = std::make_unique<norvo::platform::LinuxPaths>(p.env, p.config.identifier);
  std::string instance = p.config.identifier;
  if (auto dir = p.paths->data_dir(); dir.path) {
    p.data_dir = *dir.path;
    // Before the lock and the web view put files in it.
    norvo::ensure_data_dir(p.data_dir);
    instance = norvo::platform::single_instance_name(p.config.identifier, p.data_dir);
  }

  // Worked out while the application registers and the shell is built.
  p.font_stacks = norvo::platform::installed_font_stacks_css();
  norvo::startup_trace("configuration, paths");
  g_set_prgname(p.config.package_name.c_str());
  g_set_application_name(p.config.product_name.c_str());
  GtkApplication* app = gtk_application_new(instance.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app, "startup", G_CALLBACK(on_startup), &p);
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), &p);
  g_signal_connect(app, "shutdown", G_CALLBACK(on_shutdown), &p);
  if (!register_application(G_APPLICATION(app))) return 1;
  const int status = g_application_run(G_APPLICATION(app), argc, argv);
  const int code = status != 0 ? status : (p.shell ? p.shell->exit_code() : 0);
  // The database is closed by now. Workers and background threads are not
  // joined (a job may wait on the network); the process simply ends.
  std::fflush(nullptr);
  _exit(code);
}
