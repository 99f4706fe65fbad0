// A thin statement layer over the SQLite C interface for the store's own
// operations: every failure is thrown as SqlFailure carrying the library's
// codes and message, so each operation can map it with its own mapper.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "core/errors.h"

namespace norvo::db {

struct SqlFailure {
  int code = SQLITE_ERROR;
  int extended_code = SQLITE_ERROR;
  std::string message;
};

// The failure the connection reports for its last call.
SqlFailure sql_failure(sqlite3* conn, int rc);

// The logging mappers of the store, for failures of our own statements:
// "[DB INTERNAL STORAGE ERROR] " and "[DB INTERNAL OUTBOX ERROR] ".
CommandError sqlite_storage_failure(const SqlFailure& failure);
CommandError outbox_failure(const SqlFailure& failure);

class Stmt {
 public:
  Stmt(sqlite3* conn, std::string_view sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Parameters are 1-based, as in the SQL text (?1, ?2 …).
  Stmt& bind(int index, std::string_view text);
  Stmt& bind(int index, std::int64_t value);
  Stmt& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Stmt& bind(int index, std::nullptr_t);
  Stmt& bind(int index, const std::optional<std::string>& text);
  Stmt& bind(int index, const std::optional<std::int64_t>& value);
  Stmt& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Stmt& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }

  // True when a row is ready; false when the statement is done.
  bool step();
  // Runs to completion; answers the number of rows changed.
  int run();

  bool is_null(int col) const;
  std::int64_t int64(int col) const;
  std::string text(int col) const;
  std::optional<std::string> opt_text(int col) const;
  std::optional<std::int64_t> opt_int64(int col) const;

  sqlite3_stmt* raw() const { return stmt_; }

 private:
  void check_bind(int rc);
  sqlite3* conn_;
  sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* conn, std::string_view sql);

// BEGIN IMMEDIATE on construction; rolls back unless committed.
class ImmediateTransaction {
 public:
  explicit ImmediateTransaction(sqlite3* conn);
  ~ImmediateTransaction();
  ImmediateTransaction(const ImmediateTransaction&) = delete;
  ImmediateTransaction& operator=(const ImmediateTransaction&) = delete;
  void commit();

 private:
  sqlite3* conn_;
  bool open_ = true;
};

// Reads a column that must hold text: NULL or another storage class fails
// as a column-reading failure would.
std::string column_text_strict(sqlite3_stmt* stmt, int col, std::string_view name);
std::optional<std::string> column_opt_text_strict(sqlite3_stmt* stmt, int col,
                                                  std::string_view name);
std::int64_t column_int_strict(sqlite3_stmt* stmt, int col, std::string_view name);
std::optional<std::int64_t> column_opt_int_strict(sqlite3_stmt* stmt, int col,
                                                  std::string_view name);

}  // namespace norvo::db
