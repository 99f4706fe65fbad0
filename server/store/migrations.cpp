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
      // 2: sync: the account's public key and recovery blob, spaces with
      // their members and key deliveries, every entity's last sealed state,
      // accepted mutation ids and image contents. Nothing here is in clear.
      R"sql(
CREATE TABLE sync_account_keys (
  account_id TEXT PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
  public_key BLOB NOT NULL,
  recovery_blob BLOB NOT NULL
);
CREATE TABLE sync_spaces (
  id TEXT PRIMARY KEY,
  owner_account_id TEXT NOT NULL,
  key_version INTEGER NOT NULL DEFAULT 1,
  head INTEGER NOT NULL DEFAULT 0,
  editors_events INTEGER NOT NULL DEFAULT 1,
  editors_polls INTEGER NOT NULL DEFAULT 1,
  editors_add_events INTEGER NOT NULL DEFAULT 1,
  needs_rotation INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE sync_members (
  space_id TEXT NOT NULL REFERENCES sync_spaces(id) ON DELETE CASCADE,
  account_id TEXT NOT NULL,
  role TEXT NOT NULL,
  joined_ms INTEGER NOT NULL,
  PRIMARY KEY (space_id, account_id)
);
CREATE TABLE sync_deliveries (
  space_id TEXT NOT NULL REFERENCES sync_spaces(id) ON DELETE CASCADE,
  key_version INTEGER NOT NULL,
  account_id TEXT NOT NULL,
  delivered_key BLOB NOT NULL,
  PRIMARY KEY (space_id, key_version, account_id)
);
CREATE TABLE sync_entities (
  space_id TEXT NOT NULL REFERENCES sync_spaces(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  entity_id TEXT NOT NULL,
  revision INTEGER NOT NULL,
  deleted INTEGER NOT NULL,
  sealed TEXT NOT NULL,
  sequence INTEGER NOT NULL,
  author_account_id TEXT NOT NULL,
  author_role TEXT NOT NULL,
  PRIMARY KEY (space_id, kind, entity_id)
);
CREATE INDEX sync_entities_sequence ON sync_entities(space_id, sequence);
CREATE TABLE sync_mutations (
  space_id TEXT NOT NULL REFERENCES sync_spaces(id) ON DELETE CASCADE,
  mutation_id TEXT NOT NULL,
  PRIMARY KEY (space_id, mutation_id)
);
CREATE TABLE sync_assets (
  space_id TEXT NOT NULL REFERENCES sync_spaces(id) ON DELETE CASCADE,
  asset_id TEXT NOT NULL,
  sealed BLOB NOT NULL,
  PRIMARY KEY (space_id, asset_id)
);
)sql",
      // 3: the errors clients report by themselves, one row per kind and
      // text, and who met them in which version. Rows stay when an account
      // is deleted: the queue shows "Conta apagada".
      R"sql(
CREATE TABLE error_reports (
  id TEXT PRIMARY KEY,
  tipo TEXT NOT NULL,
  texto TEXT NOT NULL,
  first_at TEXT NOT NULL,
  last_at TEXT NOT NULL,
  estado TEXT NOT NULL DEFAULT 'aberto',
  resolved_at TEXT,
  resolved_by TEXT,
  resolved_version TEXT,
  UNIQUE (tipo, texto)
);
CREATE TABLE error_report_hits (
  error_id TEXT NOT NULL REFERENCES error_reports(id) ON DELETE CASCADE,
  account_id TEXT NOT NULL,
  versao TEXT NOT NULL,
  vezes INTEGER NOT NULL,
  first_at TEXT NOT NULL,
  last_at TEXT NOT NULL,
  PRIMARY KEY (error_id, account_id, versao)
);
)sql",
      // 4: organizations, reports and their replies, notices, the staff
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
      // 5: the change counter of each account (the long poll's tick) and
      // the epoch drawn with this database.
      R"sql(
CREATE TABLE sync_ticks (
  account_id TEXT PRIMARY KEY,
  tick INTEGER NOT NULL
);
CREATE TABLE sync_epoch (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  epoch TEXT NOT NULL
);
)sql",
      // 6: one sealed document per account and account-data kind.
      R"sql(
CREATE TABLE sync_account_data (
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  revision INTEGER NOT NULL CHECK (revision >= 1),
  sealed BLOB NOT NULL,
  PRIMARY KEY (account_id, kind)
);
)sql",
      // 7: invitations to a space. One by e-mail for an address without an
      // account waits with the address alone until an account confirms it.
      R"sql(
CREATE TABLE sync_invites (
  id TEXT PRIMARY KEY,
  space_id TEXT NOT NULL REFERENCES sync_spaces(id) ON DELETE CASCADE,
  inviter_account_id TEXT NOT NULL,
  target_account_id TEXT,
  target_email_key TEXT,
  label TEXT NOT NULL,
  role TEXT NOT NULL,
  status TEXT NOT NULL,
  created_ms INTEGER NOT NULL
);
CREATE INDEX sync_invites_space ON sync_invites(space_id);
CREATE INDEX sync_invites_target ON sync_invites(target_account_id);
)sql",
      // 8: a new computer's requests for the account key: the public key
      // made for the request and, once another computer approved it, the
      // key sealed to it. Each goes with its account or its device.
      R"sql(
CREATE TABLE sync_approvals (
  id TEXT PRIMARY KEY,
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  device_id TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
  public_key BLOB NOT NULL,
  device_name TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  expires_ms INTEGER NOT NULL,
  status TEXT NOT NULL,
  sealed BLOB
);
CREATE INDEX sync_approvals_account ON sync_approvals(account_id);
CREATE INDEX sync_approvals_device ON sync_approvals(device_id);
)sql",
      // 9: calendar shares between two accounts, with the share's key as
      // delivered to the recipient and the latest feed, both sealed.
      R"sql(
CREATE TABLE calendar_shares (
  id TEXT PRIMARY KEY,
  owner_account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  recipient_account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  status TEXT NOT NULL CHECK (status IN ('PENDING', 'ACCEPTED', 'DECLINED')),
  delivered_key BLOB,
  feed_revision INTEGER NOT NULL DEFAULT 0,
  sealed_feed BLOB,
  created_ms INTEGER NOT NULL
);
CREATE INDEX calendar_shares_owner ON calendar_shares(owner_account_id);
CREATE INDEX calendar_shares_recipient ON calendar_shares(recipient_account_id);
)sql",
      // 10: when codes were asked for, so each address gets only a few
      // fresh codes (and fresh tries) an hour. Codes are now kept under a
      // key outside the database; the earlier ones, kept as plain SHA-256,
      // go.
      R"sql(
CREATE TABLE code_requests (
  account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  purpose TEXT NOT NULL,
  at_ms INTEGER NOT NULL
);
CREATE INDEX code_requests_account ON code_requests(account_id, purpose);
DELETE FROM codes;
)sql",
      // 11: which mutation, from which device, wrote each item's current
      // revision, so a computer whose answer was lost can tell its own
      // write from another's in a conflict.
      R"sql(
ALTER TABLE sync_entities ADD COLUMN mutation_id TEXT;
ALTER TABLE sync_entities ADD COLUMN device_id TEXT;
)sql",
      // 12: the account that first wrote each item, the only one whose
      // private mark the server honours on it. The server kept no history
      // before this, so an item's latest writer stands in for it.
      R"sql(
ALTER TABLE sync_entities ADD COLUMN first_author_account_id TEXT;
UPDATE sync_entities SET first_author_account_id = author_account_id;
)sql",
  };
  return steps;
}

}  // namespace norvo::server
