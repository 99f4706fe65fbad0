// Creating, changing, trashing, restoring and deleting events for good.
// Each operation opens its own immediate transaction (call it with none
// open) and writes every change together with its outbox record; the
// agents' tools call them as the commands do.
#pragma once

#include <cstdint>
#include <string_view>

#include <sqlite3.h>

#include "calendar/event_records.h"
#include "core/clock.h"
#include "core/json.h"

namespace norvo::calendar {

struct UpdateEventPayloadDto {
  std::int64_t expected_sync_revision = 0;
  EventFieldsDto fields;

  static UpdateEventPayloadDto from_json(const json::Value& value);
};

struct UpdateEventResultDto {
  EventDto event;
  std::int64_t removed_overrides = 0;

  json::Ordered to_json() const;
};

EventDto create_event(sqlite3* conn, std::string_view space_id, std::string_view calendar_id,
                      const EventFieldsDto& fields, const Clock& clock = system_clock());
UpdateEventResultDto update_event(sqlite3* conn, std::string_view space_id, std::string_view event_id,
                                  const UpdateEventPayloadDto& payload, const Clock& clock = system_clock());
EventDto set_event_trashed(sqlite3* conn, std::string_view space_id, std::string_view event_id, bool trashed,
                           const Clock& clock = system_clock());
EventDto trash_event(sqlite3* conn, std::string_view space_id, std::string_view event_id,
                     const Clock& clock = system_clock());
// Only from the trash; its session records go first, each with its own
// outbox record, then EVENT DELETE {} and the row with what hangs on it.
void delete_event_forever(sqlite3* conn, std::string_view space_id, std::string_view event_id,
                          const Clock& clock = system_clock());

}  // namespace norvo::calendar
