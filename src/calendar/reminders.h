// The reminder plan the page hands over and the reminder thread delivers,
// and what a reminder notification is made of: its texts, its payload, its
// identifier and the "adiar" action.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json.h"
#include "platform/platform.h"

namespace norvo {

using UtcTime = std::chrono::system_clock::time_point;

// What a click on a reminder notification opens.
struct OpenTarget {
  std::string workspace_id;
  std::string event_id;
  std::string date;  // "%Y-%m-%d"
};

struct PlannedReminder {
  std::string key;
  UtcTime fire_at;
  UtcTime ends_at;
  std::string title;
  std::string body;
  std::optional<OpenTarget> open;
  bool snoozed = false;
};

// Shared by the plan command, the notification actions and the reminder
// thread, which waits on `wake` until `woken` or its wait runs out.
struct ReminderScheduler {
  std::mutex mu;
  std::vector<PlannedReminder> planned;  // the page's last plan, replaced whole
  std::vector<PlannedReminder> snoozed;  // put off with "adiar", at most 50
  bool woken = false;
  std::condition_variable wake;

  // A new plan; snoozed reminders stay.
  void replace(std::vector<PlannedReminder> items);
  // A snoozed reminder replaces one with its key; the oldest go past 50.
  void snooze(PlannedReminder item);
};

inline constexpr std::size_t kMaxSnoozed = 50;

// A reminder taken out of its list because it fell due.
struct DueReminder {
  PlannedReminder reminder;
  bool late = false;
};

// Removes the reminders due at `now` from `list`: those over an hour late
// or whose occurrence is over are dropped, the rest come back by fire time.
std::vector<DueReminder> take_due_reminders(std::vector<PlannedReminder>& list, UtcTime now);
// Until the next reminder of `list` falls due, at most a minute.
std::chrono::milliseconds next_reminder_wait(const std::vector<PlannedReminder>& list, UtcTime now);

inline constexpr std::string_view kReminderActionType = "norvo-aviso";
inline constexpr std::string_view kSnoozeAction = "adiar";
inline constexpr std::string_view kSnoozeTitle = "Adiar 5 minutos";
inline constexpr std::string_view kPayloadKey = "norvo";

// Control characters (U+0000-U+001F, U+007F-U+009F) become blanks, white
// space runs collapse to one blank, both ends are trimmed, then the first
// `limit` characters are kept.
std::string sanitize_notification_text(std::string_view text, std::size_t limit);

// RFC 3339 date and time ("T", "t" or a blank between; optional fraction;
// "Z" or an offset). Throws VALIDATION_ERROR "Horário de aviso inválido.".
UtcTime parse_reminder_time(std::string_view text);

// 1 to 64 characters, each A-Z, a-z, 0-9 or "-".
bool is_valid_id(std::string_view id);

std::optional<OpenTarget> check_open_target(const std::optional<std::string>& workspace_id,
                                            const std::optional<std::string>& event_id,
                                            const std::optional<std::string>& date);

std::string late_reminder_body(const PlannedReminder& reminder, bool late);

// {"key","endsAt","title","body","open"} in this order.
json::Ordered reminder_payload_from_plan(const PlannedReminder& reminder);
std::string serialize_reminder_payload(const json::Ordered& payload);

// "%Y-%m-%dT%H:%M:%SZ".
std::string utc_seconds_text(UtcTime t);

// The process-wide notification identifier: the counter's value, which
// then goes up by one; a value below 1 counts as 1.
std::int32_t next_notification_id();

// The reminder notification of one planned reminder.
platform::Notification reminder_notification(const PlannedReminder& reminder, bool late);

// A text member of a reminder payload, "" when absent or not a text.
std::string optional_text(const json::Value& obj, const char* key);

}  // namespace norvo
