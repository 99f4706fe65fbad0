/*
 * Shows a tray icon with its menu through libayatana-appindicator and tells a caller whether a
 * panel is there to display it. Availability starts with one blocking D-Bus query in watch() and
 * then follows the watcher's signals and its bus name; a new query goes out through ask() and its
 * reply comes back in on_answer(). Results pass through report(), which forwards only changes.
 * build() does not consult that state. The asynchronous callbacks carry a raw pointer to the host,
 * so the destructor has to detach them.
 */
#include "platform/linux/gtk_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace norvo::platform {

namespace {

// Serves both as bus name and as interface name.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kNoHost = "nenhum programa mostra ícones de bandeja nesta sessão";

// Returns a floating GVariant that the D-Bus call takes over, so callers do not unref it and need
// a new one for each call.
GVariant* host_property_request() {
  return g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered");
}

// The property arrives boxed in a variant, and anything but a boolean inside counts as no host.
// The inner value is a new reference released here; the reply stays the caller's to release.
bool host_registered(GVariant* reply) {
  GVariant* inner = nullptr;
  g_variant_get(reply, "(v)", &inner);
  const bool registered = inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) &&
                          g_variant_get_boolean(inner);
  if (inner != nullptr) g_variant_unref(inner);
  return registered;
}

// Consumes err: it is freed here, so its code must be tested beforehand, as on_answer() does for
// cancellation.
std::string error_text(const char* what, GError* err) {
  std::string out = std::string(what) + (err != nullptr ? err->message : "?");
  if (err != nullptr) g_error_free(err);
  return out;
}

class AppIndicatorTray final : public TrayIcon {
 public:
  AppIndicatorTray(TraySpec spec, const std::string& icon_name, const std::string& icon_folder)
      : spec_(std::move(spec)) {
    // The parameter spec has been moved from by now, so the strings are read from spec_.
    indicator_ = icon_folder.empty()
                     ? app_indicator_new(spec_.id.c_str(), icon_name.c_str(),
                                         APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                     : app_indicator_new_with_path(spec_.id.c_str(), icon_name.c_str(),
                                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                   icon_folder.c_str());
    app_indicator_set_title(indicator_, spec_.tooltip.c_str());
  }
  ~AppIndicatorTray() override {
    if (indicator_ != nullptr) g_object_unref(indicator_);
  }

  const std::string& id() const override { return spec_.id; }

  bool set_menu(const std::vector<TrayMenuItem>& items, std::string& error) override {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : items) {
      GtkWidget* w;
      // An item without an id becomes a separator; its label is ignored and it gets no handler.
      if (item.id.empty()) {
        w = gtk_separator_menu_item_new();
      } else {
        w = gtk_menu_item_new_with_label(item.label.c_str());
        // The widget owns this copy of the id and frees it, so the items vector need not outlive
        // the call.
        g_object_set_data_full(G_OBJECT(w), "norvo-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(w, "activate", G_CALLBACK(on_item), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    // An indicator starts out passive, which means hidden, and is activated only once it has a
    // menu.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return true;
  }

  // Status items do not tell where they are drawn.
  std::optional<ScreenRect> rect() override { return std::nullopt; }

 private:
  static void on_item(GtkMenuItem* item, gpointer self) {
    auto* t = static_cast<AppIndicatorTray*>(self);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "norvo-id"));
    if (id != nullptr && t->spec_.on_menu) t->spec_.on_menu(id);
  }

  TraySpec spec_;
  AppIndicator* indicator_ = nullptr;
};

}  // namespace

AppIndicatorTrayHost::AppIndicatorTrayHost(std::string icon_name, std::string icon_folder)
    : icon_name_(std::move(icon_name)), icon_folder_(std::move(icon_folder)) {}

