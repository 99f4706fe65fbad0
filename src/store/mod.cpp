#include "store/mod.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <unordered_set>

#include "store/backup.h"
#include "store/migrations.h"

namespace norvo::db {

namespace fs = std::filesystem;

Connection open_database(const fs::path& path) {
  sqlite3* raw = nullptr;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Connection conn(raw);
  if (rc != SQLITE_OK) throw DbError(DbError::ConnectionOpen{SqliteError::from_code(rc, raw)});
  // Before the pragma batch: switching a new file to WAL takes a lock that
  // another process opening the same folder may hold at that moment.
  sqlite3_busy_timeout(conn.get(), kBusyTimeoutMs);
  apply_connection_pragmas(conn.get());  // a throw here closes the new connection
  enable_statement_cache(conn.get());
  return conn;
}

namespace {

// The notes, blocks and versions are keyed by random ids, so a page of
// received or pushed notes touches pages all over each index. With SQLite's
// 2 MiB cache those pages are read again and again, and with its 1,000-page
// checkpoint nearly every such commit is followed by a checkpoint and its
// flush; the cost of a note then grows with the size of the store. The
// cache stays at 16 MiB: the program's resident memory with a large store
// is held to a small multiple of an empty one's, and a bigger cache is kept
// full by every long list read.
constexpr std::string_view kCachePragmas = "PRAGMA cache_size = -16384;\n PRAGMA wal_autocheckpoint = 8192;";

}  // namespace

void apply_connection_pragmas(sqlite3* db) {
  // Switching a new file to WAL needs the file to itself for a moment, and
  // SQLite answers "busy" at once instead of waiting when waiting could
  // deadlock (this connection already reads the file). The batch only sets
  // modes, so it is run again until the busy timeout's time is spent.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    try {
      exec(db, kConnectionPragmas);
      exec(db, kCachePragmas);
      return;
    } catch (const SqliteError& e) {
      if (e.code() != SQLITE_BUSY || std::chrono::steady_clock::now() >= give_up)
        throw DbError(DbError::PragmaExecution{"WAL / foreign_keys / busy_timeout / synchronous / cache_size / wal_autocheckpoint", e});
    }
    sqlite3_sleep(10);
  }
}

std::optional<std::string> close_connection(Connection& conn) {
  if (!conn) return std::nullopt;
  sqlite3* raw = conn.release();
  // Cached statements would keep the connection from closing.
  drop_statement_cache(raw);
  if (sqlite3_close(raw) == SQLITE_OK) return std::nullopt;
  std::string message = sqlite3_errmsg(raw);
  conn.reset(raw);
  enable_statement_cache(raw);
  return message;
}

void ensure_migrations_table(sqlite3* db) {
  try {
    exec(db,
         "CREATE TABLE IF NOT EXISTS __local_migrations (\n"
         "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
         "  version TEXT NOT NULL UNIQUE,\n"
         "  name TEXT NOT NULL,\n"
         "  applied_at TEXT NOT NULL\n"
         ");");
  } catch (const SqliteError& e) {
    throw DbError(DbError::MigrationFailed{"__init__", e});
  }
}

std::vector<std::string> applied_migration_versions(sqlite3* db) {
  ensure_migrations_table(db);
  try {
    Statement stmt(db, "SELECT version FROM __local_migrations ORDER BY id ASC;");
    return collect_text_rows(stmt);
  } catch (const SqliteError& e) {
    throw DbError(DbError::MigrationFailed{"__query__", e});
  }
}

namespace {

bool is_plain_identifier(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::int64_t count_rows_query(sqlite3* db, const std::string& sql) {
  Statement stmt(db, sql);
  if (!stmt.step()) return 0;
  return stmt.int64(0);
}

std::string unix_seconds_text(const Clock& clock) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                        clock.now_utc().time_since_epoch())
                        .count();
  return std::to_string(std::max<std::int64_t>(secs, 0));
}

}  // namespace

