// The tray icon "norvo" and its menu. It lives from setup to the end of the
// process in one slot on the interface thread; the update check rebuilds
// its menu with the update entry.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dispatch/dispatcher.h"
#include "platform/platform.h"

namespace norvo {

// "abrir", "calendario", a separator, "atualizar" (only with the update
// flag), "fechar".
std::vector<platform::TrayMenuItem> build_tray_menu(bool with_update);

// The icon built at setup, if any.
platform::TrayIcon* find_main_tray();
// Replaces the slot (setup; tests).
void install_main_tray(std::unique_ptr<platform::TrayIcon> icon);

void handle_tray_menu_event(platform::WindowHost* windows, ManagedStates& states,
                            const std::string& item_id);
void handle_tray_icon_event(platform::WindowHost* windows, const platform::TrayIconEvent& event);

// Setup's tray step, followed for the whole run: while the desktop has a
// panel showing tray icons the icon exists, `tray_ready` is set and the main
// window hides in the tray when minimized; when the panel goes, the icon
// and that handler go with it and a main window hidden in the tray comes
// back. True when the icon was built at once; without one it is logged.
bool start_tray(platform::TrayHost* host, platform::WindowHost* windows, ManagedStates& states);

}  // namespace norvo
