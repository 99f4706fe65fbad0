/*
 * Keeps the tray icon in step with the desktop's panel and carries out what the user asks through
 * it. The host's watch drives everything: an arriving panel builds the icon, fills the slot, sets
 * `tray_ready` and hooks the main window, and a departing one undoes this. Menu and icon events
 * then act on the windows through the functions of app/windows.h. The slot and CloseState together
 * decide whether a window may be hidden there.
 */
#include "app/tray.h"

#include "app/managed_states.h"
#include "app/windows.h"
#include "core/log.h"

namespace norvo {

namespace {

std::unique_ptr<platform::TrayIcon>& tray_slot() {
  static std::unique_ptr<platform::TrayIcon> slot;
  return slot;
}

}  // namespace

std::vector<platform::TrayMenuItem> build_tray_menu(bool with_update) {
  std::vector<platform::TrayMenuItem> items{
      {"abrir", "Abrir o Norvo"}, {"calendario", "Calendário"}, {"", ""}};
  if (with_update) items.push_back({"atualizar", "Baixar atualização"});
  items.push_back({"fechar", "Fechar o Norvo"});
  return items;
}

platform::TrayIcon* find_main_tray() { return tray_slot().get(); }

// Replacing the slot destroys the previous icon, so a pointer taken earlier from find_main_tray
// must not be used after this call.
void install_main_tray(std::unique_ptr<platform::TrayIcon> icon) { tray_slot() = std::move(icon); }

bool tray_usable(const CloseState& close) { return close.tray_ready && find_main_tray() != nullptr; }

void handle_tray_menu_event(platform::WindowHost* windows, ManagedStates& states,
                            const std::string& item_id) {
  if (item_id == "abrir") {
    show_main_window(windows);
  } else if (item_id == "calendario") {
    open_calendar_window(windows, find_main_tray());
  } else if (item_id == "atualizar") {
    show_main_window(windows);
    // show_main_window does not say whether it found a window, so the lookup is repeated; without
    // a main window the update request is not sent.
    if (windows != nullptr && windows->find_window(kMainWindow) != nullptr) {
      windows->emit_all("norvo:baixar-atualizacao", "null");
    }
  } else if (item_id == "fechar") {
    quit_app(windows, *states.require<CloseState>());
  }
}

void handle_tray_icon_event(platform::WindowHost* windows, const platform::TrayIconEvent& event) {
  using E = platform::TrayIconEvent;
  // Acting on the release alone makes one click toggle the window once; a press and a release
  // would otherwise cancel each other.
  if (event.button != E::Button::Left || event.kind != E::Kind::Release) return;
  if (windows == nullptr) return;
  platform::Window* main = windows->find_window(kMainWindow);
  if (main == nullptr) return;
  // A minimized window may still count as visible, so it is treated as out of sight and restored
  // instead of hidden.
  if (main->is_visible() && !main->is_minimized()) {
    main->hide();
  } else {
    show_main_window(windows);
  }
}

namespace {

constexpr const char* kUnavailable = "[Norvo Bandeja] Ícone na área de notificação indisponível: ";

platform::TraySpec tray_spec(platform::WindowHost* windows, ManagedStates& states) {
  platform::TraySpec spec;
  spec.id = "norvo";
  spec.tooltip = "Norvo";
  spec.menu = build_tray_menu(false);
  // The handlers run on the interface thread for the life of the process.
  ManagedStates* s = &states;
  // Both handlers hold plain pointers, so the window host and the states must outlive the icon.
  spec.on_menu = [windows, s](const std::string& id) { handle_tray_menu_event(windows, *s, id); };
  spec.on_icon = [windows](const platform::TrayIconEvent& e) { handle_tray_icon_event(windows, e); };
  return spec;
}

platform::Window* main_window(platform::WindowHost* windows) {
  return windows != nullptr ? windows->find_window(kMainWindow) : nullptr;
}

// A panel appeared: the icon, `tray_ready` and the minimize handler.
void tray_arrived(platform::TrayHost& host, platform::WindowHost* windows, ManagedStates& states,
                  bool at_start) {
  // A repeated "available" answer keeps the icon and handler already in place.
  if (find_main_tray() != nullptr) return;
  std::string error;
  std::unique_ptr<platform::TrayIcon> icon = host.build(tray_spec(windows, states), error);
  if (!icon) {
    write_log(LogLevel::Aviso, kUnavailable + error);
    return;
  }
  // The icon goes into the slot before the flag is raised, because tray_usable needs both. If the
  // build failed, neither changes and windows keep minimizing normally.
  install_main_tray(std::move(icon));
  auto close = states.require<CloseState>();
  close->tray_ready = true;
  if (auto* main = main_window(windows)) {
    auto minimize = states.require<MinimizeToTray>();
    main->set_event_handler([main, minimize, close](platform::WindowEvent e) {
      handle_main_window_event(*main, e, *minimize, *close);
    });
  }
  if (!at_start) write_log(LogLevel::Info, "[Norvo Bandeja] Ícone na área de notificação pronto.");
}

// The panel went away: a window hidden in it could not be brought back.
void tray_left(platform::WindowHost* windows, ManagedStates& states, const std::string& why,
               bool at_start) {
  // Read before the slot is emptied; afterwards it could no longer tell a lost icon from one that
  // never existed.
  const bool had_icon = find_main_tray() != nullptr;
  install_main_tray(nullptr);
  states.require<CloseState>()->tray_ready = false;
  if (auto* main = main_window(windows)) {
    main->set_event_handler({});
    // Only a window that could have been hidden in the tray is brought back. With no icon before,
    // a hidden window, for example during start, is left as it is.
    if (had_icon && !main->is_visible()) show_main_window(windows);
  }
  // Later "unavailable" answers with no icon to lose are not logged again.
  if (had_icon || at_start) write_log(LogLevel::Aviso, kUnavailable + why);
}

}  // namespace

bool start_tray(platform::TrayHost* host, platform::WindowHost* windows, ManagedStates& states) {
  if (host == nullptr) {
    write_log(LogLevel::Aviso, std::string(kUnavailable) + "nenhuma área de notificação nesta área de trabalho");
    return false;
  }
  // The watch answers once before it returns, then on every change.
  auto at_start = std::make_shared<bool>(true);
  ManagedStates* s = &states;
  // The callback outlives this function, so `at_start` is shared rather than captured by
  // reference. It is cleared once watch returns, which makes later arrivals log that the icon is
  // ready.
  host->watch([host, windows, s, at_start](bool available, const std::string& why) {
    if (available) {
      tray_arrived(*host, windows, *s, *at_start);
    } else {
      tray_left(windows, *s, why, *at_start);
    }
  });
  *at_start = false;
  return find_main_tray() != nullptr;
}

}  // namespace norvo
