// SQLite failures inside the block writers and readers become the logged
// storage failure (STORAGE_ERROR) that the command answers.
#pragma once

#include <utility>

#include "core/db_error.h"
#include "store/rows.h"

namespace norvo::db {

template <class Job>
decltype(auto) with_storage_errors(Job&& job) {
  try {
    return std::forward<Job>(job)();
  } catch (const SqliteError& e) {
    throw log_sqlite_storage_failure(e);
  }
}

}  // namespace norvo::db
