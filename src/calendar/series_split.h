// Splitting a series at one of its occurrences: the old series is made to
// end before it, its overrides from that occurrence on go, and with new
// fields a new series carries on from there, naming the old one as its
// origin and starting with a copy of its reminders. The page works out the
// old series' shortened rule; this side checks that it ends and stores it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "calendar/event_records.h"
#include "core/clock.h"
#include "core/json.h"

namespace norvo::calendar {

struct SplitEventSeriesPayloadDto {
  std::int64_t expected_sync_revision = 0;
  std::string split_at;        // occurrence key of the first occurrence that leaves the old series
  std::string previous_rrule;  // the old series' rule after the split
  std::optional<EventFieldsDto> fields;  // absent or null: only end the series

  static SplitEventSeriesPayloadDto from_json(const json::Value& value);
};

struct SplitEventSeriesResultDto {
  EventDto previous;
  std::optional<EventDto> created;
  std::int64_t removed_overrides = 0;

  json::Ordered to_json() const;
};

// True when one of the rule's parts has the key UNTIL or COUNT.
bool rrule_has_end(std::string_view stored_rule);

// Opens its own immediate transaction; a failure at any step leaves the
// series, its overrides and the outbox as they were.
SplitEventSeriesResultDto split_event_series(sqlite3* conn, std::string_view space_id, std::string_view event_id,
                                             const SplitEventSeriesPayloadDto& payload,
                                             const Clock& clock = system_clock());

}  // namespace norvo::calendar
