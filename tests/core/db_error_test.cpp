/*
 * Builds database errors of each kind and checks their user text, debug text, position in the
 * variant and underlying SQLite cause. The last test follows such errors through the mappers,
 * which log the cause and answer with a fixed message that hides it, except that a full disk is
 * named. Some tests use a real in-memory database, because codes and messages there must come from
 * the connection itself.
 */
#include "core/db_error.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>

namespace norvo {
namespace {

// Ties each alternative to its index and its exact Portuguese text. Inserting an alternative in
// the middle shifts the indexes after it and fails here.
TEST(DbError, DisplayTextsInVariantOrder) {
  // The arguments are the primary code, the extended code and the message.
  const SqliteError locked{5, 5, "database is locked"};
  struct Case {
    DbError error;
    std::size_t index;
    std::string display;
  };
  // Texts that mention a cause repeat its message, but DirectoryCreation shows just the path; its
  // system error is reachable through source_text().
  const Case cases[] = {
      {DbError::DirectoryResolution{"sem HOME"}, 0, "Falha ao resolver diretório local de dados: sem HOME"},
      {DbError::DirectoryCreation{"/d/x", std::make_error_code(std::errc::permission_denied)}, 1,
       "Falha ao criar diretório no disco: /d/x"},
      {DbError::ConnectionOpen{locked}, 2, "Erro ao abrir conexão com banco de dados SQLite: database is locked"},
      {DbError::PragmaExecution{"SELECT 1", locked}, 3,
       "Erro ao aplicar PRAGMA obrigatório 'SELECT 1': database is locked"},
      {DbError::MutexPoisoned{"poisoned lock: another task failed inside"}, 4,
       "Lock do banco de dados envenenado (Mutex poisoned): poisoned lock: another task failed inside"},
      {DbError::ConnectionClosed{}, 5, "A conexão com o banco de dados já foi encerrada"},
      {DbError::TaskJoinError{"t"}, 6, "Falha na execução de tarefa bloqueante SQLite: t"},
      {DbError::BackupFailed{"t"}, 7, "Falha na criação de backup online: t"},
      {DbError::IntegrityCheckFailed{"t"}, 8, "Verificação de integridade falhou (PRAGMA integrity_check != 'ok'): t"},
      {DbError::MigrationFailed{"0022_polls",
                                SqliteError(SQLITE_CONSTRAINT, SQLITE_CONSTRAINT, "A tabela sync_outbox tinha 10 linhas antes da migração e 9 depois.")},
       9, "Erro ao executar lote da migração '0022_polls': A tabela sync_outbox tinha 10 linhas antes da migração e 9 depois."},
      {DbError::DatabaseCorrupted{"t"}, 10, "Banco de dados em estado corrompido: t"},
      {DbError::RestoreFailed{"t"}, 11, "Falha ao restaurar banco de dados: t"},
      {DbError::RestoreRollbackFailed{"p", "r", "c", "/a/o.db", "/a/n.db", "backup"}, 12,
       "Falha na restauração (p) e falha ao reverter banco original (r). Limpeza: c. Original: /a/o.db. Destino: "
       "/a/n.db (backup)"},
      {DbError::RestoreReopenFailed{"p", "o", "/a/n.db", "x"}, 13,
       "Falha na restauração (p) e falha ao reabrir conexão original (o). O DbState terminou FECHADO. Destino: "
       "/a/n.db. Ações de recuperação: x"},
      {DbError::RestoreUnrecoverable{"p", "r", "c", "o", "/a/o.db", true, "/a/s.db", false, true, "x"}, 14,
       "Falha crítica irrecuperável na restauração (DbState terminou fechado: true). Erro primário: p. Erro de "
       "rollback: r. Erro de limpeza: c. Falha de reabertura: o. Banco original: /a/o.db (existe: true). Snapshot "
       "restaurado: /a/s.db (existe: false). Ações de recuperação: x"},
      {DbError::ConnectionCloseFailed{"t"}, 15, "Falha ao fechar conexão com SQLite: t"},
      {DbError::WipeFailed{"t"}, 16, "Não foi possível apagar os dados deste computador: t"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.index(), c.index);
    EXPECT_EQ(c.error.display(), c.display);
    // what() must give the same text as display(), since code that catches std::exception sees
    // nothing else.
    EXPECT_STREQ(c.error.what(), c.display.c_str());
  }
  // The expected text comes from the same error code, because its wording depends on the platform.
  EXPECT_EQ(DbError(DbError::DirectoryCreation{"/d", std::make_error_code(std::errc::permission_denied)}).source_text(),
            std::make_error_code(std::errc::permission_denied).message());
  EXPECT_EQ(DbError(DbError::MigrationFailed{"v", locked}).source_text(), "database is locked");
  // An error that holds plain text has no separate source.
  EXPECT_FALSE(DbError(DbError::BackupFailed{"t"}).source_text());
}

// By default sqlite3_step returns just the primary code, so the finer one has to be asked of the
// connection. Here 2067 is 8 * 256 + 19: the low byte is SQLITE_CONSTRAINT, the whole is
// SQLITE_CONSTRAINT_UNIQUE.
TEST(DbError, StepFailureKeepsTheExtendedCode) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // The row already present makes the prepared insert below break the UNIQUE rule.
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x UNIQUE); INSERT INTO t VALUES (1);", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (1)", -1, &stmt, nullptr), SQLITE_OK);
  const int rc = sqlite3_step(stmt);
  // Must come before finalize and close: the details belong to the connection's latest failure,
  // and the handle is invalid once closed.
  const SqliteError e = SqliteError::from_code(rc, db);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  EXPECT_EQ(e.code(), SQLITE_CONSTRAINT);
  EXPECT_EQ(e.extended_code(), SQLITE_CONSTRAINT_UNIQUE);
}

