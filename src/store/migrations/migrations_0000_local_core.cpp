/*
 * Builds the SQL text of the base schema: users, the active session, device and settings records,
 * organizations, workspaces, and the membership tables that join users to both. The function runs
 * nothing itself and only returns the text. Deleting an organization or a workspace takes its
 * membership rows along, but a user who is still referenced can't be deleted, and neither can an
 * organization that still has workspaces.
 */
#include "store/migrations.h"

namespace norvo::db::migrations {

// IF NOT EXISTS on each table and index makes this batch a no-op where they are already present. A
// table that exists with different columns is kept as it is, not brought into line.
std::string m0000_local_core() {
  // In active_session and device_meta the primary key can hold just one value, so each has at most
  // one row. A workspace is personal exactly when organization_id is NULL. SQLite treats NULLs as
  // distinct in a UNIQUE constraint, so uq_workspace_org_slug alone would let one owner hold two
  // personal workspaces with the slug 'home'; the partial index on owner_id and slug prevents
  // that.
  return R"sql(
CREATE TABLE IF NOT EXISTS users (
  id TEXT NOT NULL PRIMARY KEY,
  email TEXT NULL UNIQUE,
  display_name TEXT NOT NULL,
  avatar_url TEXT NULL,
  is_provisional INTEGER NOT NULL DEFAULT 0 CHECK (is_provisional IN (0, 1)),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS active_session (
  slot TEXT NOT NULL PRIMARY KEY CHECK (slot = 'current_user'),
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE RESTRICT,
  last_switched_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS device_meta (
  singleton_id INTEGER PRIMARY KEY DEFAULT 1 CHECK (singleton_id = 1),
  device_id TEXT NOT NULL UNIQUE,
  device_name TEXT NOT NULL,
  app_version TEXT NOT NULL,
  os_info TEXT NOT NULL,
  registered_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS app_settings (
  key TEXT NOT NULL PRIMARY KEY,
  value_json TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS organizations (
  id TEXT NOT NULL PRIMARY KEY,
  name TEXT NOT NULL,
  slug TEXT NOT NULL UNIQUE,
  created_by TEXT NOT NULL REFERENCES users(id) ON DELETE RESTRICT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS organization_members (
  organization_id TEXT NOT NULL REFERENCES organizations(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE RESTRICT,
  role TEXT NOT NULL CHECK (role IN ('GLOBAL_ADMIN', 'COORDINATOR', 'MEMBER', 'GUEST')),
  joined_at TEXT NOT NULL,
  PRIMARY KEY (organization_id, user_id)
);
CREATE INDEX IF NOT EXISTS idx_org_members_user ON organization_members(user_id);

CREATE TABLE IF NOT EXISTS workspaces (
  id TEXT NOT NULL PRIMARY KEY,
  organization_id TEXT NULL REFERENCES organizations(id) ON DELETE RESTRICT,
  name TEXT NOT NULL,
  slug TEXT NOT NULL,
  description TEXT NULL,
  owner_id TEXT NOT NULL REFERENCES users(id) ON DELETE RESTRICT,
  is_personal INTEGER NOT NULL DEFAULT 0 CHECK (is_personal IN (0, 1)),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  CONSTRAINT chk_workspace_coherence CHECK (
    (is_personal = 1 AND organization_id IS NULL) OR
    (is_personal = 0 AND organization_id IS NOT NULL)),
  CONSTRAINT uq_workspace_org_slug UNIQUE (organization_id, slug)
);
CREATE UNIQUE INDEX IF NOT EXISTS uq_personal_workspace_slug
  ON workspaces(owner_id, slug) WHERE organization_id IS NULL;
CREATE INDEX IF NOT EXISTS idx_workspaces_org ON workspaces(organization_id);
CREATE INDEX IF NOT EXISTS idx_workspaces_owner ON workspaces(owner_id);

CREATE TABLE IF NOT EXISTS workspace_members (
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE RESTRICT,
  role TEXT NOT NULL CHECK (role IN ('ADMIN', 'EDITOR', 'COMMENTER', 'VIEWER')),
  joined_at TEXT NOT NULL,
  PRIMARY KEY (workspace_id, user_id)
);
CREATE INDEX IF NOT EXISTS idx_ws_members_user ON workspace_members(user_id);
)sql";
}

}  // namespace norvo::db::migrations
