/*
 * Wraps prepared SQLite statements and an immediate transaction so that a failing prepare, bind or
 * step is thrown as SqlFailure. A Stmt compiles its text on construction, takes its parameters
 * through bind, and is driven by step or run; its destructor releases it. The column getters read
 * the current row, so they need a step that has just returned true. The strict column functions
 * work on the raw statement and refuse a value of the wrong storage class, where the plain getters
 * let SQLite convert it.
 */
#include "db/sql.h"

#include <fmt/format.h>

namespace norvo::db {

// Call this straight after the failing call, since the connection describes only its most recent
// one. The message is copied, so later calls cannot alter it.
SqlFailure sql_failure(sqlite3* conn, int rc) {
  SqlFailure f;
  // The low byte is the primary code: 2067, a unique constraint failure, gives 2067 & 255 = 19,
  // the general constraint code.
  f.code = rc & 0xff;
  f.extended_code = conn ? sqlite3_extended_errcode(conn) : rc;
  // If the connection's extended code belongs to a different primary code, it does not describe
  // this failure, and rc takes its place. With rc 21 and a connection reporting 0, the result is
  // 21.
  if ((f.extended_code & 0xff) != f.code) f.extended_code = rc;
  f.message = conn ? sqlite3_errmsg(conn) : sqlite3_errstr(rc);
  return f;
}

// Compiles only the first statement in the text; anything after it is ignored, because no tail
// pointer is requested. The length is passed, so the view need not end in a zero byte.
Stmt::Stmt(sqlite3* conn, std::string_view sql) : conn_(conn) {
  int rc = sqlite3_prepare_v2(conn, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    // The failure is captured before the finalize call, which could change what the connection
    // reports. The cleanup has to happen here because the destructor does not run when a
    // constructor throws.
    SqlFailure f = sql_failure(conn, rc);
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    throw f;
  }
}

// Finalizing a null statement does nothing. The result is ignored: a failed step has already been
// thrown by step.
Stmt::~Stmt() { sqlite3_finalize(stmt_); }

void Stmt::check_bind(int rc) {
  if (rc != SQLITE_OK) throw sql_failure(conn_, rc);
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer may go away as soon as this
// returns. A view whose data pointer is null binds NULL, not empty text.
Stmt& Stmt::bind(int index, std::string_view text) {
  check_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8));
  return *this;
}

Stmt& Stmt::bind(int index, std::int64_t value) {
  check_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Stmt& Stmt::bind(int index, std::nullptr_t) {
  check_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

// An empty optional is stored as NULL, while a string of length zero stays text.
Stmt& Stmt::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind(index, nullptr);
}

Stmt& Stmt::bind(int index, const std::optional<std::int64_t>& value) {
  return value ? bind(index, *value) : bind(index, nullptr);
}

// Column values belong to the current row and are gone after the next call. Any outcome other than
// a row or completion, a busy database included, is thrown.
bool Stmt::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw sql_failure(conn_, rc);
}

// Rows the statement returns are stepped over and dropped. The count is that of the connection's
// last completed INSERT, UPDATE or DELETE, so after a statement of another sort, such as BEGIN, it
// says nothing about that statement.
int Stmt::run() {
  while (step()) {
  }
  return sqlite3_changes(conn_);
}

bool Stmt::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

// NULL reads as 0 and text is converted, so use is_null or opt_int64 where NULL is possible.
std::int64_t Stmt::int64(int col) const { return sqlite3_column_int64(stmt_, col); }

// NULL becomes an empty string here; opt_text keeps the two apart.
std::string Stmt::text(int col) const {
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  if (!p) return {};
  // The byte count is asked for after the text call, because that call may convert the value and
  // change its length. Using the count also preserves zero bytes inside the text.
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string> Stmt::opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

std::optional<std::int64_t> Stmt::opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}

void exec(sqlite3* conn, std::string_view sql) { Stmt(conn, sql).run(); }

ImmediateTransaction::ImmediateTransaction(sqlite3* conn) : conn_(conn) {
  // IMMEDIATE takes the write lock at once, so a conflict with another writer shows up here and
  // not halfway through the work. If this throws, the object was never built and no rollback is
  // attempted.
  exec(conn, "BEGIN IMMEDIATE");
}

ImmediateTransaction::~ImmediateTransaction() {
  // Uses the C call and ignores its result, because the throwing exec would end the program if it
  // failed inside a destructor.
  if (open_) sqlite3_exec(conn_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void ImmediateTransaction::commit() {
  exec(conn_, "COMMIT");
  // Reached only when COMMIT succeeded. If it throws, open_ stays true and the destructor rolls
  // back.
  open_ = false;
}

namespace {

// Reading a column of the wrong type is no error to SQLite, so the codes are set by hand. A NULL
// in column 2 called title gives "Invalid column type Null at index: 2, name: title".
[[noreturn]] void throw_column_type(sqlite3_stmt* stmt, int col, std::string_view name) {
  int type = sqlite3_column_type(stmt, col);
  SqlFailure f;
  f.code = SQLITE_MISMATCH;
  f.extended_code = SQLITE_MISMATCH;
  f.message = fmt::format("Invalid column type {} at index: {}, name: {}",
                          type == SQLITE_NULL      ? "Null"
                          : type == SQLITE_INTEGER ? "Integer"
                          : type == SQLITE_FLOAT   ? "Real"
                          : type == SQLITE_TEXT    ? "Text"
                                                   : "Blob",
                          col, name);
  throw f;
}

}  // namespace

std::string column_text_strict(sqlite3_stmt* stmt, int col, std::string_view name) {
  // The type is tested before the text is fetched, since fetching may convert the value. An
  // integer 5 is refused rather than returned as "5".
  if (sqlite3_column_type(stmt, col) != SQLITE_TEXT) throw_column_type(stmt, col, name);
  const unsigned char* p = sqlite3_column_text(stmt, col);
  return std::string(reinterpret_cast<const char*>(p),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt, col)));
}

// Only NULL counts as absent; a number or a blob still throws.
std::optional<std::string> column_opt_text_strict(sqlite3_stmt* stmt, int col,
                                                  std::string_view name) {
  if (sqlite3_column_type(stmt, col) == SQLITE_NULL) return std::nullopt;
  return column_text_strict(stmt, col, name);
}

// A real such as 3.0 is refused too, though SQLite would convert it.
std::int64_t column_int_strict(sqlite3_stmt* stmt, int col, std::string_view name) {
  if (sqlite3_column_type(stmt, col) != SQLITE_INTEGER) throw_column_type(stmt, col, name);
  return sqlite3_column_int64(stmt, col);
}

std::optional<std::int64_t> column_opt_int_strict(sqlite3_stmt* stmt, int col,
                                                  std::string_view name) {
  if (sqlite3_column_type(stmt, col) == SQLITE_NULL) return std::nullopt;
  return column_int_strict(stmt, col, name);
}

}  // namespace norvo::db
