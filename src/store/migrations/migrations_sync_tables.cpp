/*
 * Builds the SQL text for the outbox and notices tables; nothing is executed here. A migration
 * that changes the outbox's entity types calls rebuild_sync_outbox, which creates a new table,
 * copies the rows, swaps the names and recreates the indexes. The notices helper returns only the
 * table, so its callers do the copying, renaming and indexing.
 */
#include <fmt/format.h>

#include "store/migrations.h"

namespace norvo::db::migrations {

namespace {
// Both letter cases are listed because GLOB is case-sensitive.
constexpr std::string_view kHex = "[0-9a-fA-F]";
}

// The table name and type list enter the SQL as they stand, so the caller passes a plain name and
// a list already quoted, such as "'NOTE', 'TAG'".
std::string sync_outbox_table(std::string_view table, std::string_view entity_types) {
  // GLOB has no repeat count, so the class is written once per digit.
  const std::string h4 = fmt::format("{0}{0}{0}{0}", kHex);
  // Groups of 8, 4, 4, 4 and 12 digits: the third must start with 7, the fourth with 8, 9, a or b.
  const std::string uuid7 = fmt::format("{0}{0}-{0}-7{1}{1}{1}-[89abAB]{1}{1}{1}-{0}{0}{0}",
                                        h4, kHex);
  // A CREATE has no base and results in revision 1; an UPDATE from base 4 must result in 5. The
  // base stops one below the limit so the result still fits. A lease exists exactly while a row is
  // IN_FLIGHT, and a PENDING row has no attempts. The payload limit counts bytes, because length()
  // of text would count characters.
  return fmt::format(R"sql(
CREATE TABLE {table} (
  local_sequence INTEGER PRIMARY KEY AUTOINCREMENT,
  mutation_id TEXT NOT NULL UNIQUE,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  device_id TEXT NOT NULL,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE RESTRICT,
  entity_type TEXT NOT NULL CHECK (entity_type IN ({types})),
  entity_id TEXT NOT NULL,
  operation TEXT NOT NULL CHECK (operation IN ('CREATE', 'UPDATE', 'DELETE', 'RESTORE')),
  base_sync_revision INTEGER NULL
    CHECK (base_sync_revision IS NULL OR base_sync_revision BETWEEN 1 AND 9007199254740991),
  resulting_sync_revision INTEGER NOT NULL
    CHECK (resulting_sync_revision BETWEEN 1 AND 9007199254740991),
  payload_json TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'PENDING' CHECK (status IN
    ('PENDING', 'IN_FLIGHT', 'ACKNOWLEDGED', 'RETRY', 'CONFLICT', 'DEAD_LETTER')),
  attempt_count INTEGER NOT NULL DEFAULT 0 CHECK (attempt_count BETWEEN 0 AND 9007199254740991),
  lease_expires_at TEXT NULL,
  next_attempt_at TEXT NULL,
  last_error_code TEXT NULL,
  last_error_message TEXT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  acknowledged_at TEXT NULL,
  server_cursor TEXT NULL,
  CONSTRAINT chk_outbox_mutation_id CHECK (mutation_id GLOB '{uuid7}'),
  CONSTRAINT chk_outbox_revision_progression CHECK (
    (operation = 'CREATE' AND base_sync_revision IS NULL AND resulting_sync_revision = 1) OR
    (operation IN ('UPDATE', 'DELETE', 'RESTORE')
      AND base_sync_revision BETWEEN 1 AND 9007199254740990
      AND resulting_sync_revision = base_sync_revision + 1)),
  CONSTRAINT chk_outbox_lifecycle CHECK (
    (status <> 'PENDING' OR attempt_count = 0) AND
    ((status = 'IN_FLIGHT' AND lease_expires_at IS NOT NULL AND trim(lease_expires_at) <> '') OR
     (status <> 'IN_FLIGHT' AND lease_expires_at IS NULL)) AND
    (status <> 'ACKNOWLEDGED' OR (
      acknowledged_at IS NOT NULL AND trim(acknowledged_at) <> '' AND
      server_cursor IS NOT NULL AND trim(server_cursor) <> ''))),
  CONSTRAINT chk_outbox_payload CHECK (
    json_valid(payload_json) AND json_type(payload_json) = 'object' AND
    length(CAST(payload_json AS BLOB)) <= 5242880),
  CONSTRAINT chk_outbox_non_empty_strings CHECK (
    trim(device_id) <> '' AND trim(entity_id) <> '' AND
    trim(created_at) <> '' AND trim(updated_at) <> '' AND
    (next_attempt_at IS NULL OR trim(next_attempt_at) <> '') AND
    (last_error_code IS NULL OR trim(last_error_code) <> '') AND
    (last_error_message IS NULL OR trim(last_error_message) <> '') AND
    (acknowledged_at IS NULL OR trim(acknowledged_at) <> '') AND
    (server_cursor IS NULL OR trim(server_cursor) <> ''))
);
)sql",
                     fmt::arg("table", table), fmt::arg("types", entity_types),
                     fmt::arg("uuid7", uuid7));
}

