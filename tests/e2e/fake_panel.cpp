// A panel that shows tray icons, for the end-to-end tests: it owns the
// StatusNotifierWatcher name on the session bus with a host registered, and
// prints one JSON line for every item that registers, with what a panel
// reads to draw it. It leaves the bus when it is told to end.
//   norvo-e2e-panel     (DBUS_SESSION_BUS_ADDRESS names the bus)
#include <glib-unix.h>

#include <cstdio>
#include <string>

#include "../platform/fake_watcher.h"

namespace {

std::string json_string(const std::string& s) {
  gchar* escaped = g_strescape(s.c_str(), nullptr);
  std::string out = std::string("\"") + escaped + "\"";
  g_free(escaped);
  return out;
}

std::string item_property(GDBusConnection* bus, const norvo::testing::FakeWatcher::Item& item,
                          const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, item.service.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return {};
  GVariant* v = nullptr;
  g_variant_get(reply, "(v)", &v);
  std::string out = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "";
  g_variant_unref(v);
  g_variant_unref(reply);
  return out;
}

struct Panel {
  norvo::testing::FakeWatcher watcher{true};
  GDBusConnection* bus = nullptr;
  std::size_t shown = 0;
  GMainLoop* loop = nullptr;
};

gboolean poll_items(gpointer data) {
  auto* p = static_cast<Panel*>(data);
  const auto items = p->watcher.items();
  for (; p->shown < items.size(); ++p->shown) {
    const auto& item = items[p->shown];
    std::printf("{\"service\":%s,\"path\":%s,\"iconName\":%s,\"iconThemePath\":%s,\"title\":%s}\n",
                json_string(item.service).c_str(), json_string(item.path).c_str(),
                json_string(item_property(p->bus, item, "IconName")).c_str(),
                json_string(item_property(p->bus, item, "IconThemePath")).c_str(),
                json_string(item_property(p->bus, item, "Title")).c_str());
    std::fflush(stdout);
  }
  return G_SOURCE_CONTINUE;
}

gboolean on_term(gpointer data) {
  g_main_loop_quit(static_cast<Panel*>(data)->loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main() {
  Panel p;
  if (!p.watcher.owned()) {
    std::fprintf(stderr, "the watcher's name is taken or there is no session bus\n");
    return 1;
  }
  p.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::printf("{\"ready\":true}\n");
  std::fflush(stdout);
  p.loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(100, poll_items, &p);
  g_unix_signal_add(SIGTERM, on_term, &p);
  g_unix_signal_add(SIGINT, on_term, &p);
  g_main_loop_run(p.loop);
  g_main_loop_unref(p.loop);
  if (p.bus != nullptr) g_object_unref(p.bus);
  return 0;
}
