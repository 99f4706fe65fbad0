// Desktop notifications through libnotify (org.freedesktop.Notifications
// on the session bus). Bodies are escaped for the markup servers read;
// notifications are shown and answered on the main loop's thread, whichever
// thread asks (the reminder thread waits for the answer).
#pragma once

#include <map>
#include <mutex>

#include "platform/platform.h"

typedef struct _NotifyNotification NotifyNotification;

namespace norvo::platform {

class LibnotifyNotifier final : public Notifier {
 public:
  LibnotifyNotifier(std::string app_name, std::string desktop_entry);
  ~LibnotifyNotifier() override;
  void register_action_type(const std::string& type, std::vector<NotificationAction> actions) override;
  void set_response_handler(std::function<void(const NotificationResponse&)> handler) override;
  bool show(const Notification& notification, std::string& error) override;
  bool show_here(const Notification& notification, std::string& error);

  // Internal: the main loop's side of show() and the libnotify callbacks.
  void respond(NotifyNotification* n, const char* action);
  void forget(NotifyNotification* n);

 private:
  std::string app_name_;
  std::string desktop_entry_;
  std::map<std::string, std::vector<NotificationAction>> types_;
  std::function<void(const NotificationResponse&)> handler_;
  std::map<NotifyNotification*, Notification> live_;  // kept until closed
};

// "&", "<" and ">" as entities.
std::string escape_notification_markup(const std::string& text);

}  // namespace norvo::platform
