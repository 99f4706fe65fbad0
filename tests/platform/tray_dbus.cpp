// The tray icon against a fake StatusNotifierWatcher on a private session
// bus and display (run under xvfb-run and dbus-run-session).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>

#include "bus_service.h"
#include "platform/linux/gtk_tray.h"

namespace norvo::platform {
namespace {

constexpr const char* kXml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
</interface></node>)";

class FakeWatcher {
 public:
  explicit FakeWatcher(bool host) : host_(host) {}
  bool owned() const { return bus_.owned(); }
  std::atomic<int> registered{0};

 private:
  void on_call(const std::string& m, GVariant* params, GDBusMethodInvocation* inv) {
    if (m == "RegisterStatusNotifierItem") {
      ++registered;
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else if (m == "Get") {
      const gchar *iface, *prop;
      g_variant_get(params, "(&s&s)", &iface, &prop);
      GVariant* v = std::string(prop) == "IsStatusNotifierHostRegistered" ? g_variant_new_boolean(host_)
                    : std::string(prop) == "ProtocolVersion"              ? g_variant_new_int32(0)
                                                                          : g_variant_new_strv(nullptr, 0);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", v));
    } else if (m == "GetAll") {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&b, "{sv}", "IsStatusNotifierHostRegistered", g_variant_new_boolean(host_));
      g_variant_builder_add(&b, "{sv}", "ProtocolVersion", g_variant_new_int32(0));
      g_dbus_method_invocation_return_value(inv, g_variant_new("(a{sv})", &b));
    } else {
      g_dbus_method_invocation_return_value(inv, nullptr);
    }
  }

  bool host_;
  testing::BusService bus_{"org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kXml,
                           [this](const std::string& m, GVariant* p, GDBusMethodInvocation* i) {
                             on_call(m, p, i);
                           }};
};

TraySpec spec() {
  TraySpec s;
  s.id = "norvo";
  s.tooltip = "Norvo";
  s.menu = {{"abrir", "Abrir o Norvo"}, {"", ""}, {"fechar", "Fechar o Norvo"}};
  return s;
}

TEST(AppIndicatorTray, BuiltOnlyWhenAHostShowsStatusItems) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display (run under xvfb-run)";
  AppIndicatorTrayHost host("x-office-calendar");
  std::string error;
  EXPECT_FALSE(host.build(spec(), error));
  EXPECT_NE(error.find("StatusNotifierWatcher"), std::string::npos) << error;

  {
    FakeWatcher watcher(false);
    ASSERT_TRUE(watcher.owned());
    error.clear();
    EXPECT_FALSE(host.build(spec(), error));
    EXPECT_EQ(error, "nenhum programa mostra ícones de bandeja nesta sessão");
  }

  FakeWatcher watcher(true);
  ASSERT_TRUE(watcher.owned());
  error.clear();
  auto icon = host.build(spec(), error);
  ASSERT_TRUE(icon) << error;
  EXPECT_EQ(icon->id(), "norvo");
  EXPECT_TRUE(icon->connected());
  EXPECT_FALSE(icon->rect());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (watcher.registered == 0 && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
  }
  EXPECT_GT(watcher.registered, 0) << "the icon registers itself with the watcher";
}

}  // namespace
}  // namespace norvo::platform
