// Program settings in `app_settings`, one JSON text per key. Every key the
// program keeps is declared here once, with the area that owns it and the
// JSON it holds, and read, written or forgotten only through its
// declaration: a reader of any area finds here who writes what it reads.
// The calls throw SqliteError as a Statement does, so each caller keeps its
// own answer to a storage failure.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

namespace norvo::db {

struct AppSetting {
  const char* name;
  const char* owner;  // the area that writes it
  const char* shape;  // the JSON it holds
};

// A key kept per space: the prefix followed by the space's id.
struct SpaceAppSetting {
  const char* prefix;
  const char* owner;
  const char* shape;

  std::string name_for(std::string_view space) const { return prefix + std::string(space); }
};

namespace settings {

inline constexpr AppSetting kAccountProfile{"account.profile", "account", "the account record last read"};
inline constexpr AppSetting kAccountAvatar{"account.avatar", "account", "object: the picture last fetched and its stamp"};
inline constexpr AppSetting kAccountOrganizations{"account.organizations", "account",
                                                  "array of the account's organizations"};
// Read by the calendar to tell this computer's reminders from others'.
inline constexpr AppSetting kThisDevice{"account.this_device", "sync", "string: this computer's device id"};
inline constexpr AppSetting kAgents{"agents", "agents", "object: the agent keys and their permissions"};
inline constexpr AppSetting kAgentsActivity{"agents_activity", "agents", "array of the latest agent calls"};
inline constexpr AppSetting kCalendarPreferences{"calendar.preferences", "calendar",
                                                 "object: the calendar view's preferences"};
inline constexpr AppSetting kCalendarHolidays{"calendar.holidays", "imports", "object: the holiday choices"};
inline constexpr AppSetting kAutoErrorReport{"errors.auto_report", "maintenance", "true or false"};
// Present (always "true") once the welcome was completed.
inline constexpr AppSetting kProfileWelcomed{"profile.welcomed", "store", "true"};
inline constexpr AppSetting kRecoveryCheckedAt{"sync.recovery_checked_at", "sync",
                                               "string: record time of the last recovery key check"};
inline constexpr AppSetting kJoiningSpaces{"sync.joining_spaces", "sync", "array of spaces being joined"};
inline constexpr SpaceAppSetting kServerEpoch{"sync.server_epoch.", "sync",
                                              "string: the server's epoch last seen for the space"};

}  // namespace settings

// The stored JSON text, or nothing when the key is absent (or holds NULL).
std::optional<std::string> read_app_setting(sqlite3* conn, const AppSetting& setting);
std::optional<std::string> read_app_setting(sqlite3* conn, const SpaceAppSetting& setting, std::string_view space);

// Replaces what the key held.
void write_app_setting(sqlite3* conn, const AppSetting& setting, std::string_view value_json,
                       std::string_view updated_at);
void write_app_setting(sqlite3* conn, const SpaceAppSetting& setting, std::string_view space,
                       std::string_view value_json, std::string_view updated_at);

// Removes the key; an absent key is no error.
void forget_app_setting(sqlite3* conn, const AppSetting& setting);
// Removes the keys in one statement: all of them or, on failure, none.
void forget_app_settings(sqlite3* conn, std::initializer_list<AppSetting> settings);

}  // namespace norvo::db
