/*
 * Builds the SQL for images stored as blobs inside the database, each owned by a workspace and
 * deleted with it.
 */
#include "store/migrations.h"

namespace norvo::db::migrations {

std::string m0005_note_assets() {
  // The length of a BLOB is its byte count, so byte_size must match the stored data exactly, from
  // 1 byte up to 10 MiB; an empty image is refused. The unique index rejects a second row with the
  // same hash in one workspace, while another workspace can hold its own copy.
  return R"sql(
CREATE TABLE note_assets (
  id TEXT NOT NULL PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  mime TEXT NOT NULL CHECK (mime IN ('image/png', 'image/jpeg', 'image/gif', 'image/webp')),
  byte_size INTEGER NOT NULL CHECK (byte_size BETWEEN 1 AND 10485760),
  sha256 TEXT NOT NULL CHECK (length(sha256) = 64),
  data BLOB NOT NULL CHECK (length(data) = byte_size),
  width INTEGER NULL CHECK (width IS NULL OR width > 0),
  height INTEGER NULL CHECK (height IS NULL OR height > 0),
  created_at TEXT NOT NULL
);
CREATE UNIQUE INDEX uq_note_assets_ws_sha ON note_assets(workspace_id, sha256);
)sql";
}

}  // namespace norvo::db::migrations
