/*
 * Adds owners to notebooks and assets and a visibility to notes. Existing notes become 'EDITABLE',
 * and existing notebooks and assets keep a NULL owner, which the checks accept.
 */
#include "store/migrations.h"

namespace norvo::db::migrations {

std::string m0016_notebook_owner_and_note_visibility() {
  return R"sql(
ALTER TABLE notebooks ADD COLUMN owner_id TEXT NULL
  CHECK (owner_id IS NULL OR length(owner_id) BETWEEN 1 AND 64);
ALTER TABLE notes ADD COLUMN visibility TEXT NOT NULL DEFAULT 'EDITABLE'
  CHECK (visibility IN ('PRIVATE', 'VISIBLE', 'EDITABLE'));
ALTER TABLE note_assets ADD COLUMN private_owner TEXT NULL
  CHECK (private_owner IS NULL OR length(private_owner) BETWEEN 1 AND 64);
)sql";
}

}  // namespace norvo::db::migrations
