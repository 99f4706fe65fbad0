/*
 * Passes the store's SqliteError and DbError failures to the shared logging mappers, and builds
 * the SqliteErrors the store raises itself when a row is missing or a value does not convert.
 */
#include "db/store_failures.h"

namespace norvo::db {

namespace {

// The mappers take norvo::SqliteError, a different type from the norvo::db one, so both codes and
// the message are copied over.
norvo::SqliteError as_cause(const SqliteError& e) {
  return norvo::SqliteError{e.code(), e.extended_code(), e.message()};
}

}  // namespace

CommandError sqlite_storage_failure(const SqliteError& cause) {
  return log_sqlite_storage_failure(as_cause(cause));
}

CommandError outbox_failure(const SqliteError& cause) {
  return log_outbox_failure(as_cause(cause));
}

// Only the text crosses here; the kind and any SQLite source stay behind.
CommandError storage_failure(const DbError& cause) { return log_text_storage_failure(cause.what()); }

SqliteError no_row_error() {
  return SqliteError(SQLITE_NOTFOUND, SQLITE_NOTFOUND, "Query returned no rows");
}

SqliteError conversion_error(std::string message) {
  return SqliteError(SQLITE_MISMATCH, SQLITE_MISMATCH, std::move(message));
}

}  // namespace norvo::db
