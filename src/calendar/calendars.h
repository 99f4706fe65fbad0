// Each space's calendar, made on first use, and what every change to a
// space's events checks first. Every operation runs on the caller's
// connection under the caller's lock; failures are thrown as CommandError.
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
#include "store/access.h"
#include "store/rows.h"

namespace norvo::calendar {

inline constexpr std::string_view kDefaultCalendarName = "Calendário";
// The one column list of every calendar read.
inline constexpr std::string_view kCalendarColumns =
    "id, workspace_id, scope, name, color, timezone_id, default_holiday_policy, sync_revision, created_at, "
    "updated_at";

struct SpaceCalendarDto {
  std::string workspace_id;
  std::string workspace_name;
  bool is_personal = false;
  std::string role;
  bool can_edit_events = false;
  bool can_add_events = false;
  bool can_create_polls = false;
  CalendarDto calendar;

  json::Ordered to_json() const;
};

// The payload of db_update_calendar. `color` has three states: absent keeps
// it, null clears it, a text sets it.
struct UpdateCalendarPayloadDto {
  std::int64_t expected_sync_revision = 0;
  std::optional<std::string> name;
  bool color_given = false;
  std::optional<std::string> color;
  std::optional<std::string> timezone_id;
  std::optional<std::string> default_holiday_policy;

  static UpdateCalendarPayloadDto from_json(const json::Value& value);
};

CalendarDto map_calendar_row(const db::Statement& row);
// The calendar of a space by id; RESOURCE_NOT_FOUND when it is not in the
// space or trashed. Checks no right: callers do.
CalendarDto load_space_calendar(sqlite3* conn, std::string_view space_id, std::string_view calendar_id);
// The oldest live calendar of the space, created (with its outbox record) by
// a member who may write when there is none. Opens its own transaction.
CalendarDto get_or_create_workspace_calendar(sqlite3* conn, std::string_view space_id,
                                             std::string_view default_timezone_id,
                                             const Clock& clock = system_clock());
// The preferred personal space while the user is a member of it, else the
// oldest space the user owns, else the oldest space; absent without any.
std::optional<std::string> choose_personal_space(sqlite3* conn);
std::vector<SpaceCalendarDto> list_space_calendars(sqlite3* conn);
CalendarDto update_calendar(sqlite3* conn, std::string_view space_id, std::string_view calendar_id,
                            const UpdateCalendarPayloadDto& payload, const Clock& clock = system_clock());

// The calendar's outbox payload, keys in ascending byte order.
json::Value calendar_sync_state(const CalendarDto& calendar);

// The write check of every change to a space's events and of its calendar;
// runs inside the caller's transaction and gives the write context.
db::SpaceWriteContext authorize_event_change(sqlite3* conn, std::string_view space_id,
                                             const Clock& clock = system_clock());

}  // namespace norvo::calendar
