// One D-Bus object of a fake desktop service on the session bus, served
// from a thread of its own, with the service's well-known name owned.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace norvo::testing {

// Connects to the session bus on a thread of its own, registers the object there, and hands each
// incoming call to the handler from that thread's main loop. The constructor blocks until setup
// has ended, so owned(), emit() and the destructor can read what the thread stored in owned_,
// conn_ and loop_ without taking the mutex. Setup that fails also ends the wait, and owned() then
// returns false. The handler runs on the service thread while emit() runs on the caller's, so data
// used by both needs its own locking.
class BusService {
 public:
  // Answers one method call; `invocation` must be returned.
  using Handler = std::function<void(const std::string& method, GVariant* params,
                                     GDBusMethodInvocation* invocation)>;

  BusService(std::string name, std::string path, const char* xml, Handler handler)
      : name_(std::move(name)), path_(std::move(path)), xml_(xml), handler_(std::move(handler)) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return ready_; });
  }
  ~BusService() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owned() const { return owned_; }
  // Sent with no destination, so it goes out as a broadcast. A floating args is consumed; null
  // stands for a signal without arguments. The flush blocks until the message has been written
  // out.
  void emit(const char* interface, const char* signal, GVariant* args) {
    g_dbus_connection_emit_signal(conn_, nullptr, path_.c_str(), interface, signal, args, nullptr);
    g_dbus_connection_flush_sync(conn_, nullptr, nullptr);
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                      gpointer self) {
    static_cast<BusService*>(self)->handler_(method, params, inv);
  }

  void run() {
    GMainContext* ctx = g_main_context_new();
    // GDBus delivers an object's calls in the context that is thread-default when the object is
    // registered, so this must come before the registration below.
    g_main_context_push_thread_default(ctx);
    loop_ = g_main_loop_new(ctx, FALSE);
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address != nullptr) {
      conn_ = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      g_free(address);
    }
    if (conn_ != nullptr) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml_, nullptr);
      // With no property getter here, GDBus passes the Get and GetAll calls to on_call as well, so
      // the handler must answer them.
      static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(conn_, path_.c_str(), info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      g_dbus_node_info_unref(info);
      // The name is requested after the object is registered, so a client that sees the name
      // appear finds the object already there.
      GVariant* reply = g_dbus_connection_call_sync(
          conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply != nullptr) {
        guint32 code = 0;
        g_variant_get(reply, "(u)", &code);
        owned_ = code == 1;
        g_variant_unref(reply);
      }
    }
    {
      std::lock_guard lock(mu_);
      ready_ = true;
    }
    cv_.notify_all();
    g_main_loop_run(loop_);
    if (conn_ != nullptr) g_object_unref(conn_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::string name_, path_;
  const char* xml_;
  Handler handler_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool owned_ = false;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
};

}  // namespace norvo::testing