AppIndicatorTrayHost::~AppIndicatorTrayHost() {
  // An ask() may still be pending. Its callback runs later, and the cancelled error is how it
  // learns that the host is gone.
  if (cancellable_ != nullptr) {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
  }
  if (name_watch_ != 0) g_bus_unwatch_name(name_watch_);
  if (bus_ != nullptr) {
    if (host_signals_ != 0) g_dbus_connection_signal_unsubscribe(bus_, host_signals_);
    g_object_unref(bus_);
  }
}

// on_change can run before this returns, from the first query, and later from the GLib main loop.
// Call it once per host, since the handles are stored without releasing earlier ones.
void AppIndicatorTrayHost::watch(std::function<void(bool, const std::string&)> on_change) {
  on_change_ = std::move(on_change);
  GError* err = nullptr;
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (bus_ == nullptr) {
    // Without a session bus no panel can ever show the icon.
    report(false, error_text("barramento da sessão indisponível: ", err));
    return;
  }
  // The first answer is waited for, so setup knows whether it has a tray.
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
      host_property_request(), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000,
      nullptr, &err);
  if (reply == nullptr) {
    report(false, error_text("nenhum StatusNotifierWatcher na sessão: ", err));
  } else {
    const bool registered = host_registered(reply);
    g_variant_unref(reply);
    report(registered, registered ? std::string() : kNoHost);
  }
  cancellable_ = g_cancellable_new();
  // Subscribing comes before the name watch. With a watcher already running, on_appeared() still
  // fires and asks again, which catches a host that came or went between the blocking query and
  // the subscription.
  host_signals_ = g_dbus_connection_signal_subscribe(
      bus_, kWatcher, kWatcher, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      on_signal, this, nullptr);
  name_watch_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               on_appeared, on_vanished, this, nullptr);
}

void AppIndicatorTrayHost::report(bool available, const std::string& why) {
  // The first report goes through even when it is false like the initial available_. Later only a
  // flip does: if the query finds no watcher and on_vanished() then reports false too, the second
  // is dropped along with its different reason.
  if (reported_ && available == available_) return;
  reported_ = true;
  available_ = available;
  if (on_change_) on_change_(available, why);
}

void AppIndicatorTrayHost::ask() {
  g_dbus_connection_call(bus_, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         host_property_request(), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, cancellable_, on_answer, this);
}

void AppIndicatorTrayHost::on_answer(GObject* source, GAsyncResult* result, gpointer self) {
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
  if (reply == nullptr) {
    // Cancelled: the host is being destroyed and `self` must not be used.
    const bool cancelled = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    std::string why = error_text("nenhum StatusNotifierWatcher na sessão: ", err);
    if (!cancelled) static_cast<AppIndicatorTrayHost*>(self)->report(false, why);
    return;
  }
  const bool registered = host_registered(reply);
  g_variant_unref(reply);
  static_cast<AppIndicatorTrayHost*>(self)->report(registered, registered ? std::string() : kNoHost);
}

void AppIndicatorTrayHost::on_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
  // A watcher on the bus may still have no host registered, so this asks instead of reporting
  // true.
  static_cast<AppIndicatorTrayHost*>(self)->ask();
}

void AppIndicatorTrayHost::on_vanished(GDBusConnection*, const gchar*, gpointer self) {
  static_cast<AppIndicatorTrayHost*>(self)->report(false, "o painel da área de notificação saiu");
}

// A host registered with the watcher or left it.
void AppIndicatorTrayHost::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                     const gchar* member, GVariant*, gpointer self) {
  const std::string m = member != nullptr ? member : "";
  if (m == "StatusNotifierHostRegistered" || m == "StatusNotifierHostUnregistered") {
    static_cast<AppIndicatorTrayHost*>(self)->ask();
  }
}

std::unique_ptr<TrayIcon> AppIndicatorTrayHost::build(TraySpec spec, std::string& error) {
  // Copied first because spec is moved into the tray on the next line.
  auto menu = spec.menu;
  auto tray = std::make_unique<AppIndicatorTray>(std::move(spec), icon_name_, icon_folder_);
  if (!tray->set_menu(menu, error)) return nullptr;
  return tray;
}

}  // namespace norvo::platform
