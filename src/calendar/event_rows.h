// The event rows: the one column list and reader every event query shares,
// loading an event with its overrides, session records and note links,
// writing rows, raising a revision when something that travels inside an
// event changed, removing a series' overrides, and the event's outbox state.
// None opens a transaction: the writers run inside the caller's, which
// rolls back the rows and their outbox records together.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sqlite3.h>

#include "calendar/event_records.h"
#include "calendar/event_validation.h"
#include "core/json.h"
#include "store/access.h"
#include "store/rows.h"

namespace norvo::calendar {

// The 26 columns of `events` (alias e) every event query reads, in order.
inline constexpr std::string_view kEventColumns =
    "e.id, e.calendar_id, e.creator_id, e.title, e.description, e.location, e.is_all_day, e.timezone_id, "
    "e.start_local, e.end_local, e.start_utc, e.end_utc, e.start_date, e.end_date, e.rrule, e.holiday_policy, "
    "e.availability, e.status, e.split_from_event_id, e.is_trashed, e.trashed_at, e.sync_revision, e.created_at, "
    "e.updated_at, e.color, e.import_id";
// The 17 columns of `event_overrides`, in order.
inline constexpr std::string_view kOverrideColumns =
    "id, event_id, original_start, override_type, source, start_local, end_local, start_utc, end_utc, start_date, "
    "end_date, title, description, location, sync_revision, created_at, updated_at";

EventDto map_event_row(const db::Statement& row);
EventOverrideDto map_event_override_row(const db::Statement& row);

// Trashed events and events of trashed calendars are found too;
// RESOURCE_NOT_FOUND "Evento não encontrado neste espaço." otherwise.
EventDto load_event(sqlite3* conn, std::string_view space_id, std::string_view event_id);

// Per event id, ascending original start; an event without any has no entry.
std::unordered_map<std::string, std::vector<EventOverrideDto>> load_event_overrides(
    sqlite3* conn, const std::vector<std::string>& event_ids);
// Per event id, by relation rank, note title (ASCII case folded), note id.
std::unordered_map<std::string, std::vector<NoteLinkDto>> load_event_note_links(
    sqlite3* conn, const std::vector<std::string>& event_ids);

// Deletes the event's overrides from `cut` on (all without a cut), each with
// its EVENT_OVERRIDE DELETE record in ascending original start; answers how
// many went.
std::int64_t delete_event_override_row(sqlite3* conn, const db::SpaceWriteContext& ctx, std::string_view space_id,
                                       std::string_view event_id, const std::optional<std::string>& cut);

// A new row (revision 1) with its EVENT CREATE record; answers it as loaded.
EventDto insert_event_row(sqlite3* conn, const db::SpaceWriteContext& ctx, std::string_view space_id,
                          std::string_view calendar_id, const ValidatedEventFields& values,
                          const std::optional<std::string>& split_from_event_id);
// Rewrites the writable columns; the caller records the outbox change.
void update_event_row(sqlite3* conn, std::string_view event_id, const ValidatedEventFields& values,
                      std::int64_t new_sync_revision, std::string_view now);
ValidatedEventFields event_row_values(const EventDto& event);
bool same_timing(const EventTimingDto& a, const EventTimingDto& b);

// Raises the revision by one, records EVENT UPDATE with the new state and
// answers the event as loaded after it.
EventDto touch_event_revision(sqlite3* conn, const db::SpaceWriteContext& ctx, std::string_view space_id,
                              std::string_view event_id, std::int64_t current_revision);

// The EVENT outbox payload (all operations but DELETE), keys in ascending
// byte order.
json::Value event_sync_state(const EventDto& event);

}  // namespace norvo::calendar
