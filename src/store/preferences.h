// The calendar preferences of this computer, kept in the setting
// "calendar.preferences": the time zone shown, the spaces whose events are
// hidden, and the space treated as personal. Read with defaults; every
// stored value goes through the normalisation first.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/json.h"

namespace norvo::db {

struct CalendarPreferencesDto {
  std::optional<std::string> timezone_id;
  std::optional<std::vector<std::string>> hidden_space_ids;
  std::optional<std::string> personal_space_id;

  json::Ordered to_json() const;
  static CalendarPreferencesDto from_json(const json::Value& value);
};

// 1 to 64 characters of ASCII letters, digits, "+", "-", "/" and "_", not
// beginning with a sign; no list of known zones is consulted.
void validate_timezone_id(std::string_view id);

CalendarPreferencesDto normalize_calendar_preferences(const CalendarPreferencesDto& prefs);
CalendarPreferencesDto read_calendar_preferences(sqlite3* conn);

}  // namespace norvo::db
