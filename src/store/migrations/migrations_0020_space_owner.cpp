/*
 * Adds an optional owner account to sync links; links already stored keep it NULL.
 */
#include "store/migrations.h"

namespace norvo::db::migrations {

std::string m0020_space_owner() {
  return R"sql(
ALTER TABLE sync_links ADD COLUMN owner_account_id TEXT NULL
  CHECK (owner_account_id IS NULL OR length(owner_account_id) BETWEEN 1 AND 64);
)sql";
}

}  // namespace norvo::db::migrations