// The form depends on the fields: a bare name for none, parentheses for a single one, and braces
// with field names for several. Quotes inside texts are escaped.
TEST(DbError, DebugForm) {
  EXPECT_EQ(DbError(DbError::ConnectionClosed{}).debug(), "ConnectionClosed");
  EXPECT_EQ(DbError(DbError::WipeFailed{"a \"b\""}).debug(), R"(WipeFailed("a \"b\""))");
  EXPECT_EQ(DbError(DbError::MigrationFailed{"0001", SqliteError{1, 1, "no such table: x"}}).debug(),
            R"(MigrationFailed { version: "0001", source: SqliteError { code: 1, extended_code: 1, message: "no such table: x" } })");
  EXPECT_EQ(DbError(DbError::RestoreReopenFailed{"p", "o", "/n", "x"}).debug(),
            R"(RestoreReopenFailed { primary_error: "p", reopen_error: "o", target_path: "/n", recovery_actions: "x" })");
}

// Covers an error built from a live connection, one built from a bare code, and how a DbError
// hands back the SQLite error it wraps.
TEST(DbError, SqliteErrorFromConnection) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  const int rc = sqlite3_exec(db, "SELECT * FROM missing", nullptr, nullptr, nullptr);
  const SqliteError e = SqliteError::from_code(rc, db);
  EXPECT_EQ(e.code(), SQLITE_ERROR);
  EXPECT_EQ(e.message(), "no such table: missing");
  // The message is used again below, so the error must hold its own copy and not point into the
  // closed connection.
  sqlite3_close(db);
  // With no connection to ask, the text is SQLite's general one for the code.
  EXPECT_EQ(SqliteError::from_code(SQLITE_BUSY).message(), "database is locked");
  const DbError open = DbError::connection_open(e);
  EXPECT_EQ(open.kind(), DbError::Kind::ConnectionOpen);
  // Asserted, not just expected, because the next check dereferences the result.
  ASSERT_TRUE(open.sqlite_source());
  EXPECT_EQ(open.sqlite_source()->message(), "no such table: missing");
  EXPECT_FALSE(DbError::connection_closed().sqlite_source());
}

