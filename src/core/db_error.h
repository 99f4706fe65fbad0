// Storage errors: DbError names what went wrong around the database file,
// its connection, lock, backups, migrations and restoration, with Portuguese
// display texts for the log. Commands never show them: the mappers below log
// the cause at ERRO and answer STORAGE_ERROR with a fixed message.
#pragma once

#include <cstddef>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "core/errors.h"

struct sqlite3;

namespace norvo {

// An SQLite failure: its result codes and message (or a message the store
// built itself, e.g. the checks of a migration). Displays as its message
// alone.
class SqliteError : public std::exception {
 public:
  SqliteError(int code, int extended_code, std::string message)
      : code_(code), extended_code_(extended_code), message_(std::move(message)) {}
  // The connection's last error.
  static SqliteError from(sqlite3* db);
  // The error of a result code: the connection's message when it still
  // describes that code, else the code's own text.
  static SqliteError from_code(int rc, sqlite3* db = nullptr);

  int code() const noexcept { return code_; }
  int extended_code() const noexcept { return extended_code_; }
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  int code_;
  int extended_code_;
  std::string message_;
};

class DbError : public std::exception {
 public:
  struct DirectoryResolution { std::string text; };
  struct DirectoryCreation { std::filesystem::path path; std::error_code source; };
  struct ConnectionOpen { SqliteError error; };
  struct PragmaExecution { std::string pragma; SqliteError source; };
  struct MutexPoisoned { std::string text; };
  struct ConnectionClosed {};
  struct TaskJoinError { std::string text; };
  struct BackupFailed {
    std::string text;
    bool disk_full = false;  // the copy found (or would find) no room left
  };
  struct IntegrityCheckFailed { std::string text; };
  struct MigrationFailed { std::string version; SqliteError source; };
  struct DatabaseCorrupted { std::string text; };
  struct RestoreFailed { std::string text; };
  struct RestoreRollbackFailed {
    std::string primary_error, rollback_error, cleanup_error;
    std::filesystem::path preserved_path, target_path;
    std::string target_provenance;
  };
  struct RestoreReopenFailed {
    std::string primary_error, reopen_error;
    std::filesystem::path target_path;
    std::string recovery_actions;
  };
  struct RestoreUnrecoverable {
    std::string primary_error, rollback_error, cleanup_error, reopen_error;
    std::filesystem::path original_location;
    bool original_exists = false;
    std::filesystem::path restored_location;
    bool restored_exists = false;
    bool db_state_closed = false;
    std::string recovery_actions;
  };
  struct ConnectionCloseFailed { std::string text; };
  struct WipeFailed { std::string text; };

  // The order is the variant index wherever the error is stored or compared.
  using Variant = std::variant<DirectoryResolution, DirectoryCreation, ConnectionOpen, PragmaExecution,
                               MutexPoisoned, ConnectionClosed, TaskJoinError, BackupFailed,
                               IntegrityCheckFailed, MigrationFailed, DatabaseCorrupted, RestoreFailed,
                               RestoreRollbackFailed, RestoreReopenFailed, RestoreUnrecoverable,
                               ConnectionCloseFailed, WipeFailed>;

  // Names of the variants, in the same order.
  enum class Kind {
    DirectoryResolution, DirectoryCreation, ConnectionOpen, PragmaExecution, MutexPoisoned,
    ConnectionClosed, TaskJoinError, BackupFailed, IntegrityCheckFailed, MigrationFailed,
    DatabaseCorrupted, RestoreFailed, RestoreRollbackFailed, RestoreReopenFailed,
    RestoreUnrecoverable, ConnectionCloseFailed, WipeFailed,
  };

  template <class V, class = std::enable_if_t<std::is_constructible_v<Variant, V&&>>>
  DbError(V&& value) : value_(std::forward<V>(value)), display_(make_display(value_)) {}

  static DbError directory_resolution(std::string text) { return DirectoryResolution{std::move(text)}; }
  static DbError directory_creation(std::filesystem::path path, std::error_code source) {
    return DirectoryCreation{std::move(path), source};
  }
  static DbError connection_open(SqliteError error) { return ConnectionOpen{std::move(error)}; }
  static DbError pragma_execution(std::string pragma, SqliteError source) {
    return PragmaExecution{std::move(pragma), std::move(source)};
  }
  static DbError mutex_poisoned(std::string text) { return MutexPoisoned{std::move(text)}; }
  static DbError connection_closed() { return ConnectionClosed{}; }
  static DbError task_join_error(std::string text) { return TaskJoinError{std::move(text)}; }
  static DbError backup_failed(std::string text) { return BackupFailed{std::move(text)}; }
  static DbError integrity_check_failed(std::string text) { return IntegrityCheckFailed{std::move(text)}; }
  static DbError migration_failed(std::string version, SqliteError source) {
    return MigrationFailed{std::move(version), std::move(source)};
  }
  static DbError database_corrupted(std::string text) { return DatabaseCorrupted{std::move(text)}; }
  static DbError restore_failed(std::string text) { return RestoreFailed{std::move(text)}; }
  static DbError connection_close_failed(std::string text) { return ConnectionCloseFailed{std::move(text)}; }
  static DbError wipe_failed(std::string text) { return WipeFailed{std::move(text)}; }

  const Variant& value() const { return value_; }
  std::size_t index() const { return value_.index(); }
  Kind kind() const { return static_cast<Kind>(value_.index()); }
  template <class V>
  const V* get_if() const { return std::get_if<V>(&value_); }

  // The Portuguese display text.
  const std::string& display() const { return display_; }
  const char* what() const noexcept override { return display_.c_str(); }
  // The variant name and its fields, written when start-up fails.
  std::string debug() const;
  // The underlying cause of DirectoryCreation, ConnectionOpen,
  // PragmaExecution and MigrationFailed.
  std::optional<std::string> source_text() const;
  // The SQLite cause of ConnectionOpen, PragmaExecution and MigrationFailed.
  std::optional<SqliteError> sqlite_source() const;

 private:
  static std::string make_display(const Variant& value);
  Variant value_;
  std::string display_;
};

// All log "[DB INTERNAL STORAGE ERROR] {cause}" at ERRO and answer
// STORAGE_ERROR "Falha interna ao acessar o armazenamento local.", or
// kDiskFullText when the cause is a full disk: the user can act on that one.
inline constexpr std::string_view kDiskFullText =
    "Não há espaço livre no disco para gravar os seus dados. Libere espaço e tente de novo.";

// Whether a failure is the disk (or the file system's quota) running out.
bool is_disk_full(const SqliteError& cause);
bool is_disk_full(const DbError& cause);
bool is_disk_full_text(std::string_view cause);

CommandError log_storage_failure(const DbError& cause);
CommandError log_sqlite_storage_failure(const SqliteError& cause);
CommandError log_json_storage_failure(const std::exception& cause);
CommandError log_app_storage_failure(std::string_view cause);
CommandError log_text_storage_failure(std::string_view cause);

// Logs "[DB INTERNAL OUTBOX ERROR] {cause}" at ERRO and answers STORAGE_ERROR
// "Falha interna ao acessar a fila de sincronização local." (kDiskFullText
// for a full disk).
CommandError log_outbox_failure(const SqliteError& cause);

}  // namespace norvo
