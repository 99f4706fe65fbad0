// The tray icon against a fake StatusNotifierWatcher on a private session
// bus and display (run under xvfb-run and dbus-run-session): the program
// follows the panel's coming and going for the whole run.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "fake_watcher.h"
#include "platform/linux/gtk_tray.h"

namespace norvo::platform {
namespace {

using testing::FakeWatcher;

TraySpec spec() {
  TraySpec s;
  s.id = "norvo";
  s.tooltip = "Norvo";
  s.menu = {{"abrir", "Abrir o Norvo"}, {"", ""}, {"fechar", "Fechar o Norvo"}};
  return s;
}

// Turns the default main loop in steps that do not block until done() holds or ten seconds pass.
// The condition is asked many times and once more at the end, so it must have no side effects, and
// false means the time ran out.
template <class Done>
bool spin_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  return done();
}

// Runs the loop for the whole time whatever happens, for showing that something does not happen.
void spin_for(std::chrono::milliseconds ms) {
  const auto deadline = std::chrono::steady_clock::now() + ms;
  while (std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
}

// A property of the registered item, read the way a panel reads it.
std::string item_property(const FakeWatcher::Item& item, const char* name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::optional<std::string> out;
  // The callback is a lambda without captures, as a C function pointer requires, so the place for
  // the result travels through its user data.
  struct Ctx {
    std::optional<std::string>* out;
  } ctx{&out};
  // The call is asynchronous because the item lives in this same process and answers from this
  // main loop; a blocking call would wait for itself. Its 5 second limit is shorter than the 10 of
  // spin_until, so the callback runs before out and ctx go away.
  g_dbus_connection_call(
      bus, item.service.c_str(), item.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* c = static_cast<Ctx*>(data);
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
        if (reply == nullptr) {
          *c->out = "";
          return;
        }
        // Get wraps the property in a variant, which is opened here. A value that is not a string
        // reads as empty, the same as a failed call.
        GVariant* v = nullptr;
        g_variant_get(reply, "(v)", &v);
        *c->out = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "";
        g_variant_unref(v);
        g_variant_unref(reply);
      },
      &ctx);
  spin_until([&] { return out.has_value(); });
  g_object_unref(bus);
  return out.value_or("");
}

// Each change of availability adds one entry to seen, so its size tells how far the story has
// come: 1 no watcher, 2 a panel arrives, 3 it leaves, 4 it returns, 5 the watcher ends, 6 a new
// watcher with a panel.
TEST(AppIndicatorTray, FollowsAPanelThatStartsLateAndGoes) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display (run under xvfb-run)";
  // A writable array, because mkdtemp replaces the X characters in place.
  char tmpl[] = "/tmp/norvo-tray-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path folder = tmpl;
  // The file's name without its ending is the icon name given to the host. Its content is no real
  // image, as just the name and the folder are checked.
  std::ofstream(folder / "com.zentharovilmanex.norvo.png") << "png";

  AppIndicatorTrayHost host("com.zentharovilmanex.norvo", folder.string());
  std::vector<std::pair<bool, std::string>> seen;
  host.watch([&](bool available, const std::string& why) { seen.emplace_back(available, why); });
  ASSERT_EQ(seen.size(), 1u) << "the first answer comes before watch returns";
  EXPECT_FALSE(seen[0].first);
  EXPECT_NE(seen[0].second.find("StatusNotifierWatcher"), std::string::npos) << seen[0].second;

  {
    // A watcher without a panel is no tray; the panel registering is.
    FakeWatcher watcher(false);
    ASSERT_TRUE(watcher.owned());
    // A panel wrongly reported would add a second entry during this half second.
    spin_for(std::chrono::milliseconds(500));  // time for a wrong answer to show
    EXPECT_EQ(seen.size(), 1u);
    watcher.set_host(true);
    ASSERT_TRUE(spin_until([&] { return seen.size() == 2; }));
    EXPECT_TRUE(seen[1].first);

    auto icon = host.build(spec(), seen[1].second);
    ASSERT_TRUE(icon) << seen[1].second;
    EXPECT_EQ(icon->id(), "norvo");
    EXPECT_FALSE(icon->rect());
    // Registration goes through the bus, so the item can be read only after the watcher has
    // counted it.
    ASSERT_TRUE(spin_until([&] { return watcher.registered() > 0; })) << "the icon registers itself";
    const auto item = watcher.items().back();
    EXPECT_EQ(item_property(item, "IconName"), "com.zentharovilmanex.norvo");
    EXPECT_EQ(item_property(item, "IconThemePath"), folder.string());

    // The watcher stays while its panel goes, so the reason differs from the first one, which
    // named the missing watcher.
    watcher.set_host(false);
    ASSERT_TRUE(spin_until([&] { return seen.size() == 3; }));
    EXPECT_FALSE(seen[2].first);
    EXPECT_EQ(seen[2].second, "nenhum programa mostra ícones de bandeja nesta sessão");
    watcher.set_host(true);
    ASSERT_TRUE(spin_until([&] { return seen.size() == 4; }));
    EXPECT_TRUE(seen[3].first);
  }
  // The watcher's name is gone with it.
  ASSERT_TRUE(spin_until([&] { return seen.size() == 5; }));
  EXPECT_FALSE(seen[4].first);

  // A fresh watcher on the same bus shows that losing the name did not end the watching.
  FakeWatcher again(true);
  ASSERT_TRUE(spin_until([&] { return seen.size() == 6; }));
  EXPECT_TRUE(seen[5].first);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace norvo::platform
