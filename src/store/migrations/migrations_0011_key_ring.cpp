/*
 * Keeps several key versions per workspace, starting from the one each link holds, and rebuilds
 * the notices table to accept 'LEFT_SPACE'.
 */
#include "store/migrations.h"

namespace norvo::db::migrations {

// SELECT * copies by position, so both notices tables need the same column order. Dropping the old
// table drops its index, which is why it is created again.
std::string m0011_key_ring() {
  return R"sql(
CREATE TABLE sync_keys (
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  key_version INTEGER NOT NULL CHECK (key_version >= 1),
  delivered_key BLOB NOT NULL CHECK (length(delivered_key) BETWEEN 73 AND 200),
  PRIMARY KEY (workspace_id, key_version)
);
INSERT INTO sync_keys (workspace_id, key_version, delivered_key)
  SELECT workspace_id, key_version, delivered_key FROM sync_links;
)sql" + sync_notices_table("sync_notices_0011",
                           "'MERGED', 'FORKED', 'KEPT_IN_TRASH', 'THEIRS_KEPT', 'DELETE_KEPT', "
                           "'LEFT_SPACE'") +
         R"sql(
INSERT INTO sync_notices_0011 SELECT * FROM sync_notices;
DROP TABLE sync_notices;
ALTER TABLE sync_notices_0011 RENAME TO sync_notices;
CREATE INDEX idx_sync_notices_unseen ON sync_notices(workspace_id, created_at)
  WHERE seen_at IS NULL;
)sql";
}

}  // namespace norvo::db::migrations
