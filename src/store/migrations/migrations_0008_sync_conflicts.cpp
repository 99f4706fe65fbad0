/*
 * Stores one base state per workspace and note, and a table of notices with an index over the
 * unseen ones.
 */
#include "store/migrations.h"

namespace norvo::db::migrations {

// The index follows the helper's table because it names its columns. It holds only rows whose
// seen_at is NULL. state_json must be a JSON object, so '[]' is refused.
std::string m0008_sync_conflicts() {
  return R"sql(
CREATE TABLE sync_base (
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  entity_type TEXT NOT NULL CHECK (entity_type = 'NOTE'),
  entity_id TEXT NOT NULL CHECK (trim(entity_id) <> ''),
  revision INTEGER NOT NULL CHECK (revision BETWEEN 1 AND 9007199254740991),
  state_json TEXT NOT NULL CHECK (json_valid(state_json) AND json_type(state_json) = 'object'),
  updated_at TEXT NOT NULL CHECK (trim(updated_at) <> ''),
  PRIMARY KEY (workspace_id, entity_type, entity_id)
);
)sql" + sync_notices_table("sync_notices",
                           "'MERGED', 'FORKED', 'KEPT_IN_TRASH', 'THEIRS_KEPT', 'DELETE_KEPT'") +
         R"sql(
CREATE INDEX idx_sync_notices_unseen ON sync_notices(workspace_id, created_at)
  WHERE seen_at IS NULL;
)sql";
}

}  // namespace norvo::db::migrations
