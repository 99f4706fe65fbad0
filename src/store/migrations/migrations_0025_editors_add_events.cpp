/*
 * Adds a third editors switch, copied from editors_events so a link set to 0 stays at 0.
 */
#include "store/migrations.h"

namespace norvo::db::migrations {

std::string m0025_editors_add_events() {
  return R"sql(
ALTER TABLE sync_links ADD COLUMN editors_add_events INTEGER NOT NULL DEFAULT 1
  CHECK (editors_add_events IN (0, 1));
UPDATE sync_links SET editors_add_events = editors_events;
)sql";
}

}  // namespace norvo::db::migrations
