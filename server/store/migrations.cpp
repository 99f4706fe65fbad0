#include "server/store/migrations.h"

namespace norvo::server {

const std::vector<const char*>& migrations() {
  static const std::vector<const char*> steps = {
      // 1: accounts, their devices (one per sign-in) and sessions, codes.
      // Tokens and codes are kept only as SHA-256.
      R"sql(
CREATE TABLE accounts (
  id TEXT PRIMARY KEY,
  username TEXT NOT NULL UNIQUE,
  email TEXT NOT NULL,
  email_key TEXT NOT NULL UNIQUE,
  email_verified INTEGER NOT NULL DEFAULT 0,
  phone TEXT,
  display_name TEXT NOT NULL,
  password_hash TEXT,
  google_subject TEXT UNIQUE,
  created_at TEXT NOT NULL,
  team INTEGER NOT NULL DEFAULT 0,
  disabled INTEGER NOT NULL DEFAULT 0,
  avatar_type TEXT,
  avatar BLOB,
  avatar_updated_at TEXT
);
CREATE TABLE devices (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  last_used_ms INTEGER NOT NULL,
  refresh_hash TEXT NOT NULL UNIQUE,
  previous_refresh_hash TEXT UNIQUE,
  previous_until_ms INTEGER,
  disconnected_ms INTEGER,
  wipe INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX devices_account ON devices(account_id);
CREATE TABLE access_tokens (
  token_hash TEXT PRIMARY KEY,
  device_id TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
  expires_ms INTEGER NOT NULL
);
CREATE INDEX access_tokens_device ON access_tokens(device_id);
CREATE TABLE codes (
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  purpose TEXT NOT NULL,
  code_hash TEXT NOT NULL,
  expires_ms INTEGER NOT NULL,
  wrong_tries INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (account_id, purpose)
);
)sql",
      // 2: organizations, reports and their replies, notices, the staff
      // log, and what a ban records.
      R"sql(
ALTER TABLE accounts ADD COLUMN disabled_ms INTEGER;
ALTER TABLE accounts ADD COLUMN disabled_reason TEXT;
CREATE TABLE organizations (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  features TEXT NOT NULL,
  redeem_code TEXT NOT NULL UNIQUE,
  created_ms INTEGER NOT NULL
);
CREATE TABLE organization_members (
  organization_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  role TEXT NOT NULL,
  joined_ms INTEGER NOT NULL,
  PRIMARY KEY (organization_id, account_id)
);
CREATE INDEX organization_members_account ON organization_members(account_id);
CREATE TABLE reports (
  id TEXT PRIMARY KEY,
  account_id TEXT REFERENCES accounts(id) ON DELETE SET NULL,
  kind TEXT NOT NULL,
  text TEXT NOT NULL,
  app_version TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  status TEXT NOT NULL DEFAULT 'aberto',
  closed_by TEXT,
  closed_ms INTEGER
);
CREATE INDEX reports_account ON reports(account_id);
CREATE TABLE report_images (
  report_id TEXT NOT NULL REFERENCES reports(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  name TEXT NOT NULL,
  mime TEXT NOT NULL,
  bytes BLOB NOT NULL,
  PRIMARY KEY (report_id, position)
);
CREATE TABLE report_entries (
  id TEXT PRIMARY KEY,
  report_id TEXT NOT NULL REFERENCES reports(id) ON DELETE CASCADE,
  internal INTEGER NOT NULL,
  by_name TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  text TEXT NOT NULL,
  seen INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX report_entries_report ON report_entries(report_id);
CREATE TABLE notices (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  audience TEXT NOT NULL,
  by_name TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  starts_ms INTEGER NOT NULL,
  ends_ms INTEGER NOT NULL,
  ended INTEGER NOT NULL DEFAULT 0,
  title TEXT NOT NULL,
  text TEXT NOT NULL,
  button TEXT NOT NULL,
  link TEXT NOT NULL,
  image_mime TEXT,
  image BLOB
);
CREATE TABLE notice_settings (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  banner_active INTEGER NOT NULL,
  banner_text TEXT NOT NULL,
  banner_kind TEXT NOT NULL,
  min_version TEXT,
  min_version_text TEXT
);
INSERT INTO notice_settings VALUES (1, 0, '', 'info', NULL, NULL);
CREATE TABLE staff_log (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  created_ms INTEGER NOT NULL,
  by_name TEXT NOT NULL,
  action TEXT NOT NULL,
  target_name TEXT NOT NULL,
  note TEXT NOT NULL
);
)sql",
  };
  return steps;
}

}  // namespace norvo::server
