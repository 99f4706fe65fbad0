#include "app/windows.h"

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
  if (r >= double(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (r <= double(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return std::int32_t(r);
}

void place_and_show(platform::Window& calendar, const platform::ScreenRect& icon) {
  const double scale = calendar.scale_factor().value_or(1.0);
  const PopupPosition p = calendar_popup_position(icon, scale);
  calendar.move_to(p.x, p.y);
  calendar.show();
  calendar.focus();
}

}  // namespace

PopupPosition calendar_popup_position(const platform::ScreenRect& icon, double scale) {
  const double k = icon.physical ? 1.0 : scale;
  const double x = icon.x * k, y = icon.y * k, w = icon.width * k, h = icon.height * k;
  double px = x + w / 2 - 170 * scale;
  if (px < 0) px = 0;
  double py;
  if (kCalendarHeight * scale < y) {
    py = y - kCalendarHeight * scale - 8 * scale;
  } else {
    py = y + h + 8 * scale;
  }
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

bool tray_on_close(platform::WindowHost* windows, const MinimizeToTray& minimize,
                   const CloseState& close) {
  if (!minimize.on || close.quitting || !tray_usable(close)) return false;
  if (windows != nullptr) {
    if (auto* main = windows->find_window(kMainWindow)) main->hide();
  }
  return true;
}

void quit_app(platform::WindowHost* windows, CloseState& close) {
  close.quitting = true;
  if (windows == nullptr) return;
  if (auto* calendar = windows->find_window(kCalendarWindow)) calendar->hide();
  if (auto* main = windows->find_window(kMainWindow)) {
    main->request_close();
  } else {
    windows->exit(0);
  }
}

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
  std::optional<platform::ScreenRect> icon;
  if (tray != nullptr) icon = tray->rect();
  if (!icon) {
    show_main_and_open_calendar(windows);
    return;
  }
  if (auto* calendar = windows->find_window(kCalendarWindow)) {
    place_and_show(*calendar, *icon);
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
  place_and_show(*calendar, *icon);
  calendar->set_event_handler([calendar](platform::WindowEvent e) {
    if (e == platform::WindowEvent::FocusLost) calendar->hide();
  });
}

}  // namespace norvo
