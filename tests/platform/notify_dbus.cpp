// Notifications through libnotify against a small notification server of
// our own on a private session bus (run under dbus-run-session).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/managed_states.h"
#include "bus_service.h"
#include "calendar/reminders.h"
#include "dispatch/commands.h"
#include "platform/linux/notify_libnotify.h"
#include "platform/shell_services.h"

namespace norvo {
namespace {

// The eight in-arguments of Notify are the ones on_call unpacks, in the same order, and its one
// out-argument is the u id on_call returns. A change here needs the matching format strings
// changed too.
constexpr const char* kXml = R"(<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="as" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
<arg type="u" direction="out"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
<signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
<signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>)";

// The desktop_entry comes from the hints and stays empty when the caller sent no such hint. The
// actions are kept flat as they arrive, key then label, so one action fills two places.
struct Received {
  std::string app, summary, body, desktop_entry;
  std::vector<std::string> actions;
};

// org.freedesktop.Notifications that records what it was asked to show.
class FakeNotificationServer {
 public:
  // Returns a copy made under the lock, so the caller can go through it while on_call appends
  // more.
  std::vector<Received> received() {
    std::lock_guard lock(mu_);
    return received_;
  }
  bool owned() const { return bus_.owned(); }
  // Plays the user pressing a button: id is the number on_call gave the notification, 1 for the
  // first one received.
  void invoke(guint32 id, const char* action) {
    bus_.emit("org.freedesktop.Notifications", "ActionInvoked", g_variant_new("(us)", id, action));
  }

 private:
  // Each branch answers the invocation exactly once, because g_dbus_method_invocation_return_value
  // takes over inv and the caller waits for that reply.
  void on_call(const std::string& m, GVariant* params, GDBusMethodInvocation* inv) {
    if (m == "Notify") {
      const gchar *app, *icon, *summary, *body;
      guint32 replaces;
      GVariantIter* actions;
      GVariant* hints;
      gint32 timeout;
      // The strings read with &s are borrowed from params and must be copied, while the array
      // iterator and the hints come with ownership, hence the free and the unref further down.
      g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                    &actions, &hints, &timeout);
      Received r{app, summary, body, {}, {}};
      const gchar* a;
      while (g_variant_iter_next(actions, "&s", &a)) r.actions.push_back(a);
      g_variant_iter_free(actions);
      const gchar* entry = nullptr;
      // The entry points into hints, so it is copied into the record before hints is released. A
      // missing hint, or one that is not a string, leaves the field empty.
      if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) r.desktop_entry = entry;
      g_variant_unref(hints);
      guint32 id;
      {
        std::lock_guard lock(mu_);
        received_.push_back(std::move(r));
        // The id is the count after the insertion, so the first notification gets 1 and ids do not
        // repeat. It is taken under the lock, together with the insertion, so that it matches the
        // record's place in the list.
        id = guint32(received_.size());
      }
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", id));
    } else if (m == "GetCapabilities") {
      // The ^as format needs the closing null. With body-markup a server reads the body as markup,
      // so a literal < has to arrive as &lt;.
      const gchar* caps[] = {"actions", "body", "body-markup", nullptr};
      g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "falso", "norvo", "1", "1.2"));
    } else {
      // Reached by CloseNotification, which has no out-arguments, so a null value is a complete,
      // empty reply.
      g_dbus_method_invocation_return_value(inv, nullptr);
    }
  }

  std::mutex mu_;
  std::vector<Received> received_;
  // Declared last so that the mutex and the list exist before the bus can call on_call, and are
  // destroyed after it.
  testing::BusService bus_{"org.freedesktop.Notifications", "/org/freedesktop/Notifications", kXml,
                           [this](const std::string& m, GVariant* p, GDBusMethodInvocation* i) {
                             on_call(m, p, i);
                           }};
};

