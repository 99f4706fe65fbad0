#include "account/pending_disconnect.h"

#include <pthread.h>

#include <exception>

#include "core/db_error.h"
#include "core/log.h"
#include "platform/credential_vault.h"

namespace norvo::account {

PendingDisconnect handle_pending_disconnect(SyncEngine& engine, db::DbState* db, const EmitFn& emit) {
  if (!engine.account) return PendingDisconnect::None;
  const PendingDisconnect pending = engine.account->take_pending_disconnect();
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
  if (emit) emit("account://disconnected", wipe ? R"({"wipe":true})" : R"({"wipe":false})");
  return pending;
}

DisconnectWatcher::DisconnectWatcher(std::shared_ptr<SyncEngine> engine, std::shared_ptr<db::DbState> db, EmitFn emit,
                                     std::chrono::milliseconds interval)
    : engine_(std::move(engine)), db_(std::move(db)), emit_(std::move(emit)), interval_(interval) {
  thread_ = std::thread([this] { run(); });
}

DisconnectWatcher::~DisconnectWatcher() { stop(); }

void DisconnectWatcher::wake() {
  std::lock_guard lock(mu_);
  woken_ = true;
  cv_.notify_all();
}

void DisconnectWatcher::stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    cv_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void DisconnectWatcher::run() {
  pthread_setname_np(pthread_self(), "norvo-sync");
  std::unique_lock lock(mu_);
  while (!stop_) {
    cv_.wait_for(lock, interval_, [this] { return stop_ || woken_; });
    if (stop_) break;
    woken_ = false;
    lock.unlock();
    try {
      handle_pending_disconnect(*engine_, db_.get(), emit_);
    } catch (const std::exception& e) {
      write_log(LogLevel::Erro, std::string("[Norvo Computadores] Falha ao tratar a desconexão: ") + e.what());
    }
    lock.lock();
  }
}

}  // namespace norvo::account
