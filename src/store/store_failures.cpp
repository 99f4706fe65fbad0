/*
 * Builds SqliteError values by hand, passing the same SQLite code for both of the numeric
 * arguments.
 */
#include "store/store_failures.h"

namespace norvo::db {

SqliteError no_row_error() {
  return SqliteError(SQLITE_NOTFOUND, SQLITE_NOTFOUND, "Query returned no rows");
}

SqliteError conversion_error(std::string message) {
  return SqliteError(SQLITE_MISMATCH, SQLITE_MISMATCH, std::move(message));
}

}  // namespace norvo::db
