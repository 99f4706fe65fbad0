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
      // 3: the change counter of each account (the long poll's tick) and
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
  };
  return steps;
}

}  // namespace norvo::server
