// Causes the store's own operations build for failures SQLite does not
// report itself, so they go through the same mappers as the library's.
#pragma once

#include <string>
#include <utility>

#include "core/db_error.h"
#include "store/mod.h"

namespace norvo::db {

// A query that yields no row where one is required.
SqliteError no_row_error();
// A stored value that does not convert to what the column must hold.
SqliteError conversion_error(std::string message);

// Runs statements whose SQLite failures are answered by one mapper:
// guarded(log_sqlite_storage_failure, [&] { ... }).
template <class Mapper, class F>
decltype(auto) guarded(Mapper&& map, F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const SqliteError& e) {
    throw map(e);
  }
}

}  // namespace norvo::db
