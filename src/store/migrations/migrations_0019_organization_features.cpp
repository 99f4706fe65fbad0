/*
 * Adds a JSON array of at most 2000 characters to outgoing shares; existing ones start with '[]'.
 */
#include "store/migrations.h"

namespace norvo::db::migrations {

std::string m0019_organization_features() {
  return R"sql(
ALTER TABLE calendar_shares_out ADD COLUMN organization_features TEXT NOT NULL DEFAULT '[]'
  CHECK (json_valid(organization_features) AND json_type(organization_features) = 'array'
    AND length(organization_features) <= 2000);
)sql";
}

}  // namespace norvo::db::migrations