// The table name is fixed, so this must run after the new table has been renamed to sync_outbox.
// By then the old table is gone and its index names are free.
std::string sync_outbox_indexes() {
  return R"sql(
CREATE INDEX idx_sync_outbox_queue ON sync_outbox(workspace_id, status, local_sequence);
CREATE INDEX idx_sync_outbox_entity ON sync_outbox(entity_type, entity_id);
CREATE INDEX idx_sync_outbox_lease ON sync_outbox(status, lease_expires_at)
  WHERE status = 'IN_FLIGHT';
CREATE INDEX idx_sync_outbox_retry ON sync_outbox(status, next_attempt_at)
  WHERE status IN ('RETRY', 'PENDING');
)sql";
}

// The AUTOINCREMENT counter lives in sqlite_sequence under the table's name;
// dropping the old table drops its counter, so it is carried across by hand
// and queue numbers of acknowledged (deleted) rows are never handed out again.
std::string rebuild_sync_outbox(std::string_view number, std::string_view entity_types) {
  // The number keeps the working names of one migration apart from those of another, as in
  // sync_outbox_0017.
  const std::string fresh = fmt::format("sync_outbox_{}", number);
  const std::string seq = fmt::format("outbox_seq_{}", number);
  // If the counter was 120 but the highest row left is 90, the copy sets the new counter to 90,
  // the rename carries it over and the UPDATE lifts it to 120. If no counter row exists, the
  // INSERT adds it. SELECT * needs the same column order in both tables.
  return sync_outbox_table(fresh, entity_types) + fmt::format(R"sql(
INSERT INTO {fresh} SELECT * FROM sync_outbox ORDER BY local_sequence ASC;
CREATE TEMP TABLE {seq} AS
  SELECT COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'sync_outbox'), 0) AS seq;
DROP TABLE sync_outbox;
ALTER TABLE {fresh} RENAME TO sync_outbox;
UPDATE sqlite_sequence SET seq = MAX(seq, (SELECT seq FROM temp.{seq}))
  WHERE name = 'sync_outbox';
INSERT INTO sqlite_sequence (name, seq)
  SELECT 'sync_outbox', seq FROM temp.{seq}
  WHERE seq > 0 AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'sync_outbox');
DROP TABLE temp.{seq};
)sql",
                                                              fmt::arg("fresh", fresh),
                                                              fmt::arg("seq", seq)) +
         sync_outbox_indexes();
}

// Taking the table name lets a later migration build the replacement beside the old table. The
// kinds must include those already stored, or the caller's copy fails the CHECK.
std::string sync_notices_table(std::string_view table, std::string_view kinds) {
  return fmt::format(R"sql(
CREATE TABLE {table} (
  id TEXT NOT NULL PRIMARY KEY CHECK (length(id) = 36),
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  entity_type TEXT NOT NULL CHECK (trim(entity_type) <> ''),
  entity_id TEXT NOT NULL CHECK (trim(entity_id) <> ''),
  kind TEXT NOT NULL CHECK (kind IN ({kinds})),
  message TEXT NOT NULL CHECK (trim(message) <> '' AND length(message) <= 2000),
  copy_id TEXT NULL,
  created_at TEXT NOT NULL CHECK (trim(created_at) <> ''),
  seen_at TEXT NULL
);
)sql",
                     fmt::arg("table", table), fmt::arg("kinds", kinds));
}

}  // namespace norvo::db::migrations
