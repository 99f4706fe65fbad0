// Thin SQLite access for the store: errors as exceptions, prepared
// statements with typed binding, and the row readers. A reader reads each
// row's columns by position with strict getters; the first failure ends the
// collection and no partial list is ever returned.
//
// Statement cache. A connection opened by open_database keeps the statements
// it has prepared, found again by their SQL text, so a statement run in a
// loop or by every save is compiled once per connection:
//   - cached: SQL given as a string literal, a `const char*` or a
//     `std::string_view` (text fixed in the program, like `constexpr
//     std::string_view kSql = "..."`);
//   - not cached: SQL given as a `std::string` (text put together at run
//     time, above all statements spliced with a checked table or column
//     name), and every statement of a connection opened some other way.
// Nothing changes for the caller: a cached statement comes back reset with
// its bindings cleared, and goes back to the cache the same way when the
// Statement object ends, also when a job fails mid-step. When the text is
// already in use by a live Statement, the second one is prepared on its own.
// The cache holds at most kStatementCacheSize statements (the least recently
// used go first) and is finalized before the connection closes.
#pragma once

#include <sqlite3.h>

#include <concepts>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db_error.h"

namespace norvo::db {

// Statements throw norvo::SqliteError (core/db_error.h): the library's codes
// and message, or a message of the store's own for the rebuild checks and
// the column getters.

// Runs a batch of statements; rows they return are ignored.
void exec(sqlite3* db, std::string_view sql);

inline constexpr std::size_t kStatementCacheSize = 256;

// Gives the connection its statement cache (open_database does).
void enable_statement_cache(sqlite3* db);
// Finalizes the connection's cached statements; the closers call it before
// closing. A statement still held by a live Statement is finalized when that
// object ends.
void drop_statement_cache(sqlite3* db) noexcept;

namespace detail {
struct CachedStatement;
}

class Statement {
 public:
  // Text fixed in the program: taken from the connection's cache.
  Statement(sqlite3* db, std::string_view sql);
  Statement(sqlite3* db, const char* sql) : Statement(db, std::string_view(sql)) {}
  // Text built at run time: prepared for this object alone.
  Statement(sqlite3* db, const std::string& sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;

  // Parameters are numbered from 1, as in "?1".
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  // Every integer type (int, std::int64_t, sqlite3_int64, bool…) binds as
  // an SQLite INTEGER.
  template <std::integral T>
  Statement& bind(int index, T value) {
    return bind_int64(index, static_cast<std::int64_t>(value));
  }
  Statement& bind_int64(int index, std::int64_t value);
  Statement& bind(int index, double value);
  Statement& bind(int index, std::nullptr_t);
  Statement& bind_blob(int index, const void* data, std::size_t size);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    if (value) return bind(index, *value);
    return bind(index, nullptr);
  }

  // Advances to the next row: true when a row is ready, false when done.
  bool step();
  // Runs a statement that answers no rows (or ignores them).
  void run();
  void reset();

  // Column getters by position; each refuses NULL and other storage classes
  // (the optional ones take NULL as absent) with an SqliteError.
  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;
  std::int64_t int64(int column) const;
  std::optional<std::int64_t> optional_int64(int column) const;
  std::int32_t int32(int column) const;
  std::uint32_t uint32(int column) const;
  std::vector<unsigned char> blob(int column) const;
  bool is_null(int column) const;

  sqlite3_stmt* handle() const noexcept { return stmt_; }

 private:
  [[noreturn]] void column_error(int column, std::string_view expected) const;
  void prepare_own(std::string_view sql);
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  detail::CachedStatement* cached_ = nullptr;  // the cache's entry, when it came from there
};

// The reading rule: one record per row, in query order, all or nothing.
template <class ReadRow>
auto collect_rows(Statement& stmt, ReadRow&& read_row)
    -> std::vector<decltype(read_row(std::declval<const Statement&>()))> {
  std::vector<decltype(read_row(std::declval<const Statement&>()))> rows;
  while (stmt.step()) rows.push_back(read_row(std::as_const(stmt)));
  return rows;
}

std::vector<std::string> collect_text_rows(Statement& stmt);
std::vector<std::pair<std::string, std::int64_t>> collect_text_int_rows(Statement& stmt);
std::vector<std::pair<std::int64_t, std::string>> collect_int_text_rows(Statement& stmt);
std::vector<std::pair<std::string, std::string>> collect_text_pair_rows(Statement& stmt);

// One statement, one optional value from the first row's first column.
std::optional<std::int64_t> query_optional_int64(sqlite3* db, std::string_view sql);

}  // namespace norvo::db
