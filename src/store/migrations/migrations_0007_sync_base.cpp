/*
 * Prepares the store for linking a workspace to an account: the outbox is rebuilt for eight entity
 * types, workspaces gain a revision, and sync_links holds at most one link per workspace.
 */
#include "store/migrations.h"

namespace norvo::db::migrations {

// Workspaces already stored start at revision 1, because SQLite adds a NOT NULL column only with a
// non-null default. A link row is deleted with its workspace.
std::string m0007_sync_base() {
  return rebuild_sync_outbox("0007",
                             "'NOTEBOOK', 'NOTE', 'TAG', 'CALENDAR', 'EVENT', 'EVENT_OVERRIDE', "
                             "'WORKSPACE', 'ASSET'") +
         R"sql(
ALTER TABLE workspaces ADD COLUMN sync_revision INTEGER NOT NULL DEFAULT 1
  CHECK (sync_revision BETWEEN 1 AND 9007199254740991);

CREATE TABLE sync_links (
  workspace_id TEXT NOT NULL PRIMARY KEY REFERENCES workspaces(id) ON DELETE CASCADE,
  account_id TEXT NOT NULL CHECK (length(account_id) = 36),
  key_version INTEGER NOT NULL DEFAULT 1 CHECK (key_version >= 1),
  delivered_key BLOB NOT NULL CHECK (length(delivered_key) BETWEEN 73 AND 200),
  state TEXT NOT NULL DEFAULT 'LINKING' CHECK (state IN ('LINKING', 'LINKED', 'PAUSED')),
  snapshot_sequence INTEGER NOT NULL DEFAULT 0 CHECK (snapshot_sequence >= 0),
  linked_at TEXT NOT NULL CHECK (trim(linked_at) <> ''),
  updated_at TEXT NOT NULL CHECK (trim(updated_at) <> '')
);
)sql";
}

}  // namespace norvo::db::migrations
