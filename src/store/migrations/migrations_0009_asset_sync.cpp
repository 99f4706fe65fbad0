/*
 * Lets assets with equal hashes live in one workspace and adds a table of asset downloads to be
 * tried again.
 */
#include "store/migrations.h"

namespace norvo::db::migrations {

// The new hash index is not unique. asset_id has no foreign key, so a download can be recorded
// before its asset has a row.
std::string m0009_asset_sync() {
  return R"sql(
DROP INDEX uq_note_assets_ws_sha;
CREATE INDEX idx_note_assets_ws_sha ON note_assets(workspace_id, sha256);
CREATE TABLE sync_asset_downloads (
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  asset_id TEXT NOT NULL CHECK (length(asset_id) = 36),
  state_json TEXT NOT NULL CHECK (json_valid(state_json) AND json_type(state_json) = 'object'),
  attempts INTEGER NOT NULL DEFAULT 0 CHECK (attempts >= 0),
  next_attempt_at TEXT NOT NULL CHECK (trim(next_attempt_at) <> ''),
  last_error TEXT NULL,
  created_at TEXT NOT NULL CHECK (trim(created_at) <> ''),
  PRIMARY KEY (workspace_id, asset_id)
);
)sql";
}

}  // namespace norvo::db::migrations
