#include "store/migrations.h"

namespace norvo::db::migrations {

// A received change that could not be written yet (its entity still has a
// local change on the way, or a row of this store refuses it) is kept here
// and applied again later, so the pull cursor moving past it loses nothing.
std::string m0026_sync_held_items() {
  return R"sql(
CREATE TABLE sync_held_items (
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  entity_type TEXT NOT NULL CHECK (trim(entity_type) <> ''),
  entity_id TEXT NOT NULL CHECK (trim(entity_id) <> ''),
  resulting_revision INTEGER NOT NULL,
  is_delete INTEGER NOT NULL CHECK (is_delete IN (0, 1)),
  state_json TEXT NOT NULL,
  account_id TEXT NULL,
  author_role TEXT NULL,
  reason TEXT NOT NULL CHECK (reason IN ('WAITING', 'FAILED')),
  message TEXT NULL,
  held_at TEXT NOT NULL CHECK (trim(held_at) <> ''),
  PRIMARY KEY (workspace_id, entity_type, entity_id)
);
)sql" + sync_notices_table("sync_notices_0026",
                           "'MERGED', 'FORKED', 'KEPT_IN_TRASH', 'THEIRS_KEPT', 'DELETE_KEPT', "
                           "'LEFT_SPACE', 'NOT_APPLIED'") +
         R"sql(
INSERT INTO sync_notices_0026 SELECT * FROM sync_notices;
DROP TABLE sync_notices;
ALTER TABLE sync_notices_0026 RENAME TO sync_notices;
CREATE INDEX idx_sync_notices_unseen ON sync_notices(workspace_id, created_at)
  WHERE seen_at IS NULL;
)sql";
}

}  // namespace norvo::db::migrations
