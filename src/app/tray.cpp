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

void install_main_tray(std::unique_ptr<platform::TrayIcon> icon) { tray_slot() = std::move(icon); }

bool tray_usable(const CloseState& close) {
  const platform::TrayIcon* icon = find_main_tray();
  return close.tray_ready && icon != nullptr && icon->connected();
}

void handle_tray_menu_event(platform::WindowHost* windows, ManagedStates& states,
                            const std::string& item_id) {
  if (item_id == "abrir") {
    show_main_window(windows);
  } else if (item_id == "calendario") {
    open_calendar_window(windows, find_main_tray());
  } else if (item_id == "atualizar") {
    show_main_window(windows);
    if (windows != nullptr && windows->find_window(kMainWindow) != nullptr) {
      windows->emit_all("norvo:baixar-atualizacao", "null");
    }
  } else if (item_id == "fechar") {
    quit_app(windows, *states.require<CloseState>());
  }
}

void handle_tray_icon_event(platform::WindowHost* windows, const platform::TrayIconEvent& event) {
  using E = platform::TrayIconEvent;
  if (event.button != E::Button::Left || event.kind != E::Kind::Release) return;
  if (windows == nullptr) return;
  platform::Window* main = windows->find_window(kMainWindow);
  if (main == nullptr) return;
  if (main->is_visible() && !main->is_minimized()) {
    main->hide();
  } else {
    show_main_window(windows);
  }
}

bool build_tray(platform::TrayHost* host, platform::WindowHost* windows, ManagedStates& states) {
  std::string error = "nenhuma área de notificação nesta área de trabalho";
  std::unique_ptr<platform::TrayIcon> icon;
  if (host != nullptr) {
    error.clear();
    platform::TraySpec spec;
    spec.id = "norvo";
    spec.tooltip = "Norvo";
    spec.menu = build_tray_menu(false);
    // The handlers run on the interface thread for the life of the process.
    ManagedStates* s = &states;
    spec.on_menu = [windows, s](const std::string& id) { handle_tray_menu_event(windows, *s, id); };
    spec.on_icon = [windows](const platform::TrayIconEvent& e) { handle_tray_icon_event(windows, e); };
    // A window hidden in a tray that is gone could not be brought back.
    spec.on_connection = [windows](bool connected) {
      if (connected || windows == nullptr) return;
      if (auto* main = windows->find_window(kMainWindow); main != nullptr && !main->is_visible()) {
        show_main_window(windows);
      }
    };
    icon = host->build(std::move(spec), error);
  }
  if (!icon) {
    write_log(LogLevel::Aviso, "[Norvo Bandeja] Ícone na área de notificação indisponível: " + error);
    return false;
  }
  install_main_tray(std::move(icon));
  auto close = states.require<CloseState>();
  close->tray_ready = true;
  if (windows != nullptr) {
    if (auto* main = windows->find_window(kMainWindow)) {
      auto minimize = states.require<MinimizeToTray>();
      main->set_event_handler([main, minimize, close](platform::WindowEvent e) {
        handle_main_window_event(*main, e, *minimize, *close);
      });
    }
  }
  return true;
}

}  // namespace norvo
