/*
 * Carries out a disconnect order that the account client has noted. The steps run in a fixed
 * order: the key leaves first, then the local data when the order asks for it, then the order is
 * marked done, and last the page is told. Failures in the first two steps are logged and do not
 * stop the later ones.
 */
#include "account/pending_disconnect.h"

#include <exception>

#include "core/db_error.h"
#include "core/log.h"

namespace norvo::account {

PendingDisconnect handle_pending_disconnect(KeyHolder& keys, db::DbState* db, const EmitFn& emit) {
  AccountClient* client = keys.account_client();
  if (client == nullptr) return PendingDisconnect::None;
  // Read once and kept, because disconnect_done closes the order below while the caller still
  // needs to learn what it was.
  const PendingDisconnect pending = client->pending_disconnect();
  if (pending == PendingDisconnect::None) return pending;

  if (const std::optional<std::string> failure = keys.forget_account()) {
    write_log(LogLevel::Aviso, "[Norvo Computadores] Chave da conta não saiu do cofre: " + *failure);
  }

  const bool wipe = pending == PendingDisconnect::Wiped;
  if (wipe) {
    try {
      // A missing database is raised as a closed connection, so it reaches the same log line as an
      // erase that failed.
      if (db == nullptr) throw DbError(DbError::ConnectionClosed{});
      db::close_and_delete_database_files(*db);
      write_log(LogLevel::Info, "[Norvo Computadores] Desconectado por outro computador: tudo daqui foi apagado.");
    } catch (const DbError& e) {
      write_log(LogLevel::Erro, "[Norvo Computadores] Desconectado, mas nem tudo foi apagado: " + e.display());
    } catch (const std::exception& e) {
      write_log(LogLevel::Erro, std::string("[Norvo Computadores] Desconectado, mas nem tudo foi apagado: ") + e.what());
    }
  } else {
    write_log(LogLevel::Info,
              "[Norvo Computadores] Desconectado por outro computador: a conta saiu daqui, os dados ficaram.");
  }
  // Forgotten only now: a process that ends before this carries the order
  // out at its next start.
  client->disconnect_done();
  // An empty callback is allowed; the event is then skipped and the answer stays the same.
  if (emit) emit("account://disconnected", wipe ? R"({"wipe":true})" : R"({"wipe":false})");
  return pending;
}

}  // namespace norvo::account
