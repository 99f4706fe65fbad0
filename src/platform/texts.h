// The few texts that describe the operating system itself. Elsewhere the
// program's own wording is used as it stands; these would name the wrong
// system on this one, so each platform gives its own, keeping the meaning.
#pragma once

namespace norvo::platform {

struct PlatformTexts {
  // Written to standard error when --agente has no discovery-file path.
  const char* agent_bridge_usage;
  // Start at sign-in (autostart_get / autostart_set and setup).
  const char* autostart_log_prefix;        // + "ligado" / "desligado"
  const char* autostart_change_failed;     // plain-text rejection
  // Desktop notifications.
  const char* notification_not_shown;      // + the error text
  const char* notifications_blocked;       // reminders_test
  // Title-bar colours refused by the desktop (logged once).
  const char* title_bar_colors_unsupported;
  // The keyring that holds subscribed calendars' links.
  const char* link_vault_unavailable_log;  // + the keyring's error (AVISO)
  const char* link_vault_not_stored;       // STORAGE_ERROR
  // The keyring that holds the account's session.
  const char* session_vault_prefix;        // + the keyring's error (STORAGE_ERROR)
  const char* session_vault_not_stored;    // STORAGE_ERROR
  const char* session_vault_not_removed;   // STORAGE_ERROR of the sign-out
};

const PlatformTexts& texts();

}  // namespace norvo::platform
