#include "account/pending_disconnect.h"

#include <exception>

#include "core/db_error.h"
#include "core/log.h"
#include "platform/credential_vault.h"

namespace norvo::account {

PendingDisconnect handle_pending_disconnect(SyncEngine& engine, db::DbState* db, const EmitFn& emit) {
  if (!engine.account) return PendingDisconnect::None;
  const PendingDisconnect pending = engine.account->pending_disconnect();
  if (pending == PendingDisconnect::None) return pending;

  if (engine.key_vault) {
    if (const std::optional<std::string> failure = engine.key_vault->vault_delete()) {
      write_log(LogLevel::Aviso, "[Norvo Computadores] Chave da conta não saiu do cofre: " + *failure);
    }
  }
  engine.forget_account_key();
  {
    std::lock_guard lock(engine.approval_mu);
    engine.pending_approval.reset();
  }

  const bool wipe = pending == PendingDisconnect::Wiped;
  if (wipe) {
    try {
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
  engine.account->disconnect_done();
  if (emit) emit("account://disconnected", wipe ? R"({"wipe":true})" : R"({"wipe":false})");
  return pending;
}

}  // namespace norvo::account
