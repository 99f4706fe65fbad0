#include "sync/sync_engine.h"

#include "platform/credential_vault.h"

namespace norvo {

std::optional<std::string> SyncEngine::forget_account() {
  std::optional<std::string> failure;
  if (key_vault) failure = key_vault->vault_delete();
  forget_account_key();
  std::lock_guard lock(approval_mu);
  pending_approval.reset();
  return failure;
}

}  // namespace norvo
