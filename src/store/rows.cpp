#include "store/rows.h"

#include <fmt/format.h>

#include <limits>

namespace norvo::db {

void exec(sqlite3* db, std::string_view sql) {
  // sqlite3_exec needs a terminated string; batches are small enough to copy.
  const std::string text(sql);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string message = err != nullptr ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    const int ext = sqlite3_extended_errcode(db);
    throw SqliteError(rc & 0xff, (ext & 0xff) == (rc & 0xff) ? ext : rc, std::move(message));
  }
}

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    SqliteError error = SqliteError::from_code(rc, db);
    sqlite3_finalize(stmt_);
    throw error;
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

namespace {
void check_bind(int rc, sqlite3* db) {
  if (rc != SQLITE_OK) throw SqliteError::from_code(rc, db);
}
}  // namespace

Statement& Statement::bind(int index, std::string_view text) {
  check_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8),
             db_);
  return *this;
}

Statement& Statement::bind_int64(int index, std::int64_t value) {
  check_bind(sqlite3_bind_int64(stmt_, index, value), db_);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  check_bind(sqlite3_bind_double(stmt_, index, value), db_);
  return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
  check_bind(sqlite3_bind_null(stmt_, index), db_);
  return *this;
}

Statement& Statement::bind_blob(int index, const void* data, std::size_t size) {
  // A zero-length blob must still be a blob, not NULL.
  static const unsigned char empty = 0;
  check_bind(sqlite3_bind_blob64(stmt_, index, size == 0 ? &empty : data, size, SQLITE_TRANSIENT),
             db_);
  return *this;
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw SqliteError::from_code(rc, db_);
}

void Statement::run() {
  while (step()) {
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

void Statement::column_error(int column, std::string_view expected) const {
  static constexpr const char* kClassNames[] = {"", "INTEGER", "REAL", "TEXT", "BLOB", "NULL"};
  const int type = sqlite3_column_type(stmt_, column);
  const char* name = sqlite3_column_name(stmt_, column);
  throw SqliteError(SQLITE_MISMATCH, SQLITE_MISMATCH,
                    fmt::format("Tipo inválido na coluna {} ({}): esperado {}, encontrado {}",
                                column, name != nullptr ? name : "?", expected,
                                type >= 1 && type <= 5 ? kClassNames[type] : "?"));
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::string Statement::text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) column_error(column, "TEXT");
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::int64_t Statement::int64(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) column_error(column, "INTEGER");
  return sqlite3_column_int64(stmt_, column);
}

std::optional<std::int64_t> Statement::optional_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return int64(column);
}

std::int32_t Statement::int32(int column) const {
  const std::int64_t v = int64(column);
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    throw SqliteError(SQLITE_RANGE, SQLITE_RANGE,
                      fmt::format("Inteiro fora do intervalo na coluna {}: {}", column, v));
  return static_cast<std::int32_t>(v);
}

std::uint32_t Statement::uint32(int column) const {
  const std::int64_t v = int64(column);
  if (v < 0 || v > std::numeric_limits<std::uint32_t>::max())
    throw SqliteError(SQLITE_RANGE, SQLITE_RANGE,
                      fmt::format("Inteiro fora do intervalo na coluna {}: {}", column, v));
  return static_cast<std::uint32_t>(v);
}

std::vector<unsigned char> Statement::blob(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_BLOB) column_error(column, "BLOB");
  const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_, column));
  const int size = sqlite3_column_bytes(stmt_, column);
  return std::vector<unsigned char>(data, data + size);
}

std::vector<std::string> collect_text_rows(Statement& stmt) {
  return collect_rows(stmt, [](const Statement& s) { return s.text(0); });
}

std::vector<std::pair<std::string, std::int64_t>> collect_text_int_rows(Statement& stmt) {
  return collect_rows(stmt, [](const Statement& s) { return std::pair(s.text(0), s.int64(1)); });
}

std::vector<std::pair<std::int64_t, std::string>> collect_int_text_rows(Statement& stmt) {
  return collect_rows(stmt, [](const Statement& s) { return std::pair(s.int64(0), s.text(1)); });
}

std::vector<std::pair<std::string, std::string>> collect_text_pair_rows(Statement& stmt) {
  return collect_rows(stmt, [](const Statement& s) { return std::pair(s.text(0), s.text(1)); });
}

std::optional<std::int64_t> query_optional_int64(sqlite3* db, std::string_view sql) {
  Statement stmt(db, sql);
  if (!stmt.step()) return std::nullopt;
  return stmt.optional_int64(0);
}

}  // namespace norvo::db
