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

// Setup's tray step: builds the icon with its handlers; on success marks
// `tray_ready` and attaches the main window's handler. False (logged) when
// there is no tray.
bool build_tray(platform::TrayHost* host, platform::WindowHost* windows, ManagedStates& states);

}  // namespace norvo
