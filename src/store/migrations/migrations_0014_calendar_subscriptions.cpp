/*
 * Records calendar subscriptions and, for each external uid in them, a fingerprint of 64
 * characters.
 */
#include "store/migrations.h"

namespace norvo::db::migrations {

// Deleting the user, workspace or calendar deletes the subscription and, through it, its items.
// Deleting the import only clears import_id. The name is measured after trimming, so three spaces
// are refused, while a color is either NULL or seven characters starting with '#'.
std::string m0014_calendar_subscriptions() {
  return R"sql(
CREATE TABLE calendar_subscriptions (
  id TEXT NOT NULL PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  calendar_id TEXT NOT NULL REFERENCES calendars(id) ON DELETE CASCADE,
  import_id TEXT NULL REFERENCES event_imports(id) ON DELETE SET NULL,
  name TEXT NOT NULL CHECK (length(trim(name)) BETWEEN 1 AND 255),
  color TEXT NULL CHECK (color IS NULL OR (length(color) = 7 AND substr(color, 1, 1) = '#')),
  created_at TEXT NOT NULL CHECK (trim(created_at) <> ''),
  last_checked_at TEXT NULL,
  last_ok_at TEXT NULL,
  last_error TEXT NULL CHECK (last_error IS NULL OR length(last_error) <= 500)
);
CREATE INDEX idx_calendar_subscriptions_calendar ON calendar_subscriptions(calendar_id);

CREATE TABLE calendar_subscription_items (
  subscription_id TEXT NOT NULL REFERENCES calendar_subscriptions(id) ON DELETE CASCADE,
  external_uid TEXT NOT NULL CHECK (length(external_uid) BETWEEN 1 AND 1000),
  fingerprint TEXT NOT NULL CHECK (length(fingerprint) = 64),
  PRIMARY KEY (subscription_id, external_uid)
);
)sql";
}

}  // namespace norvo::db::migrations