bool apply_migration(sqlite3* db, const Migration& m, const Clock& clock) {
  const std::string version(m.version);
  try {
    Transaction tx(db);
    {
      // Another process may have applied it while this one waited for the
      // write lock; the list read before the wait is stale by then.
      Statement done(db, "SELECT 1 FROM __local_migrations WHERE version = ?1;");
      if (done.bind(1, m.version).step()) return false;
    }
    struct Before {
      std::string_view table;
      std::int64_t count;
    };
    std::vector<Before> checks;
    for (const auto& rebuild : rebuild_list()) {
      if (rebuild.version == m.version)
        checks.push_back({rebuild.table, count_table_rows(db, m.version, rebuild.table)});
    }
    exec(db, m.sql);
    for (const auto& [table, before] : checks) {
      const std::int64_t after = count_table_rows(db, m.version, table);
      if (after != before)
        throw migration_check_error(fmt::format(
            "A tabela {} tinha {} linhas antes da migração e {} depois.", table, before, after));
      const std::int64_t broken = count_rows_query(
          db, fmt::format("SELECT COUNT(*) FROM pragma_foreign_key_check('{}');", table));
      if (broken != 0)
        throw migration_check_error(
            fmt::format("A tabela {} ficou com {} referências quebradas.", table, broken));
    }
    Statement record(db,
                     "INSERT INTO __local_migrations (version, name, applied_at) "
                     "VALUES (?1, ?2, ?3);");
    record.bind(1, m.version).bind(2, m.name).bind(3, unix_seconds_text(clock)).run();
    tx.commit();
    return true;
  } catch (const SqliteError& e) {
    throw DbError(DbError::MigrationFailed{version, e});
  }
}

SqliteError migration_check_error(std::string message) {
  return SqliteError(SQLITE_CONSTRAINT, SQLITE_CONSTRAINT, std::move(message));
}

std::int64_t count_table_rows(sqlite3* db, std::string_view version, std::string_view table) {
  if (!is_plain_identifier(table))
    throw DbError(DbError::MigrationFailed{
        std::string(version),
        SqliteError(SQLITE_MISUSE, SQLITE_MISUSE, fmt::format("Nome de tabela inválido: {}", table))});
  try {
    return count_rows_query(db, fmt::format("SELECT COUNT(*) FROM {};", table));
  } catch (const SqliteError& e) {
    throw DbError(DbError::MigrationFailed{std::string(version), e});
  }
}

std::size_t run_migrations(sqlite3* db, const fs::path& backups_dir, const Clock& clock) {
  const std::vector<std::string> applied = applied_migration_versions(db);
  const std::unordered_set<std::string_view> done(applied.begin(), applied.end());
  std::vector<const Migration*> pending;
  for (const auto& m : migration_list())
    if (!done.contains(m.version)) pending.push_back(&m);
  if (pending.empty()) return 0;
  if (!applied.empty()) create_automatic_backup(db, backups_dir, applied.back(), clock);
  std::size_t count = 0;
  for (const Migration* m : pending) count += apply_migration(db, *m, clock) ? 1 : 0;
  return count;
}

Transaction::Transaction(sqlite3* db, std::string_view begin)
    : db_(db), nested_(sqlite3_get_autocommit(db) == 0) {
  exec(db, nested_ ? std::string_view("SAVEPOINT norvo_nested") : begin);
}

Transaction::~Transaction() {
  if (!open_) return;
  sqlite3_exec(db_, nested_ ? "ROLLBACK TO norvo_nested; RELEASE norvo_nested" : "ROLLBACK", nullptr,
               nullptr, nullptr);
}

void Transaction::commit() {
  exec(db_, nested_ ? std::string_view("RELEASE norvo_nested") : std::string_view("COMMIT"));
  open_ = false;
}

DatabaseFileLock::DatabaseFileLock(const fs::path& db_path) {
  const fs::path lock_path = sibling_path_with_suffix(db_path, ".lock");
  fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  // A restore in another process holds it alone for a few seconds; waiting
  // for it beats connecting to a file about to be replaced.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (::flock(fd_, LOCK_SH | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= give_up) break;
    sqlite3_sleep(20);
  }
}

