/*
 * Holds the engine's shared state and the few operations other areas may perform on it. Wake-ups
 * only raise flags, which the sync loop later takes and clears, so the caller does no sync work
 * itself. The approval slot and the keys in memory are guarded by mutexes, and key texts are
 * overwritten before they are dropped.
 */
#include "sync/sync_engine.h"

#include "platform/credential_vault.h"
#include "sync/engine_state.h"

namespace norvo {

SyncEngine::SyncEngine() : state_(std::make_unique<sync::EngineState>()) {}

SyncEngine::SyncEngine(std::shared_ptr<account::AccountClient> account,
                       std::shared_ptr<platform::CredentialVault> key_vault)
    : SyncEngine() {
  state_->account = std::move(account);
  state_->key_vault = std::move(key_vault);
}

SyncEngine::~SyncEngine() = default;

void SyncEngine::kick() {
  // Raised before the wake, so a loop that sees the wake also finds the reason for it.
  state_->refresh_spaces = true;
  state_->wake_now = true;
}

void SyncEngine::account_data_changed() {
  state_->account_data_due.exchange(true);
  state_->wake_now.exchange(true);
}

std::optional<SecretText> SyncEngine::approval_slot() const {
  std::lock_guard lock(state_->approval_mu);
  return state_->pending_approval;
}

void SyncEngine::keep_approval_slot(SecretText slot) {
  std::lock_guard lock(state_->approval_mu);
  state_->pending_approval = std::move(slot);
}

void SyncEngine::drop_approval_slot(const std::string& held) {
  std::lock_guard lock(state_->approval_mu);
  std::optional<SecretText>& slot = state_->pending_approval;
  // Compared by content under the same lock as the reset, so no newer request can slip in between.
  if (slot && static_cast<const std::string&>(*slot) == held) slot.reset();
}

// Each lock is taken on its own, so no order between them is needed.
void SyncEngine::forget_account_key() {
  sync::EngineState& s = *state_;
  {
    std::lock_guard lock(s.session_mu);
    s.sync_session.reset();
  }
  {
    std::lock_guard lock(s.key_mu);
    if (s.account_key) wipe_text(*s.account_key);
    s.account_key.reset();
  }
  std::lock_guard lock(s.spaces_mu);
  for (auto& [id, key] : s.space_keys) wipe_text(key);
  s.space_keys.clear();
  s.space_states.clear();
  for (auto& [id, ring] : s.space_rings)
    for (auto& [version, key] : ring) wipe_text(key);
  s.space_rings.clear();
}

account::AccountClient* SyncEngine::account_client() const { return state_->account.get(); }

std::optional<std::string> SyncEngine::forget_account() {
  std::optional<std::string> failure;
  // A failure the vault returns is kept for the caller and does not stop the clearing of memory
  // below.
  if (state_->key_vault) failure = state_->key_vault->vault_delete();
  forget_account_key();
  std::lock_guard lock(state_->approval_mu);
  state_->pending_approval.reset();
  return failure;
}

}  // namespace norvo
