/*
 * Sets up a desktop whose side effects stay in one data folder. root_environment rewrites the
 * process's variables, and the constructor then builds the Linux services on top of them, with
 * recorders in place of shell, notifier and dialogs. services() hands these out as plain pointers,
 * and log_requests() later reads what the recorders gathered.
 */
#include "tools/rooted_desktop.h"

#include <stdlib.h>

#include <string>

#include "app/app_config.h"
#include "core/log.h"

namespace norvo::tools {

namespace fs = std::filesystem;

void root_environment(const fs::path& data_dir) {
  const fs::path home = data_dir / "casa";
  // The final 1 makes setenv replace a value inherited from the user. setenv copies the string, so
  // the temporary paths passed below may be destroyed right after each call.
  const auto set = [](const char* name, const fs::path& value) { setenv(name, value.c_str(), 1); };
  set("HOME", home);
  set("XDG_CONFIG_HOME", home / ".config");
  set("XDG_DATA_HOME", home / ".local" / "share");
  set("XDG_CACHE_HOME", home / ".cache");
  set("XDG_STATE_HOME", home / ".local" / "state");
  set("NORVO_DATA_DIR", data_dir);
  // The user's session bus holds their keyring and notification server; a
  // display would let a window open. Neither is this tool's to reach.
  set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (data_dir / "sem-barramento").string());
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
}

// Members are built in declaration order, not in the order of this list: env_ has to precede
// paths_ and autostart_, and keyring_ has to precede secrets_, which keeps a reference to it.
RootedDesktop::RootedDesktop(const fs::path& data_dir)
    : paths_(env_, kAppIdentifier),
      autostart_(env_, kAppIdentifier, kProductName),
      keyring_(std::string(kAppIdentifier)),
      secrets_(data_dir / "sessao-conta.json", keyring_) {
  dialogs_.accept_in = data_dir / "salvos";
}

// The pointers lead to members of this object, so it must outlive whoever uses the result. Windows
// and tray are null.
PlatformServices RootedDesktop::services() {
  return PlatformServices{.env = &env_,
                          .paths = &paths_,
                          .shell = &shell_,
                          .windows = nullptr,
                          .dialogs = &dialogs_,
                          .tray = nullptr,
                          .notifier = &notifier_,
                          .autostart = &autostart_,
                          .secrets = &secrets_};
}

// Each counter is the index of the first entry not yet logged. With three folders recorded and
// folders_seen_ at 1, entries 1 and 2 are written and the counter stops at 3. This relies on the
// lists only growing. Output is grouped by kind, not by time of request.
void RootedDesktop::log_requests() {
  for (; folders_seen_ < shell_.opened_folders.size(); ++folders_seen_)
    write_log(LogLevel::Info, "[norvo-invoke] Abrir pasta: " + shell_.opened_folders[folders_seen_].string());
  for (; addresses_seen_ < shell_.opened_addresses.size(); ++addresses_seen_)
    write_log(LogLevel::Info, "[norvo-invoke] Abrir endereço: " + shell_.opened_addresses[addresses_seen_]);
  for (; notices_seen_ < notifier_.shown.size(); ++notices_seen_) {
    const auto& n = notifier_.shown[notices_seen_];
    write_log(LogLevel::Info, "[norvo-invoke] Notificação: " + n.title + " — " + n.body);
  }
  for (; saves_seen_ < dialogs_.requests.size(); ++saves_seen_)
    write_log(LogLevel::Info, "[norvo-invoke] Salvar como: " + dialogs_.requests[saves_seen_].file_name);
}

}  // namespace norvo::tools
