/*
 * Records the calendar shares a workspace hands out, and marks subscriptions that come from a
 * share with its id, owner and revision.
 */
#include "store/migrations.h"

namespace norvo::db::migrations {

// An outgoing share can be stored before it has a key or a fingerprint, with feed_revision at 0.
// It is deleted with its workspace, while 'STOPPED' is a status that leaves the row in place.
std::string m0018_calendar_shares() {
  // share_id must be added before the index that names it. The index allows one subscription per
  // share and leaves out ordinary subscriptions, whose share_id is NULL.
  return R"sql(
CREATE TABLE calendar_shares_out (
  id TEXT NOT NULL PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  target_label TEXT NOT NULL CHECK (length(trim(target_label)) BETWEEN 1 AND 254),
  target_name TEXT NULL CHECK (target_name IS NULL OR length(target_name) <= 255),
  status TEXT NOT NULL CHECK (status IN ('PENDING', 'ACCEPTED', 'DECLINED', 'STOPPED')),
  share_key BLOB NULL,
  key_delivered INTEGER NOT NULL DEFAULT 0 CHECK (key_delivered IN (0, 1)),
  feed_fingerprint TEXT NULL CHECK (feed_fingerprint IS NULL OR length(feed_fingerprint) = 64),
  feed_revision INTEGER NOT NULL DEFAULT 0 CHECK (feed_revision >= 0),
  last_error TEXT NULL CHECK (last_error IS NULL OR length(last_error) <= 500),
  created_at TEXT NOT NULL CHECK (trim(created_at) <> ''),
  updated_at TEXT NOT NULL CHECK (trim(updated_at) <> '')
);
CREATE INDEX idx_calendar_shares_out_workspace ON calendar_shares_out(workspace_id);

ALTER TABLE calendar_subscriptions ADD COLUMN share_id TEXT NULL
  CHECK (share_id IS NULL OR length(share_id) = 36);
ALTER TABLE calendar_subscriptions ADD COLUMN share_owner TEXT NULL
  CHECK (share_owner IS NULL OR length(share_owner) <= 255);
ALTER TABLE calendar_subscriptions ADD COLUMN share_revision INTEGER NOT NULL DEFAULT 0
  CHECK (share_revision >= 0);
CREATE UNIQUE INDEX idx_calendar_subscriptions_share ON calendar_subscriptions(share_id)
  WHERE share_id IS NOT NULL;
)sql";
}

}  // namespace norvo::db::migrations