DatabaseFileLock::~DatabaseFileLock() {
  if (fd_ >= 0) ::close(fd_);
}

bool DatabaseFileLock::make_exclusive() {
  if (fd_ < 0) return false;
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
  // A refused conversion has already dropped the shared hold.
  make_shared();
  return false;
}

void DatabaseFileLock::make_shared() {
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_SH) != 0 && errno == EINTR) {
  }
}

DbState::DbState(fs::path db_path, fs::path backups_dir, Connection conn)
    : conn_(std::move(conn)),
      db_path_(std::move(db_path)),
      backups_dir_(std::move(backups_dir)),
      file_lock_(db_path_) {
  main_file_ = file_of(conn_.get());
}

namespace {

// A read-only connection to the main one's file, when that file is in WAL
// (in any other mode a reader would hold off the writer's commits).
Connection open_reader(const std::string& file) {
  if (file.empty()) return {};
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection conn(raw);
  if (rc != SQLITE_OK) return {};
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  sqlite3_stmt* st = nullptr;
  bool wal = false;
  if (sqlite3_prepare_v2(raw, "PRAGMA journal_mode", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    wal = mode != nullptr && std::string_view(mode) == "wal";
  }
  sqlite3_finalize(st);
  if (!wal) return {};
  enable_statement_cache(raw);
  return conn;
}

}  // namespace

std::string DbState::file_of(sqlite3* conn) {
  if (conn == nullptr) return {};
  const char* file = sqlite3_db_filename(conn, "main");
  return file != nullptr ? std::string(file) : std::string();
}

sqlite3* DbState::reader_locked() {
  if (!conn_) throw DbError(DbError::ConnectionClosed{});
  if (!reader_ && !reader_refused_) {
    reader_ = open_reader(main_file_);
    reader_refused_ = !reader_;
  }
  return reader_.get();
}

void close_and_delete_database_files(DbState& state) {
  state.with_slot([&](Connection& slot) {
    if (auto failure = close_connection(slot))
      throw DbError(DbError::ConnectionCloseFailed{
          "Não foi possível fechar o banco antes de apagar: " + *failure});
    std::optional<DbError> kept;
    auto remove = [&](const fs::path& p) {
      try {
        remove_file_if_exists(p);
      } catch (const DbError& e) {
        kept = e;
      }
    };
    const fs::path& db_path = state.db_path();
    remove(db_path);
    remove(sibling_path_with_suffix(db_path, "-wal"));
    remove(sibling_path_with_suffix(db_path, "-shm"));
    std::error_code ec;
    fs::directory_iterator it(state.backups_dir(), ec);
    if (!ec) {
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        if (it->is_regular_file(type_ec)) remove(it->path());
      }
    }
    Connection fresh = open_database(db_path);
    run_migrations(fresh.get(), state.backups_dir());
    slot = std::move(fresh);
    if (kept) throw *kept;
  });
}

std::optional<DbError> checkpoint_and_close(DbState& state) {
  return state.with_slot([](Connection& slot) -> std::optional<DbError> {
    if (!slot) return std::nullopt;
    Connection conn = std::move(slot);
    std::optional<SqliteError> checkpoint_error;
    try {
      exec(conn.get(), "PRAGMA wal_checkpoint(TRUNCATE);");
    } catch (const SqliteError& e) {
      checkpoint_error = e;
    }
    if (auto close_failure = close_connection(conn)) {
      slot = std::move(conn);
      if (checkpoint_error)
        return DbError(DbError::ConnectionCloseFailed{"Falha no checkpoint WAL: " +
                                                checkpoint_error->message() +
                                                "; Falha ao fechar conexão: " + *close_failure});
      return DbError(DbError::ConnectionCloseFailed{*close_failure});
    }
    if (checkpoint_error) return DbError(DbError::PragmaExecution{"wal_checkpoint(TRUNCATE)", *checkpoint_error});
    return std::nullopt;
  });
}

}  // namespace norvo::db
