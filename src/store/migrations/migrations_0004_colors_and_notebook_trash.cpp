/*
 * Builds the SQL that gives events an optional colour of their own and notebooks a trash state.
 */
#include "store/migrations.h"

namespace norvo::db::migrations {

std::string m0004_colors_and_notebook_trash() {
  // The CHECK on trashed_at reads is_trashed, so that column has to be added first. Existing
  // notebooks get 0 and NULL, which satisfies it. A colour is a hash sign and six hex digits:
  // '#1a2B3c' passes, '#fff' does not.
  return R"sql(
ALTER TABLE events ADD COLUMN color TEXT NULL CHECK (color IS NULL OR color GLOB '#[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]');
ALTER TABLE notebooks ADD COLUMN is_trashed INTEGER NOT NULL DEFAULT 0 CHECK (is_trashed IN (0, 1));
ALTER TABLE notebooks ADD COLUMN trashed_at TEXT NULL CHECK (
  (is_trashed = 0 AND trashed_at IS NULL) OR (is_trashed = 1 AND trashed_at IS NOT NULL));
)sql";
}

}  // namespace norvo::db::migrations
