/*
 * Moves special outcomes into a list: 'MAKEUP' becomes 'HELD' with extras '["MAKEUP"]'. Both
 * assignments read the old outcome.
 */
#include "store/migrations.h"

namespace norvo::db::migrations {

std::string m0023_session_record_extras() {
  return R"sql(
ALTER TABLE session_records ADD COLUMN extras TEXT NOT NULL DEFAULT '[]'
  CHECK (json_valid(extras) AND json_type(extras) = 'array');
UPDATE session_records SET extras = json_array(outcome), outcome = 'HELD'
  WHERE outcome IN ('MAKEUP', 'EXTRA', 'PAID_ONESHOT', 'DOUBLE');
)sql";
}

}  // namespace norvo::db::migrations
