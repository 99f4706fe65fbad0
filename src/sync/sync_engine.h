// The sync engine's wake-up signals, set by the server's long poll and by
// the page (sync_kick), read and cleared by the sync loop (the areas below
// the engine raise them through the store's slot, store/sync_wake.h); and
// what the engine keeps of the signed-in account: its own handle on the
// account client, the keyring entry of the account key, the keys and state
// it holds in memory, and the slot of this computer's pending approval
// request.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account/key_holder.h"

namespace norvo::account {
class AccountClient;
}
namespace norvo::platform {
class CredentialVault;
}

namespace norvo::sync {
struct PendingRecoverySetup;
}

namespace norvo {

// A space's last sync failure and the time of its last good exchange.
struct SpaceSyncStatus {
  std::optional<std::string> last_error;
  std::optional<std::string> last_synced_at;
};

// What merges during a push changed, for the pass to announce.
struct PendingApplied {
  std::vector<std::string> notes;
  std::vector<std::string> kinds;
  std::uint64_t applied = 0;
};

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

struct SyncEngine final : account::KeyHolder {
  // Found among the managed states as the account area's KeyHolder too.
  using found_as = account::KeyHolder;

  std::atomic<bool> refresh_spaces{false};
  std::atomic<bool> wake_now{false};
  // The account's own data (reminders) is due: set at start, so the first
  // pass exchanges it, and when it changed here.
  std::atomic<bool> account_data_due{true};

  // Filled by start-up; null in tools and tests that need no account.
  std::shared_ptr<account::AccountClient> account;
  // The account key's entry: the session's target followed by "/chave".
  std::shared_ptr<platform::CredentialVault> key_vault;

  std::mutex session_mu;
  std::optional<std::string> sync_session;
  std::mutex key_mu;
  // The 32 secret bytes of the account key; the pair is rebuilt from them.
  std::optional<std::string> account_key;
  std::mutex spaces_mu;
  // Opened current space keys, and every opened version (newest first).
  std::map<std::string, std::string> space_keys;
  std::map<std::string, std::string> space_states;
  std::map<std::string, std::vector<std::pair<std::uint64_t, std::string>>> space_rings;
  // Held for a whole finish of the recovery setup.
  std::mutex setup_mu;
  std::shared_ptr<sync::PendingRecoverySetup> pending_setup;
  std::mutex status_mu;
  std::map<std::string, SpaceSyncStatus> space_status;
  // One push cycle at a time, whoever runs the pass.
  std::mutex push_mu;
  // When refused private items last went back to be sent.
  std::mutex reset_mu;
  std::optional<std::chrono::steady_clock::time_point> last_refused_reset;
  std::mutex applied_mu;
  std::map<std::string, PendingApplied> pending_applied;
  std::mutex join_mu;
  std::map<std::string, std::chrono::steady_clock::time_point> join_attempts;
  // When the image cleanup first saw each (space, image) unused.
  std::mutex unused_images_mu;
  std::map<std::pair<std::string, std::string>, std::chrono::steady_clock::time_point> unused_images;
  std::mutex approval_mu;
  // This computer's one request for the account key (sharing's device
  // approval keeps the request's key pair and id in it).
  std::optional<SecretText> pending_approval;
  // The account's reminders document: when the step last asked for the
  // key state while no key was in memory, when the server last said it
  // keeps no account data, and whether this computer's device id was
  // recorded in this process.
  std::mutex key_check_mu;
  std::optional<std::chrono::steady_clock::time_point> last_key_check;
  std::mutex account_data_mu;
  std::optional<std::chrono::steady_clock::time_point> account_data_unavailable_at;
  std::atomic<bool> this_device_recorded{false};
  // When the pass last fetched the account's organizations.
  std::mutex organizations_mu;
  std::optional<std::chrono::steady_clock::time_point> last_organizations_check;

  // A change was announced: refresh the spaces, then wake the loop.
  void kick() {
    refresh_spaces = true;
    wake_now = true;
  }
  // Reminders changed: exchange the account data, then wake the loop.
  void account_data_changed() {
    account_data_due.exchange(true);
    wake_now.exchange(true);
  }
  static void wipe_text(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  }
  // The account left this computer: nothing of its keys stays in memory.
  // Each lock is taken on its own, so no order between them is needed.
  void forget_account_key() {
    {
      std::lock_guard lock(session_mu);
      sync_session.reset();
    }
    {
      std::lock_guard lock(key_mu);
      if (account_key) wipe_text(*account_key);
      account_key.reset();
    }
    std::lock_guard lock(spaces_mu);
    for (auto& [id, key] : space_keys) wipe_text(key);
    space_keys.clear();
    space_states.clear();
    for (auto& [id, ring] : space_rings)
      for (auto& [version, key] : ring) wipe_text(key);
    space_rings.clear();
  }

  account::AccountClient* account_client() const override { return account.get(); }
  std::optional<std::string> forget_account() override;
};

}  // namespace norvo
