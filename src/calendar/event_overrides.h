// Overrides of single occurrences of a series: cancelling one, or moving it
// with its own texts, and putting it back. An override is keyed by its
// event and its occurrence key; it changes neither the series' row nor its
// revision, and travels with outbox records of its own.
//
// The occurrence key is only checked for its form: nothing here expands the
// rule to see that the series really has that occurrence.
#pragma once

#include <optional>
#include <string_view>

#include <sqlite3.h>

#include "calendar/event_records.h"
#include "core/clock.h"
#include "core/json.h"
#include "store/access.h"

namespace norvo::calendar {

// Opens its own immediate transaction (call it with none open): the write
// check, the event of the space, then set_event_override.
EventOverrideDto set_event_override_command(sqlite3* conn, std::string_view space_id, std::string_view event_id,
                                            const SetEventOverridePayloadDto& payload,
                                            const Clock& clock = system_clock());

// Inside the caller's transaction, for an event the caller loaded from the
// space. Creates the occurrence's override (revision 1, CREATE) or replaces
// all the values of the one there (same id and creation time, revision
// raised, UPDATE), even when they are the same.
EventOverrideDto set_event_override(sqlite3* conn, const db::SpaceWriteContext& ctx, std::string_view space_id,
                                    const EventDto& event, const SetEventOverridePayloadDto& payload);

std::optional<EventOverrideDto> load_event_override(sqlite3* conn, std::string_view event_id,
                                                    std::string_view original_start);

// Removes the occurrence's override with its DELETE record and answers the
// whole event after it. Opens its own immediate transaction.
EventDto delete_event_override(sqlite3* conn, std::string_view space_id, std::string_view event_id,
                               std::string_view original_start, const Clock& clock = system_clock());

// The EVENT_OVERRIDE payload of CREATE and UPDATE: the 13 value keys, in
// ascending byte order, absent values null.
json::Value event_override_sync_state(const EventOverrideDto& override_row);

}  // namespace norvo::calendar
