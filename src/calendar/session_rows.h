// What the event store needs of the play-session records: reading an
// event's records and deleting one so that the deletion travels.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sqlite3.h>

#include "calendar/session_record_dto.h"
#include "store/access.h"
#include "store/rows.h"

namespace norvo::calendar {

// The one column list of every whole-row read of `session_records`.
inline constexpr std::string_view kSessionRecordColumns =
    "id, workspace_id, event_id, original_start, outcome, session_date, absences, recorded_by, recorded_by_name, "
    "sync_revision, created_at, updated_at, attendance, notes, makeup_of, extras";

// The stored lists as rows read them: text that does not read is an empty
// list, never a failure.
std::vector<AbsenceDto> stored_absences(std::string_view text);
std::vector<std::string> stored_extras(std::string_view text);

// Unreadable `absences` or `extras` read as empty lists; any other column
// that does not read fails the row.
SessionRecordDto map_session_record_row(const db::Statement& row);

// Per event id, ascending original start; every id given has an entry.
std::unordered_map<std::string, std::vector<SessionRecordDto>> load_event_session_records(
    sqlite3* conn, const std::vector<std::string>& event_ids);

// Deletes the row and records SESSION_RECORD DELETE {eventId, originalStart};
// runs inside the caller's transaction.
void delete_session_record(sqlite3* conn, const db::SpaceWriteContext& ctx, std::string_view space_id,
                           const SessionRecordDto& record);

}  // namespace norvo::calendar
