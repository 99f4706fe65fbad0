// The program's entry: the agents' bridge mode, the configuration, then the
// GTK application whose D-Bus name makes it single-instance.
#include <gtk/gtk.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/linux_platform.h"
#include "webview/assets.h"

namespace {

struct Program {
  norvo::AppConfig config;
  bool automation = false;
  norvo::platform::LinuxEnvironment env;
  std::unique_ptr<norvo::platform::LinuxPaths> paths;
  std::unique_ptr<norvo::platform::GtkShell> shell;
};

void show_main_window(Program& p) {
  if (p.shell == nullptr) return;
  if (auto* w = p.shell->find_window("main")) {
    w->unminimize();
    w->show();
    w->focus();
  }
}

void on_startup(GApplication* app, gpointer data) {
  auto& p = *static_cast<Program*>(data);
  norvo::platform::GtkShellOptions opts;
  opts.app_name = p.config.product_name;
  opts.version = p.config.version;
  opts.csp = p.config.content_security_policy;
  opts.assets = norvo::webview::embedded_assets();
  auto data_dir = p.paths->data_dir();
  opts.web_data_dir = data_dir.path.value_or(std::filesystem::temp_directory_path()) / "webview";
  opts.automation = p.automation;
  opts.shell_operations = p.config.page_shell_operations;
  opts.on_window_destroyed = [&p](const std::string& label) {
    if (label == "main") p.shell->exit(0);
  };
  p.shell = std::make_unique<norvo::platform::GtkShell>(GTK_APPLICATION(app), std::move(opts));
  for (const auto& w : p.config.windows) {
    p.shell->open_window({.label = w.label,
                          .page = w.page,
                          .title = w.title,
                          .width = w.width,
                          .height = w.height,
                          .min_width = w.min_width,
                          .min_height = w.min_height});
  }
}

int on_command_line(GApplication*, GApplicationCommandLine*, gpointer data) {
  // The first start and every later one (forwarded here by D-Bus) bring the
  // main window forward; the arguments are not used.
  show_main_window(*static_cast<Program*>(data));
  return 0;
}

void on_shutdown(GApplication*, gpointer data) {
  auto& p = *static_cast<Program*>(data);
  p.shell.reset();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (auto code = norvo::run_agent_mode(args)) return *code;

  Program p;
  std::string error;
  if (!norvo::build_context_on_own_thread(p.config, error)) {
    std::cerr << "Não foi possível criar a configuração do Norvo: " << error << '\n';
    return 1;
  }
  for (const auto& a : args) p.automation = p.automation || a == "--automation";
  p.paths = std::make_unique<norvo::platform::LinuxPaths>(p.env, p.config.identifier);

  g_set_prgname(p.config.package_name.c_str());
  g_set_application_name(p.config.product_name.c_str());
  GtkApplication* app =
      gtk_application_new(p.config.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app, "startup", G_CALLBACK(on_startup), &p);
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), &p);
  g_signal_connect(app, "shutdown", G_CALLBACK(on_shutdown), &p);
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  int code = p.shell ? p.shell->exit_code() : status;
  g_object_unref(app);
  return status != 0 ? status : code;
}
