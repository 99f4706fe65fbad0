/*
 * Builds the SQL for notes and what hangs off them: notebooks, ordered blocks, properties, tags,
 * numbered versions and links between notes. Deleting a workspace or a note cascades to its
 * dependants, while deleting a notebook only clears notebook_id on its notes. The foreign keys
 * can't say that both ends of a relation share a workspace, so triggers compare the two sides on
 * insert. That comparison stays true later because other triggers forbid changing workspace_id on
 * notebooks, notes and tags, and forbid updating note_tags and note_links, so the two groups of
 * triggers depend on each other.
 */
#include "store/migrations.h"

namespace norvo::db::migrations {

// If a new row names a notebook, tag or note that doesn't exist, the trigger's subquery yields
// NULL, the comparison is NULL and the trigger stays silent; the foreign key then rejects the row,
// which needs foreign key enforcement on for the connection. The NULL test on notebook_id lets ON
// DELETE SET NULL pass the update trigger. An UPDATE on note_tags or note_links aborts even when
// it changes nothing, so a new anchor text takes a DELETE and an INSERT. With anchor_text in the
// key, one pair of notes can be linked several times under different texts.
std::string m0001_local_notes() {
  // is_trashed and trashed_at must change in the same UPDATE, since the CHECK sees each row as
  // written. SQLite also tests UNIQUE row by row, not at commit, so swapping the blocks at
  // positions 0 and 1 needs a detour through a free one such as 5; negative positions are barred.
  // For block ids, 'blk_a1' passes, 'blk_' fails because the pattern wants one more character, and
  // 'blk_a.b' fails on the dot. A version keeps author_name after its user is deleted and
  // author_id becomes NULL; agent_identifier is required for AGENT and must be NULL for USER.
  return R"sql(
CREATE TABLE notebooks (
  id TEXT NOT NULL PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  name TEXT NOT NULL CHECK (trim(name) <> '' AND length(name) <= 255),
  color TEXT NULL,
  icon TEXT NULL,
  sort_order INTEGER NOT NULL DEFAULT 0 CHECK (sort_order >= 0),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX idx_notebooks_workspace ON notebooks(workspace_id);
CREATE INDEX idx_notebooks_ws_order ON notebooks(workspace_id, sort_order, created_at, id);

CREATE TABLE notes (
  id TEXT NOT NULL PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  notebook_id TEXT NULL REFERENCES notebooks(id) ON DELETE SET NULL,
  title TEXT NOT NULL DEFAULT 'Sem Título' CHECK (trim(title) <> '' AND length(title) <= 255),
  is_favorite INTEGER NOT NULL DEFAULT 0 CHECK (is_favorite IN (0, 1)),
  is_trashed INTEGER NOT NULL DEFAULT 0 CHECK (is_trashed IN (0, 1)),
  trashed_at TEXT NULL,
  content_revision INTEGER NOT NULL DEFAULT 1 CHECK (content_revision >= 1),
  current_version INTEGER NOT NULL DEFAULT 1 CHECK (current_version >= 1),
  snippet TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  CONSTRAINT chk_notes_trash_state CHECK (
    (is_trashed = 0 AND trashed_at IS NULL) OR (is_trashed = 1 AND trashed_at IS NOT NULL))
);
CREATE INDEX idx_notes_workspace ON notes(workspace_id);
CREATE INDEX idx_notes_notebook ON notes(notebook_id);
CREATE INDEX idx_notes_ws_active ON notes(workspace_id, is_trashed, updated_at DESC);
CREATE INDEX idx_notes_ws_favorite ON notes(workspace_id, is_favorite) WHERE is_trashed = 0;

CREATE TABLE blocks (
  id TEXT NOT NULL PRIMARY KEY,
  note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  type TEXT NOT NULL CHECK (type IN ('paragraph', 'heading', 'bullet_list_item',
    'ordered_list_item', 'task_item', 'code_block', 'callout', 'blockquote', 'divider',
    'table', 'table_row', 'table_cell', 'image')),
  content TEXT NOT NULL DEFAULT '',
  properties_json TEXT NOT NULL DEFAULT '{}',
  position_order INTEGER NOT NULL CHECK (position_order >= 0),
  CONSTRAINT uq_blocks_note_order UNIQUE (note_id, position_order),
  CONSTRAINT chk_blocks_id_format CHECK (
    id GLOB 'blk_?*' AND substr(id, 5) NOT GLOB '*[^A-Za-z0-9_-]*')
);
CREATE INDEX idx_blocks_note ON blocks(note_id);

CREATE TABLE note_properties (
  id TEXT NOT NULL PRIMARY KEY,
  note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  key TEXT NOT NULL CHECK (trim(key) <> '' AND length(key) <= 50),
  value_type TEXT NOT NULL CHECK (value_type IN ('text', 'number', 'boolean', 'date', 'select')),
  value TEXT NOT NULL DEFAULT '',
  position_order INTEGER NOT NULL DEFAULT 0 CHECK (position_order >= 0),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  CONSTRAINT uq_note_properties_key UNIQUE (note_id, key),
  CONSTRAINT uq_note_properties_order UNIQUE (note_id, position_order)
);
CREATE INDEX idx_note_properties_note ON note_properties(note_id);

CREATE TABLE tags (
  id TEXT NOT NULL PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  name TEXT NOT NULL CHECK (trim(name) <> '' AND length(name) <= 50),
  normalized_name TEXT NOT NULL CHECK (length(normalized_name) BETWEEN 1 AND 50),
  color TEXT NULL,
  created_at TEXT NOT NULL,
  CONSTRAINT uq_tags_ws_normalized UNIQUE (workspace_id, normalized_name)
);
CREATE INDEX idx_tags_workspace ON tags(workspace_id);

CREATE TABLE note_tags (
  note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  tag_id TEXT NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL,
  PRIMARY KEY (note_id, tag_id)
);
CREATE INDEX idx_note_tags_tag ON note_tags(tag_id);

CREATE TABLE note_versions (
  id TEXT NOT NULL PRIMARY KEY,
  note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  version_number INTEGER NOT NULL CHECK (version_number >= 1),
  title_snapshot TEXT NOT NULL CHECK (trim(title_snapshot) <> '' AND length(title_snapshot) <= 255),
  content_hash TEXT NOT NULL CHECK (length(content_hash) = 64 AND content_hash NOT GLOB '*[^0-9a-f]*'),
  materialized_content_json TEXT NOT NULL,
  author_id TEXT NULL REFERENCES users(id) ON DELETE SET NULL,
  author_type TEXT NOT NULL DEFAULT 'USER' CHECK (author_type IN ('USER', 'AGENT')),
  author_name TEXT NOT NULL CHECK (trim(author_name) <> ''),
  agent_identifier TEXT NULL,
  change_summary TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  CONSTRAINT chk_author_agent CHECK (
    (author_type = 'AGENT' AND agent_identifier IS NOT NULL AND trim(agent_identifier) <> '') OR
    (author_type = 'USER' AND agent_identifier IS NULL)),
  CONSTRAINT uq_note_versions_num UNIQUE (note_id, version_number)
);
CREATE INDEX idx_note_versions_note ON note_versions(note_id, version_number DESC);

CREATE TABLE note_links (
  source_note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  target_note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  anchor_text TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  PRIMARY KEY (source_note_id, target_note_id, anchor_text)
);
CREATE INDEX idx_note_links_target ON note_links(target_note_id);

CREATE TRIGGER trg_immut_notebook_workspace_id
BEFORE UPDATE OF workspace_id ON notebooks
WHEN NEW.workspace_id IS NOT OLD.workspace_id
BEGIN
  SELECT RAISE(ABORT, 'Imutabilidade de Workspace: A transferência de caderno entre workspaces não é permitida.');
END;

CREATE TRIGGER trg_chk_note_notebook_ws_insert
BEFORE INSERT ON notes
WHEN NEW.notebook_id IS NOT NULL
  AND (SELECT workspace_id FROM notebooks WHERE id = NEW.notebook_id) <> NEW.workspace_id
BEGIN
  SELECT RAISE(ABORT, 'Incoerência de Workspace: O caderno especificado não pertence ao mesmo workspace da nota.');
END;

CREATE TRIGGER trg_chk_note_notebook_ws_update
BEFORE UPDATE OF workspace_id, notebook_id ON notes
WHEN NEW.notebook_id IS NOT NULL
  AND (SELECT workspace_id FROM notebooks WHERE id = NEW.notebook_id) <> NEW.workspace_id
BEGIN
  SELECT RAISE(ABORT, 'Incoerência de Workspace: O caderno especificado não pertence ao mesmo workspace da nota.');
END;

CREATE TRIGGER trg_immut_note_workspace_id
BEFORE UPDATE OF workspace_id ON notes
WHEN NEW.workspace_id IS NOT OLD.workspace_id
BEGIN
  SELECT RAISE(ABORT, 'Imutabilidade de Workspace: A transferência de nota entre workspaces não é permitida.');
END;

CREATE TRIGGER trg_immut_tag_workspace_id
BEFORE UPDATE OF workspace_id ON tags
WHEN NEW.workspace_id IS NOT OLD.workspace_id
BEGIN
  SELECT RAISE(ABORT, 'Imutabilidade de Workspace: A transferência de tag entre workspaces não é permitida.');
END;

CREATE TRIGGER trg_chk_note_tags_ws_insert
BEFORE INSERT ON note_tags
WHEN (SELECT workspace_id FROM notes WHERE id = NEW.note_id)
  <> (SELECT workspace_id FROM tags WHERE id = NEW.tag_id)
BEGIN
  SELECT RAISE(ABORT, 'Incoerência de Workspace: A tag não pertence ao mesmo workspace da nota.');
END;

CREATE TRIGGER trg_immut_note_tags_update
BEFORE UPDATE ON note_tags
BEGIN
  SELECT RAISE(ABORT, 'Imutabilidade: Relações note_tags são imutáveis; utilize DELETE e INSERT.');
END;

CREATE TRIGGER trg_chk_note_links_ws_insert
BEFORE INSERT ON note_links
WHEN (SELECT workspace_id FROM notes WHERE id = NEW.source_note_id)
  <> (SELECT workspace_id FROM notes WHERE id = NEW.target_note_id)
BEGIN
  SELECT RAISE(ABORT, 'Incoerência de Workspace: Não são permitidos links entre notas de workspaces distintos.');
END;

CREATE TRIGGER trg_immut_note_links_update
BEFORE UPDATE ON note_links
BEGIN
  SELECT RAISE(ABORT, 'Imutabilidade: Relações note_links são imutáveis; utilize DELETE e INSERT.');
END;
)sql";
}

}  // namespace norvo::db::migrations
