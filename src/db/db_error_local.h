// Stand-in for the storage error type until core/db_error.h lands.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "db/rows.h"

namespace norvo::db {

// New instances come from the static factories, since the constructor is private. Each factory
// fixes a Kind and a finished text, and the ones that are handed a SqliteError also keep a copy of
// it as the source.
class DbError : public std::exception {
 public:
  enum class Kind {
    DirectoryResolution, DirectoryCreation, ConnectionOpen, PragmaExecution, MutexPoisoned,
    ConnectionClosed, TaskJoinError, BackupFailed, IntegrityCheckFailed, MigrationFailed,
    DatabaseCorrupted, RestoreFailed, RestoreRollbackFailed, RestoreReopenFailed,
    RestoreUnrecoverable, ConnectionCloseFailed, WipeFailed,
  };
  static DbError directory_creation(const std::filesystem::path& p, std::error_code) {
    return DbError(Kind::DirectoryCreation, "Falha ao criar diretório no disco: " + p.string());
  }
  // The SQLite error is used twice: its message goes into the text people read, and the object
  // itself is kept, so a handler can still look at its codes through sqlite_source().
  static DbError connection_open(const SqliteError& e) {
    return DbError(Kind::ConnectionOpen, "Erro ao abrir conexão com banco de dados SQLite: " + e.message(), e);
  }
  static DbError pragma_execution(const std::string& pragma, const SqliteError& e) {
    return DbError(Kind::PragmaExecution, "Erro ao aplicar PRAGMA obrigatório '" + pragma + "': " + e.message(), e);
  }
  static DbError connection_closed() {
    return DbError(Kind::ConnectionClosed, "A conexão com o banco de dados já foi encerrada");
  }
  static DbError backup_failed(const std::string& t) {
    return DbError(Kind::BackupFailed, "Falha na criação de backup online: " + t);
  }
  static DbError integrity_check_failed(const std::string& t) {
    return DbError(Kind::IntegrityCheckFailed, "Verificação de integridade falhou (PRAGMA integrity_check != 'ok'): " + t);
  }
  static DbError migration_failed(const std::string& version, const SqliteError& e) {
    return DbError(Kind::MigrationFailed, "Erro ao executar lote da migração '" + version + "': " + e.message(), e);
  }
  static DbError connection_close_failed(const std::string& t) {
    return DbError(Kind::ConnectionCloseFailed, "Falha ao fechar conexão com SQLite: " + t);
  }
  static DbError restore_failed(const std::string& t) {
    return DbError(Kind::RestoreFailed, "Falha ao restaurar banco de dados: " + t);
  }
  static DbError wipe_failed(const std::string& t) {
    return DbError(Kind::WipeFailed, "Não foi possível apagar os dados deste computador: " + t);
  }
  Kind kind() const noexcept { return kind_; }
  const std::optional<SqliteError>& sqlite_source() const noexcept { return source_; }
  // The pointer leads into text_, so it lives only as long as this exception object. Copy the text
  // if it must outlast the handler.
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  // Private, so that a kind and its wording are paired in the factories above and nowhere else.
  // Leaving out the third argument means there is no SQLite cause.
  DbError(Kind k, std::string t, std::optional<SqliteError> s = std::nullopt)
      : kind_(k), text_(std::move(t)), source_(std::move(s)) {}
  Kind kind_;
  std::string text_;
  std::optional<SqliteError> source_;
};

}  // namespace norvo::db
