// The tray icon as a StatusNotifierItem (libayatana-appindicator3). A panel
// shows such items while the session bus has a StatusNotifierWatcher with a
// host registered; the watcher's name is followed for the whole run, so a
// panel that starts after the program (or restarts) still gets the icon.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "platform/platform.h"

namespace norvo::platform {

class AppIndicatorTrayHost final : public TrayHost {
 public:
  // The panel looks `icon_name` up in `icon_folder` first (a PNG named
  // after it there), then in the icon theme.
  AppIndicatorTrayHost(std::string icon_name, std::string icon_folder);
  ~AppIndicatorTrayHost() override;
  AppIndicatorTrayHost(const AppIndicatorTrayHost&) = delete;
  AppIndicatorTrayHost& operator=(const AppIndicatorTrayHost&) = delete;

  void watch(std::function<void(bool available, const std::string& why)> on_change) override;
  std::unique_ptr<TrayIcon> build(TraySpec spec, std::string& error) override;

 private:
  static void on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant*, gpointer self);
  static void on_answer(GObject* source, GAsyncResult* result, gpointer self);
  // Asks the watcher whether a host is registered; the answer is reported.
  void ask();
  void report(bool available, const std::string& why);

  std::string icon_name_;
  std::string icon_folder_;
  std::function<void(bool, const std::string&)> on_change_;
  GDBusConnection* bus_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  guint name_watch_ = 0;
  guint host_signals_ = 0;
  bool reported_ = false;
  bool available_ = false;
};

}  // namespace norvo::platform
