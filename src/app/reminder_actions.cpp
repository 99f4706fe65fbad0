#include "app/reminder_actions.h"

#include <chrono>
#include <optional>
#include <string>

#include "app/windows.h"
#include "core/json.h"
#include "core/log.h"

namespace norvo {

void handle_reminder_action(const platform::NotificationResponse& response,
                            ReminderScheduler& scheduler, platform::WindowHost* windows,
                            const Clock& clock) {
  try {
    auto it = response.extra.find(std::string(kPayloadKey));
    if (it == response.extra.end()) return;
    const json::Value payload = json::parse(it->second);
    if (!payload.is_object()) return;
    std::optional<OpenTarget> open;
    if (auto o = payload.find("open"); o != payload.end() && o->is_object()) {
      open = check_open_target(optional_text(*o, "workspaceId"), optional_text(*o, "eventId"),
                               optional_text(*o, "date"));
    }
    if (response.action == kSnoozeAction) {
      PlannedReminder r;
      r.key = optional_text(payload, "key");
      r.fire_at = clock.now_utc() + std::chrono::minutes(5);
      r.ends_at = parse_reminder_time(optional_text(payload, "endsAt"));
      r.title = optional_text(payload, "title");
      r.body = optional_text(payload, "body");
      r.open = open;
      r.snoozed = true;
      if (r.key.empty()) return;
      scheduler.add(std::move(r));
      return;
    }
    if (!response.action.empty()) return;
    show_main_window(windows);
    if (!open || windows == nullptr) return;
    if (auto* main = windows->find_window(kMainWindow)) {
      json::Ordered o;
      o["workspaceId"] = open->workspace_id;
      o["eventId"] = open->event_id;
      o["date"] = open->date;
      main->emit("norvo:abrir-aviso", json::write(o));
    }
  } catch (const std::exception& e) {
    write_log(LogLevel::Aviso, std::string("[Norvo Avisos] Resposta do aviso ignorada: ") + e.what());
  }
}

}  // namespace norvo
