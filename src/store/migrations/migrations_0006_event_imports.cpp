/*
 * Builds the SQL that records calendar imports and ties events to the import and external
 * identifier they came with.
 */
#include "store/migrations.h"

namespace norvo::db::migrations {

std::string m0006_event_imports() {
  // With foreign keys on, SQLite accepts an added REFERENCES column only if it defaults to NULL,
  // as import_id does. Deleting an import row keeps its events and clears their import_id. An
  // external_uid is unique within a calendar, trashed events included, while events without one
  // are left out of the index and never collide.
  return R"sql(
CREATE TABLE event_imports (
  id TEXT NOT NULL PRIMARY KEY,
  calendar_id TEXT NOT NULL REFERENCES calendars(id) ON DELETE CASCADE,
  source_name TEXT NOT NULL CHECK (trim(source_name) <> '' AND length(source_name) <= 255),
  imported_count INTEGER NOT NULL CHECK (imported_count >= 0),
  created_at TEXT NOT NULL CHECK (trim(created_at) <> '')
);
ALTER TABLE events ADD COLUMN external_uid TEXT NULL
  CHECK (external_uid IS NULL OR length(external_uid) BETWEEN 1 AND 1000);
ALTER TABLE events ADD COLUMN import_id TEXT NULL REFERENCES event_imports(id) ON DELETE SET NULL;
CREATE UNIQUE INDEX uq_events_calendar_external_uid ON events(calendar_id, external_uid)
  WHERE external_uid IS NOT NULL;
CREATE INDEX idx_events_import_id ON events(import_id) WHERE import_id IS NOT NULL;
)sql";
}

}  // namespace norvo::db::migrations