// Three notifications go out: two by commands on this thread, one straight through the notifier
// from another thread. Then the button of the first is pressed on the server's side and the answer
// has to come back to the response handler.
TEST(Notifications, ReminderTestReachesTheServerAndItsActionComesBack) {
  FakeNotificationServer server;
  ASSERT_TRUE(server.owned()) << "no private session bus (run under dbus-run-session)";

  platform::LibnotifyNotifier notifier("Norvo", "com.zentharovilmanex.norvo");
  notifier.register_action_type("norvo-aviso", {{"adiar", "Adiar 5 minutos"}});
  std::optional<platform::NotificationResponse> response;
  notifier.set_response_handler([&](const platform::NotificationResponse& r) { response = r; });
  // Starts from the services already installed and replaces the notifier alone. The pointer is to
  // a local object, so the commands must run while this test's notifier lives.
  PlatformServices services = platform_services();
  services.notifier = &notifier;
  install_platform_services(services);

  auto states = std::make_shared<ManagedStates>();
  CommandRegistry registry;
  register_all_commands(registry, CommandEnv{});
  WorkerPool pool(1);
  InterfaceQueue queue;
  Dispatcher dispatcher(std::move(registry), states, pool, queue.poster());
  // Works for commands that answer before dispatch returns: out is captured by reference and
  // handed back at once, so a later answer would come too late to be seen.
  auto call = [&](std::string_view name, std::string args) {
    Answer out;
    dispatcher.dispatch(name, std::move(args), [&](Answer a) { out = std::move(a); });
    return out;
  };

  Answer a = call("reminders_test", "{}");
  ASSERT_TRUE(a.ok) << a.json;
  // The body holds both angle brackets and an ampersand, so the expected text below shows that
  // each is escaped once, the ampersand of D&D included.
  a = call("app_notify", R"({"title":"Mesa","body":"<b>D&D</b>"})");
  ASSERT_TRUE(a.ok) << a.json;

  const auto got = server.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].app, "Norvo");
  EXPECT_EQ(got[0].summary, "Aviso do Norvo");
  EXPECT_EQ(got[0].body, "Os avisos dos seus eventos aparecem assim.");
  EXPECT_EQ(got[0].desktop_entry, "com.zentharovilmanex.norvo");
  // Two actions make four strings: the default one, then the id and label registered above. The
  // app_notify record, by contrast, carries none at all, not even the default.
  EXPECT_EQ(got[0].actions, (std::vector<std::string>{"default", "Abrir", "adiar", "Adiar 5 minutos"}));
  EXPECT_EQ(got[1].body, "&lt;b&gt;D&amp;D&lt;/b&gt;");
  EXPECT_TRUE(got[1].actions.empty());

  // From another thread (the reminder thread's way) it is shown by the main
  // loop, which must be running.
  std::atomic<bool> shown{false};
  std::string thread_error;
  GMainContext* main_context = g_main_context_default();
  // Taken before the thread starts, so that this thread is the one that runs the default context.
  // GLib lets a thread that finds the context free take it and run an invoked call on the spot,
  // which would miss the case under test.
  g_main_context_acquire(main_context);
  std::thread other([&] {
    platform::Notification n;
    n.title = "De outra thread";
    shown = notifier.show(n, thread_error);
  });
  while (server.received().size() < 3) g_main_context_iteration(main_context, FALSE);
  g_main_context_release(main_context);
  // The other thread writes shown and thread_error, and the join guarantees both are final before
  // they are read.
  other.join();
  EXPECT_TRUE(shown) << thread_error;
  EXPECT_EQ(server.received()[2].summary, "De outra thread");

  // Id 1 is the reminder's, the first notification recorded, whose action list holds this key.
  server.invoke(1, "adiar");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The signal arrives through the main loop, so the loop is turned without blocking and with
  // short sleeps. After ten seconds it gives up and the assertion below fails instead of the test
  // hanging.
  while (!response && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(response);
  EXPECT_EQ(response->action, "adiar");
  EXPECT_EQ(response->action_type, "norvo-aviso");
  // The extra value is JSON text, so a piece of it is searched for, leaving its other fields open.
  EXPECT_NE(response->extra.at("norvo").find(R"("title":"Aviso do Norvo")"), std::string::npos);
}

}  // namespace
}  // namespace norvo
