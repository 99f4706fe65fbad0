// The local profile: the current user's display name and whether the
// welcome was completed. Completing it also names the personal space after
// the user while that space still has its first-start name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "core/json.h"

namespace norvo::db {

struct ProfileDto {
  std::string display_name;
  bool welcomed = false;

  json::Ordered to_json() const;
};

struct CompleteWelcomePayloadDto {
  std::optional<std::string> display_name;

  static CompleteWelcomePayloadDto from_json(const json::Value& value);
};

ProfileDto profile_read(sqlite3* conn);
// Opens its own immediate transaction; the caller holds the lock.
ProfileDto complete_welcome(sqlite3* conn, const std::optional<std::string>& display_name);

}  // namespace norvo::db
