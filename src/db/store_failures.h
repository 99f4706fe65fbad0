// How the store's own operations answer the SQLite failures of their
// statements: through the logging mappers, with the cause as the library
// (or the store) described it.
#pragma once

#include <string>

#include "core/db_error.h"
#include "core/errors.h"
#include "db/mod.h"

namespace norvo::db {

// "[DB INTERNAL STORAGE ERROR] " + cause; STORAGE_ERROR with the fixed text.
CommandError sqlite_storage_failure(const SqliteError& cause);
// "[DB INTERNAL OUTBOX ERROR] " + cause; the sync-queue message.
CommandError outbox_failure(const SqliteError& cause);
// A failure reaching the connection, or of a backup.
CommandError storage_failure(const DbError& cause);

// A query that yields no row where one is required.
SqliteError no_row_error();
// A value read from a column that does not convert.
SqliteError conversion_error(std::string message);

}  // namespace norvo::db
