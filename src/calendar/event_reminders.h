// Each person's reminders of an event: up to five offsets in minutes before
// each occurrence, switched off on chosen devices of the account. They are
// personal (readers keep them too), never go to the outbox, and travel to
// the account's other devices in one document the sync engine exchanges;
// every change raises that document's change counter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "calendar/event_records.h"
#include "core/clock.h"
#include "core/json.h"

namespace norvo::calendar {

inline constexpr int kMaxRemindersPerEvent = 5;
inline constexpr std::size_t kMaxOffDevices = 50;
inline constexpr std::string_view kRemindersKind = "reminders";

struct ReminderDetailDto {
  std::int32_t minutes = 0;
  std::vector<std::string> off_devices;
  json::Ordered to_json() const;
};

struct EventReminderDevicesDto {
  std::vector<ReminderDetailDto> reminders;
  std::optional<std::string> this_device;
  json::Ordered to_json() const;
};

struct ReminderTargetDto {
  std::string workspace_id;
  std::string workspace_name;
  std::string calendar_holiday_policy;
  std::vector<std::int32_t> minutes;
  EventDto event;
  json::Ordered to_json() const;
};

struct AccountReminder {
  std::string event_id;
  std::string workspace_id;
  std::int32_t minutes = 0;
  bool on = true;
  std::vector<std::string> off_devices;
  std::string updated_at;
};
struct AccountRemindersDoc {
  std::vector<AccountReminder> reminders;
  json::Ordered to_json() const;
};

// The commands' bodies.
std::vector<std::int32_t> get_event_reminders(sqlite3* conn, std::string_view space_id, std::string_view event_id);
std::vector<std::int32_t> set_event_reminders(sqlite3* conn, std::string_view space_id, std::string_view event_id,
                                              const std::vector<std::int32_t>& minutes,
                                              const Clock& clock = system_clock());
std::vector<ReminderDetailDto> set_reminder_devices(sqlite3* conn, std::string_view space_id,
                                                    std::string_view event_id, std::int32_t minutes,
                                                    const std::vector<std::string>& off_devices,
                                                    const Clock& clock = system_clock());
EventReminderDevicesDto get_event_reminder_devices(sqlite3* conn, std::string_view space_id,
                                                   std::string_view event_id);
std::vector<ReminderTargetDto> list_reminder_targets(sqlite3* conn);

// Shared with the sync engine.
std::vector<std::int32_t> load_reminder_minutes(sqlite3* conn, std::string_view user_id, std::string_view event_id);
std::vector<ReminderDetailDto> load_reminder_details(sqlite3* conn, std::string_view user_id,
                                                     std::string_view event_id);
// A stored list that does not read is the empty list.
std::vector<std::string> parse_off_devices(std::string_view text);
// Valid, distinct (at most 50), ascending byte order.
std::vector<std::string> validate_device_ids(const std::vector<std::string>& ids);
std::optional<std::string> this_device_id(sqlite3* conn);
// Forgets removals and parked reminders over 120 days old, then lists
// every reminder, parked reminder and removal of the current user.
AccountRemindersDoc build_account_reminders_doc(sqlite3* conn, const Clock& clock = system_clock());
void mark_account_data_dirty(sqlite3* conn, std::string_view user_id);
// After an exchange: the counter goes back to 0 only when it was sent and
// no change was counted since `dirty_read`.
void set_account_data_state(sqlite3* conn, std::int64_t revision, std::int64_t dirty_read, bool sent);

}  // namespace norvo::calendar
