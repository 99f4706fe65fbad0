/*
 * Builds the SQL that gives notebooks, notes and tags a sync revision, creates the outbox from the
 * shared helpers, and adds one cursor row per workspace.
 */
#include "store/migrations.h"

namespace norvo::db::migrations {

std::string m0002_local_sync_outbox() {
  // SQLite adds a NOT NULL column only with a non-NULL default, so rows already stored start at
  // revision 1. The kinds are spliced into the SQL as text and therefore carry their own single
  // quotes. A blank last_server_cursor is refused, so a workspace without a cursor has to have no
  // row in sync_cursors.
  return R"sql(
ALTER TABLE notebooks ADD COLUMN sync_revision INTEGER NOT NULL DEFAULT 1
  CHECK (sync_revision BETWEEN 1 AND 9007199254740991);
ALTER TABLE notes ADD COLUMN sync_revision INTEGER NOT NULL DEFAULT 1
  CHECK (sync_revision BETWEEN 1 AND 9007199254740991);
ALTER TABLE tags ADD COLUMN sync_revision INTEGER NOT NULL DEFAULT 1
  CHECK (sync_revision BETWEEN 1 AND 9007199254740991);
)sql" + sync_outbox_table("sync_outbox", "'NOTEBOOK', 'NOTE', 'TAG'") +
         sync_outbox_indexes() + R"sql(
CREATE TABLE sync_cursors (
  workspace_id TEXT NOT NULL PRIMARY KEY REFERENCES workspaces(id) ON DELETE CASCADE,
  last_server_cursor TEXT NOT NULL CHECK (trim(last_server_cursor) <> ''),
  last_synced_at TEXT NOT NULL CHECK (trim(last_synced_at) <> ''),
  updated_at TEXT NOT NULL CHECK (trim(updated_at) <> '')
);
)sql";
}

}  // namespace norvo::db::migrations
