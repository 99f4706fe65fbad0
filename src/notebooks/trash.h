// The purge of old trash: every notebook, note and event that has been in
// the trash for more than 30 days, in every space where the user writes,
// is deleted for good through the ordinary deletions and their checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "core/clock.h"
#include "core/json.h"

namespace norvo::db {

inline constexpr int kTrashRetentionDays = 30;

// Candidates as (space id, item id), oldest trashing first then by id; ?1 is
// the user, ?2 the cut-off.
inline constexpr std::string_view kExpiredNotebooksQuery =
    "SELECT nb.workspace_id, nb.id FROM notebooks nb\n"
    "         JOIN workspace_members m ON m.workspace_id = nb.workspace_id AND m.user_id = ?1\n"
    "         WHERE nb.is_trashed = 1 AND nb.trashed_at < ?2 AND m.role IN ('ADMIN', 'EDITOR')\n"
    "         ORDER BY nb.trashed_at, nb.id";
inline constexpr std::string_view kExpiredNotesQuery =
    "SELECT n.workspace_id, n.id FROM notes n\n"
    "         JOIN workspace_members m ON m.workspace_id = n.workspace_id AND m.user_id = ?1\n"
    "         WHERE n.is_trashed = 1 AND n.trashed_at < ?2 AND m.role IN ('ADMIN', 'EDITOR')\n"
    "         ORDER BY n.trashed_at, n.id";
inline constexpr std::string_view kExpiredEventsQuery =
    "SELECT c.workspace_id, e.id FROM events e\n"
    "         JOIN calendars c ON c.id = e.calendar_id\n"
    "         JOIN workspace_members m ON m.workspace_id = c.workspace_id AND m.user_id = ?1\n"
    "         WHERE e.is_trashed = 1 AND e.trashed_at < ?2 AND m.role IN ('ADMIN', 'EDITOR')\n"
    "         ORDER BY e.trashed_at, e.id";

struct PurgeTrashResultDto {
  std::int64_t notebooks = 0;
  std::int64_t notes = 0;
  std::int64_t events = 0;

  json::Ordered to_json() const;
};

// The clock's now less 30 × 86,400 seconds, as record-time text.
std::string trash_cutoff(const Clock& clock);

// Runs a query of exactly two text parameters and collects its first two
// columns as texts; every failure is the logged STORAGE_ERROR.
std::vector<std::pair<std::string, std::string>> collect_expired_trash_pairs(sqlite3* conn, std::string_view sql,
                                                                             std::string_view first,
                                                                             std::string_view second);

PurgeTrashResultDto purge_expired_trash(sqlite3* conn, const Clock& clock = system_clock());

}  // namespace norvo::db
