/*
 * Shows, hides, closes and places the main window and the small calendar. The calendar's position
 * is worked out in physical pixels from an anchor, either the tray icon or the work area under the
 * pointer, and without an anchor the main window shows the calendar instead. Hiding in the tray
 * depends on the minimize setting, the quitting flag and a usable icon, so that a window is not
 * hidden with no way back.
 */
#include "app/windows.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "core/log.h"

namespace norvo {

namespace {

// Halves away from zero; saturating at the bounds of the type; NaN is 0.
std::int32_t to_pixel(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  // Clamped before the cast, since converting an out-of-range double to an integer is undefined
  // behaviour.
  if (r >= double(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (r <= double(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return std::int32_t(r);
}

// Where the small window goes: beside the tray icon when the desktop says
// where it is, else in the corner of the work area under the pointer.
struct Anchor {
  platform::ScreenRect rect;
  bool icon = true;
};

void place_and_show(platform::Window& calendar, const Anchor& anchor) {
  const double scale = calendar.scale_factor().value_or(1.0);
  const PopupPosition p = anchor.icon ? calendar_popup_position(anchor.rect, scale)
                                      : calendar_corner_position(anchor.rect, scale);
  // Moved before it is shown, so it does not first appear somewhere else.
  calendar.move_to(p.x, p.y);
  calendar.show();
  calendar.focus();
}

}  // namespace

PopupPosition calendar_popup_position(const platform::ScreenRect& icon, double scale) {
  // A rectangle already in physical pixels is taken as it is; a logical one is scaled. The
  // window's own measures are logical and are multiplied by `scale` in either case.
  const double k = icon.physical ? 1.0 : scale;
  const double x = icon.x * k, y = icon.y * k, w = icon.width * k, h = icon.height * k;
  // Starts 170 logical pixels left of the icon's middle: an icon at x 1000, 24 wide, gives 842 at
  // scale 1, and 672 at scale 2 if its rectangle is physical. Only the left edge of the screen is
  // guarded.
  double px = x + w / 2 - 170 * scale;
  if (px < 0) px = 0;
  double py;
  // Goes above the icon when the window's height fits there, as with a bottom panel, and otherwise
  // below it, as with a top one.
  if (kCalendarHeight * scale < y) {
    py = y - kCalendarHeight * scale - 8 * scale;
  } else {
    py = y + h + 8 * scale;
  }
  return {to_pixel(px), to_pixel(py)};
}

PopupPosition calendar_corner_position(const platform::ScreenRect& area, double scale) {
  const double k = area.physical ? 1.0 : scale;
  const double x = area.x * k, y = area.y * k, w = area.width * k, h = area.height * k;
  const double gap = 8 * scale;
  const double width = kCalendarWidth * scale, height = kCalendarHeight * scale;
  // Inside the area on every side; an area smaller than the window keeps
  // its left and top edges.
  const double px = std::max(x, x + w - width - gap);
  // Normally 8 logical pixels below the top, less when the window would pass the bottom: in an
  // area of height 1040 at y 0 and scale 1, a height of 1036 gives 4. The outer max keeps the top
  // edge in view.
  const double py = std::max(y, std::min(y + gap, y + h - height));
  return {to_pixel(px), to_pixel(py)};
}

void show_main_window(platform::WindowHost* windows) {
  if (windows == nullptr) return;
  if (auto* main = windows->find_window(kMainWindow)) {
    main->unminimize();
    main->show();
    main->focus();
  }
}

void show_main_and_open_calendar(platform::WindowHost* windows) {
  show_main_window(windows);
  if (windows != nullptr && windows->find_window(kMainWindow) != nullptr) {
    windows->emit_all("norvo:abrir-calendario", "null");
  }
}

// True means the close was turned into hiding the window; false leaves the close to go ahead.
bool tray_on_close(platform::WindowHost* windows, const MinimizeToTray& minimize,
                   const CloseState& close) {
  if (!minimize.on || close.quitting || !tray_usable(close)) return false;
  if (windows != nullptr) {
    if (auto* main = windows->find_window(kMainWindow)) main->hide();
  }
  return true;
}

void quit_app(platform::WindowHost* windows, CloseState& close) {
  // Set before request_close so that tray_on_close, if asked about this close, answers false
  // instead of hiding the window again.
  close.quitting = true;
  if (windows == nullptr) return;
  if (auto* calendar = windows->find_window(kCalendarWindow)) calendar->hide();
  if (auto* main = windows->find_window(kMainWindow)) {
    main->request_close();
  } else {
    // With no main window to close, the host is told to exit directly.
    windows->exit(0);
  }
}

// Minimizing is recognised as a Resized event on a window that reports itself minimized; an
// ordinary resize does nothing.
void handle_main_window_event(platform::Window& main, platform::WindowEvent event,
                              const MinimizeToTray& minimize, const CloseState& close) {
  // Without a host showing the icon a hidden window could not come back.
  if (event == platform::WindowEvent::Resized && minimize.on && tray_usable(close) &&
      main.is_minimized()) {
    main.hide();
  }
}

void open_calendar_window(platform::WindowHost* windows, platform::TrayIcon* tray) {
  if (windows == nullptr) return;
  Anchor anchor;
  std::optional<platform::ScreenRect> rect;
  if (tray != nullptr) {
    rect = tray->rect();
    // An icon that cannot say where it is falls back to the pointer's work area. With no icon, or
    // no work area either, `rect` stays empty and the main window takes over.
    if (!rect) {
      rect = windows->pointer_work_area();
      anchor.icon = false;
    }
  }
  if (!rect) {
    show_main_and_open_calendar(windows);
    return;
  }
  anchor.rect = *rect;
  // An existing calendar is reused, and its page is told it has been reopened because it is not
  // loaded afresh.
  if (auto* calendar = windows->find_window(kCalendarWindow)) {
    place_and_show(*calendar, anchor);
    windows->emit_all("calendario:reabrir", "null");
    return;
  }
  std::string error;
  platform::Window* calendar =
      windows->create_window({.label = kCalendarWindow,
                              .page = "index.html?janela=calendario",
                              .title = "Calendário do Norvo",
                              .width = kCalendarWidth,
                              .height = kCalendarHeight,
                              .popup = true},
                             error);
  if (calendar == nullptr) {
    write_log(LogLevel::Erro, "[Norvo Bandeja] Não foi possível abrir o calendário pequeno: " + error);
    return;
  }
  place_and_show(*calendar, anchor);
  // Losing focus hides the window rather than destroying it, so the next call finds it by label
  // and takes the reuse path above.
  calendar->set_event_handler([calendar](platform::WindowEvent e) {
    if (e == platform::WindowEvent::FocusLost) calendar->hide();
  });
}

}  // namespace norvo
