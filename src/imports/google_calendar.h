// Bringing in the calendars of an account of the online calendar service:
// signed in through the browser, up to 50 calendars with their events read
// as the service's own JSON for the import preview, the access given back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "imports/google_oauth.h"

namespace norvo::imports {

inline constexpr std::size_t kMaxGoogleCalendars = 50;
inline constexpr std::size_t kMaxGoogleEvents = 20000;

struct GoogleCalendarDto {
  std::string id;
  std::string summary;
  std::optional<std::string> time_zone;
  bool primary = false;
  std::vector<json::Value> events;

  json::Ordered to_json() const;
};

std::vector<GoogleCalendarDto> google_calendar_fetch(const GoogleFlowEnv& env = {});

}  // namespace norvo::imports
