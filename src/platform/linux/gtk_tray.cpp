#include "platform/linux/gtk_tray.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace norvo::platform {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// Whether a host shows status items on this session now.
bool host_present(std::string& error) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (bus == nullptr) {
    error = std::string("barramento da sessão indisponível: ") + (err ? err->message : "?");
    if (err) g_error_free(err);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &err);
  g_object_unref(bus);
  if (reply == nullptr) {
    error = std::string("nenhum StatusNotifierWatcher na sessão: ") + (err ? err->message : "?");
    if (err) g_error_free(err);
    return false;
  }
  GVariant* inner = nullptr;
  g_variant_get(reply, "(v)", &inner);
  const bool registered = inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) &&
                          g_variant_get_boolean(inner);
  if (inner != nullptr) g_variant_unref(inner);
  g_variant_unref(reply);
  if (!registered) error = "nenhum programa mostra ícones de bandeja nesta sessão";
  return registered;
}

class AppIndicatorTray final : public TrayIcon {
 public:
  AppIndicatorTray(TraySpec spec, const std::string& icon_name) : spec_(std::move(spec)) {
    indicator_ = app_indicator_new(spec_.id.c_str(), icon_name.c_str(),
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(indicator_, spec_.tooltip.c_str());
    g_signal_connect(indicator_, "connection-changed", G_CALLBACK(on_connection), this);
  }
  ~AppIndicatorTray() override {
    if (indicator_ != nullptr) g_object_unref(indicator_);
  }

  const std::string& id() const override { return spec_.id; }

  bool set_menu(const std::vector<TrayMenuItem>& items, std::string& error) override {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : items) {
      GtkWidget* w;
      if (item.id.empty()) {
        w = gtk_separator_menu_item_new();
      } else {
        w = gtk_menu_item_new_with_label(item.label.c_str());
        g_object_set_data_full(G_OBJECT(w), "norvo-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(w, "activate", G_CALLBACK(on_item), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return true;
  }

  // Status items do not tell where they are drawn.
  std::optional<ScreenRect> rect() override { return std::nullopt; }
  bool connected() const override { return connected_; }

 private:
  static void on_item(GtkMenuItem* item, gpointer self) {
    auto* t = static_cast<AppIndicatorTray*>(self);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "norvo-id"));
    if (id != nullptr && t->spec_.on_menu) t->spec_.on_menu(id);
  }
  static void on_connection(AppIndicator*, gboolean connected, gpointer self) {
    auto* t = static_cast<AppIndicatorTray*>(self);
    t->connected_ = connected != FALSE;
    if (t->spec_.on_connection) t->spec_.on_connection(t->connected_);
  }

  TraySpec spec_;
  AppIndicator* indicator_ = nullptr;
  bool connected_ = true;
};

}  // namespace

std::unique_ptr<TrayIcon> AppIndicatorTrayHost::build(TraySpec spec, std::string& error) {
  if (!host_present(error)) return nullptr;
  auto menu = spec.menu;
  auto tray = std::make_unique<AppIndicatorTray>(std::move(spec), icon_name_);
  if (!tray->set_menu(menu, error)) return nullptr;
  return tray;
}

}  // namespace norvo::platform
