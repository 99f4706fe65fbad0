// A fresh database in its own temporary folder, opened and migrated through
// the real migrations. Include "db/db_fixture.h" and link norvo_test_db.
//
//   norvo::testing::TempDb tdb;            // migrated to the newest version
//   tdb.exec("INSERT INTO users ...");
//   tdb.state().with_conn([](sqlite3* db) { ... });
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/migrations.h"
#include "db/mod.h"

namespace norvo::testing {

// A folder under the system temp dir, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("norvo-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Applies the migrations of the list up to and including `last_version`, as
// an older build of the program would have left the database.
inline void migrate_until(sqlite3* db, std::string_view last_version) {
  const auto applied = db::applied_migration_versions(db);
  for (const auto& m : db::migration_list()) {
    if (std::find(applied.begin(), applied.end(), m.version) == applied.end())
      db::apply_migration(db, m);
    if (m.version == last_version) return;
  }
  ADD_FAILURE() << "unknown migration " << last_version;
}

// Opens a database file read-only, as it is, without the connection pragmas.
inline db::Connection open_read_only(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  db::Connection conn(raw);
  if (rc != SQLITE_OK) throw SqliteError::from_code(rc, raw);
  return conn;
}

class TempDb {
 public:
  // `until` empty migrates to the newest version; "none" leaves the file
  // without tables; a version stops after that migration.
  explicit TempDb(std::string_view until = {})
      : db_path_(dir_.path() / "norvo.db"), backups_(dir_.path() / "backups") {
    db::Connection conn = db::open_database(db_path_);
    if (until.empty())
      db::run_migrations(conn.get(), backups_);
    else if (until != "none")
      migrate_until(conn.get(), until);
    state_ = std::make_unique<db::DbState>(db_path_, backups_, std::move(conn));
  }

  db::DbState& state() { return *state_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  const std::filesystem::path& db_path() const { return db_path_; }
  const std::filesystem::path& backups_dir() const { return backups_; }

  // Runs SQL on the connection; throws SqliteError.
  void exec(std::string_view sql) {
    state_->with_conn([&](sqlite3* db) { db::exec(db, sql); });
  }

  // The SQLite error message of a statement that must fail, or nullopt when
  // it succeeded.
  std::optional<std::string> exec_error(std::string_view sql) {
    try {
      exec(sql);
      return std::nullopt;
    } catch (const SqliteError& e) {
      return e.message();
    }
  }

  std::int64_t count(std::string_view sql) {
    return state_->with_conn([&](sqlite3* db) {
      db::Statement stmt(db, sql);
      return stmt.step() ? stmt.int64(0) : 0;
    });
  }

  std::optional<std::string> text(std::string_view sql) {
    return state_->with_conn([&](sqlite3* db) -> std::optional<std::string> {
      db::Statement stmt(db, sql);
      if (!stmt.step()) return std::nullopt;
      return stmt.optional_text(0);
    });
  }

  // A user, a personal space "ws1" owned by it, and a calendar "cal1" of that
  // space: the rows most tables hang from.
  void seed_space(std::string_view ws = "ws1", std::string_view user = "u1") {
    const std::string u(user), w(ws);
    exec("INSERT OR IGNORE INTO users (id, display_name, created_at, updated_at) VALUES ('" + u +
         "', 'Usuário', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z');"
         "INSERT INTO workspaces (id, name, slug, owner_id, is_personal, created_at, updated_at) "
         "VALUES ('" + w + "', 'Espaço', '" + w + "', '" + u +
         "', 1, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z');");
  }

 private:
  TempDir dir_;
  std::filesystem::path db_path_;
  std::filesystem::path backups_;
  std::unique_ptr<db::DbState> state_;
};

}  // namespace norvo::testing
