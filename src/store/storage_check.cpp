/*
 * Runs a constant query on the shared connection and turns failure into an empty answer: a
 * SqliteError becomes a DbError inside the connection callback, and the outer handler logs that
 * and returns nullopt.
 */
#include "store/storage_check.h"

#include "core/log.h"

namespace norvo::db {

std::optional<bool> check_local_storage(DbState& state) {
  try {
    return state.with_conn([](sqlite3* db) {
      try {
        Statement stmt(db, "SELECT 1;");
        if (!stmt.step()) throw SqliteError(SQLITE_ERROR, SQLITE_ERROR, "SELECT 1 sem linhas");
        return stmt.int64(0) == 1;
      } catch (const SqliteError& e) {
        throw DbError(DbError::PragmaExecution{"SELECT 1", e});
      }
    });
  } catch (const DbError& e) {
    write_log(LogLevel::Erro,
              std::string("[Norvo Storage] Falha ao verificar armazenamento local: ") + e.what());
    return std::nullopt;
  }
}

}  // namespace norvo::db
