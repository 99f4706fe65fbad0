// The tray icon as a StatusNotifierItem (libayatana-appindicator3). There is
// a tray only while a host shows such items: the session bus must have a
// StatusNotifierWatcher with a host registered.
#pragma once

#include "platform/platform.h"

namespace norvo::platform {

class AppIndicatorTrayHost final : public TrayHost {
 public:
  explicit AppIndicatorTrayHost(std::string icon_name) : icon_name_(std::move(icon_name)) {}
  std::unique_ptr<TrayIcon> build(TraySpec spec, std::string& error) override;

 private:
  std::string icon_name_;
};

}  // namespace norvo::platform
