// A fake StatusNotifierWatcher: the service through which a panel shows
// tray icons. It owns the watcher's name on the session bus while it lives,
// says whether a host (a panel) is registered, and remembers the items that
// registered with it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "bus_service.h"

namespace norvo::testing {

inline constexpr const char* kWatcherXml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
<signal name="StatusNotifierHostRegistered"/>
<signal name="StatusNotifierHostUnregistered"/>
</interface></node>)";

class FakeWatcher {
 public:
  struct Item {
    std::string service;  // the bus name that serves it
    std::string path;     // its object path
  };

  explicit FakeWatcher(bool host) : host_(host) {}
  bool owned() const { return bus_.owned(); }
  int registered() const { return registered_; }
  std::vector<Item> items() const {
    std::lock_guard lock(mu_);
    return items_;
  }
  // A panel starts or stops showing items.
  void set_host(bool host) {
    host_ = host;
    bus_.emit("org.kde.StatusNotifierWatcher",
              host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr);
  }

 private:
  void on_call(const std::string& m, GVariant* params, GDBusMethodInvocation* inv) {
    if (m == "RegisterStatusNotifierItem") {
      const gchar* arg = nullptr;
      g_variant_get(params, "(&s)", &arg);
      // Items name either their object path (served by the caller) or a bus name.
      Item item;
      const std::string a = arg != nullptr ? arg : "";
      if (a.starts_with("/")) {
        item = {g_dbus_method_invocation_get_sender(inv), a};
      } else {
        item = {a, "/StatusNotifierItem"};
      }
      {
        std::lock_guard lock(mu_);
        items_.push_back(item);
      }
      ++registered_;
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else if (m == "Get") {
      const gchar *iface, *prop;
      g_variant_get(params, "(&s&s)", &iface, &prop);
      const std::string p = prop;
      GVariant* v = p == "IsStatusNotifierHostRegistered" ? g_variant_new_boolean(host_.load())
                    : p == "ProtocolVersion"              ? g_variant_new_int32(0)
                                                          : g_variant_new_strv(nullptr, 0);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", v));
    } else if (m == "GetAll") {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&b, "{sv}", "IsStatusNotifierHostRegistered",
                            g_variant_new_boolean(host_.load()));
      g_variant_builder_add(&b, "{sv}", "ProtocolVersion", g_variant_new_int32(0));
      g_dbus_method_invocation_return_value(inv, g_variant_new("(a{sv})", &b));
    } else {
      g_dbus_method_invocation_return_value(inv, nullptr);
    }
  }

  std::atomic<bool> host_;
  std::atomic<int> registered_{0};
  mutable std::mutex mu_;
  std::vector<Item> items_;
  BusService bus_{"org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kWatcherXml,
                  [this](const std::string& m, GVariant* p, GDBusMethodInvocation* i) {
                    on_call(m, p, i);
                  }};
};

}  // namespace norvo::testing
