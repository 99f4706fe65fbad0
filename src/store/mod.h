// The local database: the one connection, how it is opened and configured,
// the migration runner that brings the schema up to date, the wipe that
// starts again with an empty database, and DbState, the slot that holds the
// connection behind the one lock every database job takes.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/clock.h"
#include "core/db_error.h"
#include "store/rows.h"

namespace norvo::db {

struct ConnectionCloser {
  void operator()(sqlite3* db) const noexcept {
    drop_statement_cache(db);
    sqlite3_close_v2(db);
  }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

inline constexpr std::string_view kConnectionPragmas =
    "PRAGMA journal_mode = WAL;\n         PRAGMA foreign_keys = ON;\n         PRAGMA busy_timeout "
    "= 5000;\n         PRAGMA synchronous = NORMAL;";

inline constexpr int kBusyTimeoutMs = 5000;

// Opens (creating when missing) read-write with URI names and no
// per-connection mutex, sets the busy timeout, then applies the connection
// pragmas. The connection keeps a statement cache (store/rows.h).
// Throws DbError ConnectionOpen / PragmaExecution.
Connection open_database(const std::filesystem::path& path);
void apply_connection_pragmas(sqlite3* db);

// Closes the connection. On failure the connection is kept and the SQLite
// error text is answered.
std::optional<std::string> close_connection(Connection& conn);

void ensure_migrations_table(sqlite3* db);
std::vector<std::string> applied_migration_versions(sqlite3* db);
// The table name must be letters, digits and underscores: it is spliced into
// the statement.
std::int64_t count_table_rows(sqlite3* db, std::string_view version, std::string_view table);

// Applies the pending migrations; answers how many this call applied (one
// that another process recorded meanwhile is skipped). An existing database
// is backed up into `backups_dir` first.
std::size_t run_migrations(sqlite3* db, const std::filesystem::path& backups_dir,
                           const Clock& clock = system_clock());

struct Migration;
// One migration in its own IMMEDIATE transaction with the rebuild checks of
// its version; throws DbError MigrationFailed and leaves no trace on failure.
// False when its version was already recorded once the write lock was held.
bool apply_migration(sqlite3* db, const Migration& migration, const Clock& clock = system_clock());

// One IMMEDIATE transaction; rolled back unless committed. Begun inside a
// transaction that is already open, it is a savepoint of that one: an
// operation with a transaction of its own can then run as one step of a
// larger operation (a copy, emptying the trash), undoing only its own
// writes when it fails, and the larger one stays all or nothing.
class Transaction {
 public:
  explicit Transaction(sqlite3* db, std::string_view begin = "BEGIN IMMEDIATE");
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  sqlite3* db_;
  bool nested_ = false;
  bool open_ = true;
};

// Our processes that connect to one database file share a flock on
// "{name}.lock" beside it while connected; a restore, which replaces the
// file under them, needs it alone. Best effort: a lock file that cannot be
// made leaves the hold empty, and the restore then refuses.
class DatabaseFileLock {
 public:
  explicit DatabaseFileLock(const std::filesystem::path& db_path);
  ~DatabaseFileLock();
  DatabaseFileLock(const DatabaseFileLock&) = delete;
  DatabaseFileLock& operator=(const DatabaseFileLock&) = delete;

  // True once the hold is ours alone; false while another process holds it
  // (the shared hold is kept).
  bool make_exclusive();
  void make_shared();

 private:
  int fd_ = -1;
};

class DbState {
 public:
  DbState(std::filesystem::path db_path, std::filesystem::path backups_dir, Connection conn);

  const std::filesystem::path& db_path() const noexcept { return db_path_; }
  const std::filesystem::path& backups_dir() const noexcept { return backups_dir_; }

  // Runs the job with the connection while holding the lock for the whole
  // job. An empty slot throws DbError ConnectionClosed.
  template <class Job>
  decltype(auto) with_conn(Job&& job) {
    std::lock_guard lock(mu_);
    if (!conn_) throw DbError(DbError::ConnectionClosed{});
    return std::forward<Job>(job)(conn_.get());
  }

  // Runs a read-only job on a second connection of its own, so a short read
  // does not queue behind a long job holding the main one (WAL lets the two
  // read side by side). The job sees the last committed state. Where no
  // such connection can be had (a database in memory or not in WAL), it
  // runs as with_conn. An empty slot throws DbError ConnectionClosed.
  template <class Job>
  decltype(auto) with_reader(Job&& job) {
    std::unique_lock reader_lock(reader_mu_);
    if (sqlite3* reader = reader_locked()) return std::forward<Job>(job)(reader);
    reader_lock.unlock();
    return with_conn(std::forward<Job>(job));
  }

  // The slot itself, under the lock: for the exit, wipe and restore paths
  // that take the connection out or put another one in. The reader is
  // closed first (a restore needs the file to itself) and opened again on
  // the next read.
  template <class Job>
  decltype(auto) with_slot(Job&& job) {
    std::lock_guard reader_lock(reader_mu_);
    reader_.reset();
    reader_refused_ = false;
    std::lock_guard lock(mu_);
    // Whatever the job leaves in the slot is what the reader opens next.
    struct Remember {
      DbState& state;
      ~Remember() { state.main_file_ = file_of(state.conn_.get()); }
    } remember{*this};
    return std::forward<Job>(job)(conn_);
  }

  DatabaseFileLock& file_lock() noexcept { return file_lock_; }

 private:
  // With reader_mu_ held: the reader, opened on first use; null when the
  // database cannot have one. It never takes mu_, which a long job may
  // hold: the slot only changes under reader_mu_ too (with_slot), so the
  // file it names (main_file_, empty for an empty slot) is read safely.
  // Lock order: reader_mu_ before mu_.
  sqlite3* reader_locked();
  static std::string file_of(sqlite3* conn);

  std::mutex mu_;
  Connection conn_;
  std::mutex reader_mu_;
  Connection reader_;
  bool reader_refused_ = false;
  std::string main_file_;
  std::filesystem::path db_path_;
  std::filesystem::path backups_dir_;
  DatabaseFileLock file_lock_;
};

// A storage step whose DbError is logged and answered as the storage failure,
// for a caller that already holds the connection.
template <class F>
decltype(auto) logged(F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const DbError& e) {
    throw log_storage_failure(e);
  }
}

// The job under the database's lock, for code that talks to a server between
// its local steps: a DbError is logged and answered as the storage failure.
template <class F>
decltype(auto) locked(DbState& db, F&& f) {
  return logged([&]() -> decltype(auto) { return db.with_conn(std::forward<F>(f)); });
}

// Closes the database, deletes it with its journal files and every file of
// the backups folder, then opens and migrates a new empty one.
void close_and_delete_database_files(DbState& state);

// The exit path: checkpoints and closes the connection; answers the error to
// log, if any. A connection that fails to close is put back.
std::optional<DbError> checkpoint_and_close(DbState& state);

// A migration check failure: an SQLite constraint error with our message.
SqliteError migration_check_error(std::string message);

}  // namespace norvo::db