// The answer stays the same whatever the cause, so internal details reach the log and not the
// caller. Storage and outbox mappers differ in their log tag and fixed message.
TEST(DbError, MappersLogTheCauseAndAnswerAFixedMessageOrTheFullDisk) {
  const std::string storage = "Falha interna ao acessar o armazenamento local.";
  struct Case {
    // Held as a function so that the mapper runs, and logs, while standard error is being
    // captured.
    std::function<CommandError()> map;
    std::string logged;
    std::string message;
  };
  // A full disk is recognised from SQLite code 13, from the flag on BackupFailed, from the system
  // error no_space_on_device, or from the words "No space left on device" in plain text. "sem
  // espaço" without the flag is not enough and gets the general message.
  const Case cases[] = {
      {[] { return log_storage_failure(DbError::ConnectionClosed{}); },
       "[DB INTERNAL STORAGE ERROR] A conexão com o banco de dados já foi encerrada", storage},
      {[] { return log_sqlite_storage_failure(SqliteError{19, 2067, "UNIQUE constraint failed: t.x"}); },
       "[DB INTERNAL STORAGE ERROR] UNIQUE constraint failed: t.x", storage},
      {[] { return log_json_storage_failure(std::runtime_error("expected value at line 1 column 1")); },
       "[DB INTERNAL STORAGE ERROR] expected value at line 1 column 1", storage},
      {[] { return log_app_storage_failure("janela ausente"); }, "[DB INTERNAL STORAGE ERROR] janela ausente",
       storage},
      {[] { return log_text_storage_failure("texto"); }, "[DB INTERNAL STORAGE ERROR] texto", storage},
      {[] { return log_outbox_failure(SqliteError{10, 778, "disk I/O error"}); },
       "[DB INTERNAL OUTBOX ERROR] disk I/O error", "Falha interna ao acessar a fila de sincronização local."},
      // A full disk is said so by every mapper, whatever brought it.
      {[] { return log_outbox_failure(SqliteError{13, 13, "database or disk is full"}); },
       "[DB INTERNAL OUTBOX ERROR] database or disk is full", std::string(kDiskFullText)},
      {[] { return log_sqlite_storage_failure(SqliteError{13, 13, "database or disk is full"}); },
       "[DB INTERNAL STORAGE ERROR] database or disk is full", std::string(kDiskFullText)},
      {[] { return log_storage_failure(DbError::BackupFailed{"sem espaço", true}); },
       "[DB INTERNAL STORAGE ERROR] Falha na criação de backup online: sem espaço", std::string(kDiskFullText)},
      {[] { return log_storage_failure(DbError::BackupFailed{"sem espaço"}); },
       "[DB INTERNAL STORAGE ERROR] Falha na criação de backup online: sem espaço", storage},
      {[] {
         // The SQLite error sits inside the migration error, so the mapper has to look at the
         // wrapped cause as well.
         return log_storage_failure(DbError::MigrationFailed{"0026", SqliteError{13, 13, "database or disk is full"}});
       },
       "[DB INTERNAL STORAGE ERROR] Erro ao executar lote da migração '0026': database or disk is full",
       std::string(kDiskFullText)},
      {[] { return log_storage_failure(DbError::DirectoryCreation{"/x", std::make_error_code(std::errc::no_space_on_device)}); },
       "[DB INTERNAL STORAGE ERROR] Falha ao criar diretório no disco: /x", std::string(kDiskFullText)},
      {[] { return log_text_storage_failure("Falha ao gravar: No space left on device"); },
       "[DB INTERNAL STORAGE ERROR] Falha ao gravar: No space left on device", std::string(kDiskFullText)},
      {[] { return log_json_storage_failure(SqliteError{13, 13, "database or disk is full"}); },
       "[DB INTERNAL STORAGE ERROR] database or disk is full", std::string(kDiskFullText)},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();  // no log file installed: lines go to standard error
    const CommandError e = c.map();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.code, CommandErrorCode::StorageError);
    EXPECT_EQ(e.message, c.message);
    // The cause must not leak to the caller through details either.
    EXPECT_FALSE(e.details);
    // Skips the 24 characters at the start of the log line and compares everything after them, so
    // a second line would fail the test. substr throws if less than that was captured.
    EXPECT_EQ(err.substr(24), " [ERRO] " + c.logged + "\n");
  }
}

}  // namespace
}  // namespace norvo
