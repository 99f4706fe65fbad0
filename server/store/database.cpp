#include "server/store/database.h"

#include <stdexcept>

#include "server/store/migrations.h"

namespace norvo::server {

namespace {
// sqlite3_errmsg describes the connection's latest error, so call this right after the failing
// call.
[[noreturn]] void fail(sqlite3* db, const char* what) {
  throw std::runtime_error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "sqlite"));
}
}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
    fail(db, "prepare");
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int i, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so a temporary may be bound and gone
  // before step().
  if (sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    fail(db_, "bind");
  return *this;
}

Statement& Statement::bind(int i, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, i, value) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

Statement& Statement::bind(int i, const std::optional<std::string>& text) {
  return text ? bind(i, std::string_view(*text)) : bind_null(i);
}

Statement& Statement::bind_blob(int i, std::string_view bytes) {
  if (sqlite3_bind_blob(stmt_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    fail(db_, "bind");
  return *this;
}

Statement& Statement::bind_null(int i) {
  if (sqlite3_bind_null(stmt_, i) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, "step");
}

int Statement::run() {
  while (step()) {
  }
  // SQLite keeps this count for the last INSERT, UPDATE or DELETE on the connection; after a
  // SELECT it still tells of an earlier statement.
  return sqlite3_changes(db_);
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string Statement::text(int col) const {
  const auto* p = sqlite3_column_text(stmt_, col);
  // The byte count is asked for after the text, whose conversion can change it, and keeps embedded
  // NULs. NULL reads as empty; text_or_null tells the two apart.
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)))
           : std::string();
}

std::optional<std::string> Statement::text_or_null(int col) const {
  if (is_null(col)) return std::nullopt;
  return text(col);
}

std::int64_t Statement::integer(int col) const { return sqlite3_column_int64(stmt_, col); }

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::string Statement::blob(int col) const {
  const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
}

Database::Database(const std::filesystem::path& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string why = db_ ? sqlite3_errmsg(db_) : "open";
    // SQLite usually leaves a handle even when opening fails, and the destructor won't run after
    // this throw. The message is copied first because closing frees it.
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("open: " + why);
  }
  // The admin words open the same file while the server runs.
  sqlite3_busy_timeout(db_, 10'000);
  exec("PRAGMA journal_mode = WAL");
  exec("PRAGMA synchronous = FULL");
  // Off by default on each connection, and ignored inside a transaction; the schema's ON DELETE
  // CASCADE rules depend on it.
  exec("PRAGMA foreign_keys = ON");
  migrate();
}

Database::~Database() { sqlite3_close(db_); }

void Database::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string why = err ? err : "exec";
    sqlite3_free(err);
    throw std::runtime_error(why);
  }
}

int Database::schema_version() {
  auto st = prepare("PRAGMA user_version");
  return st.step() ? static_cast<int>(st.integer(0)) : 0;
}

bool Database::integrity_ok() {
  // The mutex isn't recursive: never call this from inside transaction().
  std::lock_guard lock(mu_);
  auto st = prepare("PRAGMA integrity_check");
  return st.step() && st.text(0) == "ok";
}

void Database::migrate() {
  const auto& steps = migrations();
  std::lock_guard lock(mu_);
  int version = schema_version();
  for (int v = version; v < static_cast<int>(steps.size()); ++v) {
    exec("BEGIN IMMEDIATE");
    try {
      // Another process may have migrated meanwhile.
      if (schema_version() > v) {
        exec("COMMIT");
        continue;
      }
      exec(steps[static_cast<std::size_t>(v)]);
      // The version commits or rolls back together with its step. At version 10, v = 10 runs
      // steps[10], the eleventh step, and writes 11.
      exec(("PRAGMA user_version = " + std::to_string(v + 1)).c_str());
      exec("COMMIT");
    } catch (...) {
      // Called directly, since exec() could throw here and replace the original error.
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }
}

}  // namespace norvo::server
