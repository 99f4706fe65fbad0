/*
 * Stores the outcome of each event occurrence, one row per event and original start, and lets the
 * outbox carry these records.
 */
#include "store/migrations.h"

namespace norvo::db::migrations {

// The '+0 days' step makes SQLite normalize the date: '2025-02-30' becomes '2025-03-02', differs
// from the input and is refused. IS is needed because unreadable text gives NULL, and a CHECK that
// yields NULL would pass with '='.
std::string m0017_session_records() {
  // The outbox list repeats the earlier types, since queued rows are copied into the new table and
  // must pass its CHECK.
  return R"sql(
CREATE TABLE session_records (
  id TEXT NOT NULL PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  event_id TEXT NOT NULL REFERENCES events(id) ON DELETE CASCADE,
  original_start TEXT NOT NULL CHECK (
    date(original_start, '+0 days') IS original_start OR
    strftime('%Y-%m-%dT%H:%M:%S', original_start, '+0 seconds') IS original_start),
  outcome TEXT NOT NULL CHECK (outcome IN
    ('HELD', 'NOT_HELD', 'MAKEUP', 'EXTRA', 'PAID_ONESHOT', 'DOUBLE')),
  session_date TEXT NOT NULL CHECK (date(session_date, '+0 days') IS session_date),
  absences TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(absences)
    AND json_type(absences) = 'array' AND length(absences) <= 20000),
  recorded_by TEXT NULL CHECK (recorded_by IS NULL OR length(recorded_by) BETWEEN 1 AND 64),
  recorded_by_name TEXT NOT NULL DEFAULT '' CHECK (length(recorded_by_name) <= 255),
  sync_revision INTEGER NOT NULL DEFAULT 1 CHECK (sync_revision BETWEEN 1 AND 9007199254740991),
  created_at TEXT NOT NULL CHECK (trim(created_at) <> ''),
  updated_at TEXT NOT NULL CHECK (trim(updated_at) <> ''),
  CONSTRAINT uq_session_records_occurrence UNIQUE (event_id, original_start)
);
CREATE INDEX idx_session_records_workspace_date ON session_records(workspace_id, session_date);
)sql" + rebuild_sync_outbox("0017",
                            "'NOTEBOOK', 'NOTE', 'TAG', 'CALENDAR', 'EVENT', 'EVENT_OVERRIDE', "
                            "'WORKSPACE', 'ASSET', 'SESSION_RECORD'");
}

}  // namespace norvo::db::migrations
