// The program's windows as the tray and the commands drive them: the main
// window, the small calendar window opened next to the tray icon, and the
// rules that decide whether closing or minimizing the main window hides it
// in the tray or ends the program.
#pragma once

#include <cstdint>

#include "app/managed_states.h"
#include "platform/platform.h"

namespace norvo {

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kCalendarWindow = "calendario";
inline constexpr int kCalendarWidth = 340;
inline constexpr int kCalendarHeight = 460;

struct PopupPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// The small window centred on the icon, above it when there is room, else
// below, 8 pixels away; never left of the screen.
PopupPosition calendar_popup_position(const platform::ScreenRect& icon, double scale);
// Where the small window goes when the tray cannot say where its icon is:
// the top-right corner of the work area, 8 pixels in, wholly inside it
// (panels usually keep the tray along that edge).
PopupPosition calendar_corner_position(const platform::ScreenRect& area, double scale);

// Unminimize, show and focus "main" when it exists.
void show_main_window(platform::WindowHost* windows);
// show_main_window, then "norvo:abrir-calendario" to the pages.
void show_main_and_open_calendar(platform::WindowHost* windows);

// Whether a hidden main window could be brought back now.
bool tray_usable(const CloseState& close);

// The answer of the page's close guard: true (after hiding "main") when the
// close becomes a hide.
bool tray_on_close(platform::WindowHost* windows, const MinimizeToTray& minimize,
                   const CloseState& close);

// Leaving: close requests must now close; the calendar window is hidden and
// the main window asked to close, or the application ends at once.
void quit_app(platform::WindowHost* windows, CloseState& close);

// Attached to "main" only when the tray was built: a minimized main window
// goes to the tray while minimize-to-tray is on.
void handle_main_window_event(platform::Window& main, platform::WindowEvent event,
                              const MinimizeToTray& minimize, const CloseState& close);

// Opens (or shows again) the calendar window next to the tray icon, or in
// the corner of the work area under the pointer when the icon's place is
// unknown; with neither the main window opens its calendar instead.
void open_calendar_window(platform::WindowHost* windows, platform::TrayIcon* tray);

}  // namespace norvo
