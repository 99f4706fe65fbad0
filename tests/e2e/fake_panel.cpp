// A panel that shows tray icons, for the end-to-end tests: it owns the
// StatusNotifierWatcher name on the session bus with a host registered, and
// prints one JSON line for every item that registers, with what a panel
// reads to draw it. It leaves the bus when it is told to end. Asked to click,
// it chooses an item of a registered icon's menu as a panel does when the
// user picks it, and exits.
//   norvo-e2e-panel                         (DBUS_SESSION_BUS_ADDRESS names the bus)
//   norvo-e2e-panel click SERVICE PATH LABEL
#include <glib-unix.h>

#include <cstdio>
#include <string>

#include "../platform/fake_watcher.h"

namespace {

std::string json_string(const std::string& s) {
  // GLib allocates the escaped text, so it is copied into `out` and then released with g_free.
  gchar* escaped = g_strescape(s.c_str(), nullptr);
  std::string out = std::string("\"") + escaped + "\"";
  g_free(escaped);
  return out;
}

// Asks the item for one property and waits up to 5 seconds. A failed call and a value that is not
// a string both give an empty text, so the item's line is still printed.
std::string item_property(GDBusConnection* bus, const norvo::testing::FakeWatcher::Item& item,
                          const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, item.service.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return {};
  GVariant* v = nullptr;
  g_variant_get(reply, "(v)", &v);
  // The text belongs to `v`, so it is copied into `out` before `v` is released.
  std::string out = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "";
  g_variant_unref(v);
  g_variant_unref(reply);
  return out;
}

// Passed as user data to the timer and signal callbacks, so it must outlive the main loop.
struct Panel {
  norvo::testing::FakeWatcher watcher{true};
  GDBusConnection* bus = nullptr;
  // How many items were printed already, which is also the index of the next one.
  std::size_t shown = 0;
  GMainLoop* loop = nullptr;
};

gboolean poll_items(gpointer data) {
  auto* p = static_cast<Panel*>(data);
  const auto items = p->watcher.items();
  // Prints only what is new: with `shown` at 1 and three items, indexes 1 and 2 are printed and
  // `shown` ends at 3.
  for (; p->shown < items.size(); ++p->shown) {
    const auto& item = items[p->shown];
    std::printf("{\"service\":%s,\"path\":%s,\"iconName\":%s,\"iconThemePath\":%s,\"title\":%s}\n",
                json_string(item.service).c_str(), json_string(item.path).c_str(),
                json_string(item_property(p->bus, item, "IconName")).c_str(),
                json_string(item_property(p->bus, item, "IconThemePath")).c_str(),
                json_string(item_property(p->bus, item, "Title")).c_str());
    // Output to a pipe is buffered, so without the flush a reader would not see the line while the
    // panel runs.
    std::fflush(stdout);
  }
  return G_SOURCE_CONTINUE;
}

// Returns a reply the caller must release, or null after writing the error to stderr. A reply of
// another type than `reply_type` counts as a failure.
GVariant* call(GDBusConnection* bus, const std::string& service, const std::string& path,
              const char* iface, const char* method, GVariant* args, const char* reply_type) {
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, service.c_str(), path.c_str(), iface, method, args,
                                                G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 5000,
                                                nullptr, &err);
  if (reply == nullptr) {
    std::fprintf(stderr, "%s.%s: %s\n", iface, method, err != nullptr ? err->message : "?");
    if (err != nullptr) g_error_free(err);
  }
  return reply;
}

// The id of the menu entry (a layout node "(ia{sv}av)") labelled `label`, or -1.
gint32 find_entry(GVariant* node, const std::string& label) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  // The `@` formats hand out new references, which is why both are released at the end.
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  const gchar* text = nullptr;
  gint32 found = -1;
  // `text` points into `props` and is valid only until that is released. The node itself is tried
  // before its children.
  if (g_variant_lookup(props, "label", "&s", &text) && label == text) found = id;
  for (gsize i = 0; found < 0 && i < g_variant_n_children(children); ++i) {
    // Each child sits inside a variant, so there are two references to release, the box and its
    // content.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    found = find_entry(child, label);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return found;
}

// Follows a panel's path: the item's Menu property gives the menu's object path, GetLayout gives
// its entries, and Event reports the click.
int click(const std::string& service, const std::string& path, const std::string& label) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return 1;
  // Becomes 0 only after the click was answered, so every earlier failure leaves 1.
  int rc = 1;
  GVariant* menu_reply = call(bus, service, path, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), "(v)");
  if (menu_reply != nullptr) {
    GVariant* menu = nullptr;
    g_variant_get(menu_reply, "(v)", &menu);
    const std::string menu_path = g_variant_get_string(menu, nullptr);
    const gchar* names[] = {"label", nullptr};
    // Parent 0 is the root and depth -1 asks for the whole tree, so entries in submenus are found
    // too. Only labels are requested.
    GVariant* layout = call(bus, service, menu_path, "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii^as)", 0, -1, names), "(u(ia{sv}av))");
    if (layout != nullptr) {
      guint32 revision = 0;
      GVariant* root = nullptr;
      g_variant_get(layout, "(u@(ia{sv}av))", &revision, &root);
      const gint32 id = find_entry(root, label);
      if (id < 0) {
        std::fprintf(stderr, "no entry labelled %s\n", label.c_str());
      } else if (GVariant* done = call(bus, service, menu_path, "com.canonical.dbusmenu", "Event",
                                       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u),
                                       "()")) {
        g_variant_unref(done);
        std::printf("%d\n", id);
        rc = 0;
      }
      g_variant_unref(root);
      g_variant_unref(layout);
    }
    g_variant_unref(menu);
    g_variant_unref(menu_reply);
  }
  g_object_unref(bus);
  return rc;
}

// GLib runs this from the main loop and not inside the signal handler, so quitting the loop here
// is allowed and main goes on to its cleanup.
gboolean on_term(gpointer data) {
  g_main_loop_quit(static_cast<Panel*>(data)->loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "click") return click(argv[2], argv[3], argv[4]);
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s [click SERVICE PATH LABEL]\n", argv[0]);
    return 2;
  }
  Panel p;
  // Without the name, items would register elsewhere, so the panel stops before it says it is
  // ready.
  if (!p.watcher.owned()) {
    std::fprintf(stderr, "the watcher's name is taken or there is no session bus\n");
    return 1;
  }
  p.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Printed once the name is owned, so a reader can wait for this line before it starts a program
  // with an icon.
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
