/*
 * Gives stored assets a bounded sync revision; rows already present start at 1.
 */
#include "store/migrations.h"

namespace norvo::db::migrations {

std::string m0010_asset_revision() {
  return R"sql(
ALTER TABLE note_assets ADD COLUMN sync_revision INTEGER NOT NULL DEFAULT 1
  CHECK (sync_revision BETWEEN 1 AND 9007199254740991);
)sql";
}

}  // namespace norvo::db::migrations
