/*
 * Turns the platform's start-at-sign-in entry into answers for the commands and a refresh for
 * setup. The entry itself is the only state, read again on each call, so nothing here can disagree
 * with it.
 */
#include "app/autostart.h"

#include "core/errors.h"
#include "core/log.h"
#include "dispatch/dispatcher.h"
#include "platform/shell_services.h"
#include "platform/texts.h"

namespace norvo {

bool autostart_enabled(platform::Autostart& entry) {
  const platform::AutostartRead r = entry.read();
  if (!r.ok) {
    write_log(LogLevel::Aviso, "[INICIALIZAÇÃO] Não foi possível ler: " + r.error);
    return false;
  }
  return r.value.has_value();
}

bool set_autostart(platform::Autostart& entry, bool enabled) {
  std::string error;
  bool ok;
  if (enabled) {
    const ExeText exe = current_exe_text();
    ok = exe.ok && entry.write(exe.text, error);
    // When the executable's path cannot be found, exe.text carries the reason instead of a path,
    // and nothing is written.
    if (!exe.ok) error = exe.text;
  } else {
    ok = entry.remove(error);
  }
  if (!ok) throw TextRejection(map_autostart_error(error, platform::texts().autostart_change_failed));
  write_log(LogLevel::Info,
            std::string(platform::texts().autostart_log_prefix) + (enabled ? "ligado" : "desligado"));
  return enabled;
}

void refresh_autostart_path(platform::Autostart& entry) {
  const platform::AutostartRead r = entry.read();
  // An unreadable entry and an absent one both end here, so a user who turned the start off keeps
  // it off.
  if (!r.ok || !r.value) return;
  const ExeText exe = current_exe_text();
  if (!exe.ok || *r.value == exe.text) return;
  std::string error;
  if (!entry.write(exe.text, error)) {
    write_log(LogLevel::Aviso, "[INICIALIZAÇÃO] Não foi possível atualizar o caminho: " + error);
  }
}

}  // namespace norvo
