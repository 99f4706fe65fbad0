/*
 * Adds two 0/1 switches for editors to sync links; both start at 1, also on existing links.
 */
#include "store/migrations.h"

namespace norvo::db::migrations {

std::string m0024_space_permissions() {
  return R"sql(
ALTER TABLE sync_links ADD COLUMN editors_events INTEGER NOT NULL DEFAULT 1
  CHECK (editors_events IN (0, 1));
ALTER TABLE sync_links ADD COLUMN editors_polls INTEGER NOT NULL DEFAULT 1
  CHECK (editors_polls IN (0, 1));
)sql";
}

}  // namespace norvo::db::migrations
