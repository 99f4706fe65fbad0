// The sync engine, as the other areas see it: its wake-up (raised by the
// page's sync_kick and by the areas below the engine through the store's
// slot, store/sync_wake.h), the slot of this computer's pending approval
// request, and what the account area needs of the keys it holds in memory.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "account/key_holder.h"

namespace norvo::account {
class AccountClient;
}
namespace norvo::platform {
class CredentialVault;
}

namespace norvo::sync {
struct EngineState;
struct EngineAccess;
}

namespace norvo {

// Text that holds a secret: its whole buffer is zeroed when it is replaced
// or dropped, whichever road drops it.
struct SecretText : std::string {
  using std::string::string;
  explicit SecretText(std::string text) : std::string(std::move(text)) {}
  SecretText(const SecretText&) = default;
  SecretText(SecretText&&) noexcept = default;
  SecretText& operator=(const SecretText& other) {
    if (this != &other) {
      wipe();
      std::string::operator=(other);
    }
    return *this;
  }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      wipe();
      std::string::operator=(std::move(other));
    }
    return *this;
  }
  ~SecretText() { wipe(); }
  void wipe() noexcept {
    volatile char* p = data();
    for (std::size_t i = 0; i < capacity(); ++i) p[i] = 0;
  }
};

// The engine's state is private: outside sync, an area reaches only what
// the methods below offer. The sources of the sync area reach the whole
// state through sync/engine_state.h, which no file outside src/sync/ and no
// header of sync includes (the native layers test holds that), so each lock
// is taken only beside the code that knows what it guards. The push lock
// is held as a sync::PushLock, which a push takes as proof of holding it.
struct SyncEngine final : account::KeyHolder {
 public:
  // Found among the managed states as the account area's KeyHolder too.
  using found_as = account::KeyHolder;

  // An engine with no account, for tools and tests that need none.
  SyncEngine();
  // The engine's own handle on the account client, and the account key's
  // keyring entry (the session's target followed by "/chave").
  SyncEngine(std::shared_ptr<account::AccountClient> account, std::shared_ptr<platform::CredentialVault> key_vault);
  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;
  ~SyncEngine() override;

  // A change was announced: refresh the spaces, then wake the loop.
  void kick();
  // Reminders changed: exchange the account data, then wake the loop.
  void account_data_changed();

  // This computer's one request for the account key. Sharing's device
  // approval keeps the request's key pair and id in it, in its own form.
  std::optional<SecretText> approval_slot() const;
  void keep_approval_slot(SecretText slot);
  // Empties the slot when it still holds `held`: a request made meanwhile
  // stays.
  void drop_approval_slot(const std::string& held);

  static void wipe_text(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  }
  // The account left this computer: nothing of its keys stays in memory.
  void forget_account_key();

  account::AccountClient* account_client() const override;
  std::optional<std::string> forget_account() override;

 private:
  friend struct sync::EngineAccess;
  std::unique_ptr<sync::EngineState> state_;
};

}  // namespace norvo
