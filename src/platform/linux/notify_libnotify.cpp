/*
 * Shows desktop notifications and routes the user's answer back to one handler. show() brings the
 * work to the default main context, show_here() builds and sends the notification, and live_ keeps
 * it with a copy of its request. The libnotify callbacks look that entry up again: an action
 * becomes a NotificationResponse, a close drops the entry. Action types are read while showing, so
 * a type must be registered before a notification that names it.
 */
#include "platform/linux/notify_libnotify.h"

#include <libnotify/notify.h>

#include <future>

namespace norvo::platform {

namespace {

// The notification specification reserves this key for a click on the notification itself.
constexpr const char* kClickAction = "default";

void on_action(NotifyNotification* n, char* action, gpointer self) {
  static_cast<LibnotifyNotifier*>(self)->respond(n, action);
}

void on_closed(NotifyNotification* n, gpointer self) {
  static_cast<LibnotifyNotifier*>(self)->forget(n);
}

struct PendingShow {
  LibnotifyNotifier* notifier;
  const Notification* notification;
  std::string error;
  std::promise<bool> done;
};

gboolean show_on_main_loop(gpointer data) {
  auto* p = static_cast<PendingShow*>(data);
  // show_here() fills p->error before set_value() wakes the waiting thread, so show() can read the
  // text once get() returns.
  p->done.set_value(p->notifier->show_here(*p->notification, p->error));
  return G_SOURCE_REMOVE;
}

}  // namespace

// Each input character is handled once, so entities already in the text are escaped again and
// appear as typed: "a<b" gives "a&lt;b", and "&lt;" gives "&amp;lt;".
std::string escape_notification_markup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

LibnotifyNotifier::LibnotifyNotifier(std::string app_name, std::string desktop_entry)
    : app_name_(std::move(app_name)), desktop_entry_(std::move(desktop_entry)) {}

LibnotifyNotifier::~LibnotifyNotifier() {
  for (auto& [n, _] : live_) g_object_unref(n);
}

void LibnotifyNotifier::register_action_type(const std::string& type,
                                             std::vector<NotificationAction> actions) {
  types_[type] = std::move(actions);
}

void LibnotifyNotifier::set_response_handler(
    std::function<void(const NotificationResponse&)> handler) {
  handler_ = std::move(handler);
}

bool LibnotifyNotifier::show(const Notification& notification, std::string& error) {
  GMainContext* main = g_main_context_default();
  // The main loop's thread (or any thread while no loop runs) shows it at once.
  if (g_main_context_acquire(main)) {
    const bool ok = show_here(notification, error);
    g_main_context_release(main);
    return ok;
  }
  PendingShow pending{this, &notification, {}, {}};
  auto result = pending.done.get_future();
  g_main_context_invoke(main, show_on_main_loop, &pending);
  // Must block here: the callback reaches `pending` and `notification` through pointers that are
  // good only during this call.
  const bool ok = result.get();
  error = pending.error;
  return ok;
}

bool LibnotifyNotifier::show_here(const Notification& notification, std::string& error) {
  if (!notify_is_initted() && !notify_init(app_name_.c_str())) {
    error = "libnotify não iniciou";
    return false;
  }
  const std::string body = escape_notification_markup(notification.body);
  NotifyNotification* n =
      notify_notification_new(notification.title.c_str(), body.c_str(), nullptr);
  notify_notification_set_hint(n, "desktop-entry", g_variant_new_string(desktop_entry_.c_str()));
  // An unregistered type gets no actions, not even the click.
  if (auto it = types_.find(notification.action_type); it != types_.end()) {
    notify_notification_add_action(n, kClickAction, "Abrir", on_action, this, nullptr);
    for (const auto& a : it->second) {
      notify_notification_add_action(n, a.id.c_str(), a.title.c_str(), on_action, this, nullptr);
    }
  }
  g_signal_connect(n, "closed", G_CALLBACK(on_closed), this);
  GError* err = nullptr;
  if (!notify_notification_show(n, &err)) {
    error = err != nullptr ? err->message : "o serviço de notificações não respondeu";
    if (err != nullptr) g_error_free(err);
    g_object_unref(n);
    return false;
  }
  // Only a shown notification is recorded. The map now holds the reference from
  // notify_notification_new, which forget() or the destructor gives back.
  live_[n] = notification;
  return true;
}

void LibnotifyNotifier::respond(NotifyNotification* n, const char* action) {
  auto it = live_.find(n);
  if (it == live_.end() || !handler_) return;
  NotificationResponse r;
  r.id = it->second.id;
  // A null action or "default" becomes empty; any other id passes through unchanged.
  r.action = action != nullptr && std::string_view(action) != kClickAction ? action : "";
  r.action_type = it->second.action_type;
  r.extra = it->second.extra;
  handler_(r);
}

void LibnotifyNotifier::forget(NotifyNotification* n) {
  auto it = live_.find(n);
  if (it == live_.end()) return;
  live_.erase(it);
  g_object_unref(n);
}

}  // namespace norvo::platform
