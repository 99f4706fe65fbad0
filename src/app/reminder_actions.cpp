/*
 * Turns the answer to a reminder notification into one of two results: a later copy of the
 * reminder handed to the scheduler, or the main window brought forward and told which event to
 * open. The payload is decoded and checked before the action is looked at, but the two paths need
 * it differently. A snooze without a valid payload is dropped with a log line, while a click still
 * shows the window. Nothing is kept between calls.
 */
#include "app/reminder_actions.h"

#include <chrono>
#include <optional>
#include <string>

#include "app/windows.h"
#include "core/json.h"
#include "core/log.h"
#include "core/text.h"

namespace norvo {

namespace {

// Separates the original key from the snooze time. Cutting at the first mark lets a second snooze
// replace the time instead of adding another: "k|adiado|T1" becomes "k|adiado|T2".
constexpr std::string_view kSnoozeMark = "|adiado|";
constexpr std::size_t kMaxKeyChars = 300;

struct Payload {
  PlannedReminder reminder;  // key, ends_at, title, body, open
};

// The payload carried by the notification: an object, or an array of its
// values in key order with `open` optional. Anything else is no payload.
std::optional<Payload> read_payload(const platform::NotificationResponse& response) {
  // A std::exception thrown anywhere in the decoding, such as by malformed JSON, ends as no
  // payload, so the caller has a single failure case to handle.
  try {
    auto it = response.extra.find(std::string(kPayloadKey));
    if (it == response.extra.end()) return std::nullopt;
    const json::Value v = json::parse(it->second);
    json::Value key, ends, title, body, open;
    if (v.is_object()) {
      key = v.value("key", json::Value());
      ends = v.value("endsAt", json::Value());
      title = v.value("title", json::Value());
      body = v.value("body", json::Value());
      open = v.value("open", json::Value());
    } else if (v.is_array() && (v.size() == 4 || v.size() == 5)) {
      key = v[0];
      ends = v[1];
      title = v[2];
      body = v[3];
      if (v.size() == 5) open = v[4];
    } else {
      return std::nullopt;
    }
    // Members missing from the object were defaulted to null and fail here. `open` is left out of
    // the test because a reminder without a target is still valid.
    if (!key.is_string() || !ends.is_string() || !title.is_string() || !body.is_string()) return std::nullopt;
    Payload p;
    p.reminder.key = key.get<std::string>();
    // The limit counts Unicode scalars, not bytes; exactly 300 passes.
    if (trim_white_space(p.reminder.key).empty() || scalar_count(p.reminder.key) > kMaxKeyChars) return std::nullopt;
    p.reminder.ends_at = parse_reminder_time(ends.get<std::string>());
    p.reminder.title = sanitize_notification_text(title.get<std::string>(), 255);
    p.reminder.body = sanitize_notification_text(body.get<std::string>(), 500);
    if (open.is_object()) {
      p.reminder.open = check_open_target(optional_text(open, "workspaceId"), optional_text(open, "eventId"),
                                          optional_text(open, "date"));
    }
    return p;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void handle_reminder_action(const platform::NotificationResponse& response, ReminderScheduler& scheduler,
                            platform::WindowHost* windows, const Clock& clock) {
  const std::optional<Payload> payload = read_payload(response);
  if (response.action == kSnoozeAction) {
    const UtcTime fire_at = clock.now_utc() + std::chrono::minutes(5);
    // The event must end strictly after the new time: at 10:00, one ending at 10:05 is refused and
    // one ending at 10:06 is accepted.
    if (!payload || payload->reminder.ends_at <= fire_at) {
      write_log(LogLevel::Info, "[Norvo Avisos] Aviso não adiado: o evento já acaba.");
      return;
    }
    PlannedReminder r = payload->reminder;
    const std::string_view key = r.key;
    // On a first snooze there is no mark, so find gives npos and substr keeps the whole key.
    const std::size_t mark = key.find(kSnoozeMark);
    const std::string snoozed_key =
        std::string(key.substr(0, mark)) + std::string(kSnoozeMark) + utc_seconds_text(fire_at);
    // `key` is a view into r.key, so the new text is built in its own string before this
    // assignment replaces what the view points at.
    r.key = std::string(first_scalars(snoozed_key, kMaxKeyChars));
    if (r.title.empty()) r.title = "Evento";
    r.fire_at = fire_at;
    r.snoozed = true;
    scheduler.snooze(std::move(r));
    return;
  }
  // A click on the notification itself (the desktop's default action).
  if (!response.action.empty() && response.action != "default" && response.action != "tap") return;
  // Comes before the payload is tested, so a click with an unreadable payload still brings the
  // window up.
  show_main_window(windows);
  if (windows == nullptr) return;
  platform::Window* main = windows->find_window(kMainWindow);
  if (main == nullptr || !payload || !payload->reminder.open) return;
  json::Ordered o;
  o["workspaceId"] = payload->reminder.open->workspace_id;
  o["eventId"] = payload->reminder.open->event_id;
  o["date"] = payload->reminder.open->date;
  // By now the window is already showing, so a failure to write or emit the event costs only the
  // jump to it and is logged.
  try {
    main->emit("norvo:abrir-aviso", json::write(o));
  } catch (const std::exception& e) {
    write_log(LogLevel::Aviso, std::string("[Norvo Avisos] A janela não recebeu o evento do aviso: ") + e.what());
  }
}

}  // namespace norvo
