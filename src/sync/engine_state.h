// The sync engine's whole state, for the code of the sync area alone: no
// file outside src/sync/ includes this header (the native layers test holds
// that). Each mutex guards the fields written after it.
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

#include "sync/sync_engine.h"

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

}  // namespace norvo

namespace norvo::sync {

struct PendingRecoverySetup;

struct EngineState {
  std::atomic<bool> refresh_spaces{false};
  std::atomic<bool> wake_now{false};
  // The account's own data (reminders) is due: set at start, so the first
  // pass exchanges it, and when it changed here.
  std::atomic<bool> account_data_due{true};

  // Given at construction; null in tools and tests that need no account.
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
  std::shared_ptr<PendingRecoverySetup> pending_setup;
  std::mutex status_mu;
  std::map<std::string, SpaceSyncStatus> space_status;
  // One push cycle at a time, whoever runs the pass: taken only as a
  // PushLock.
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
  mutable std::mutex approval_mu;
  // This computer's one request for the account key.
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
};

struct EngineAccess {
  static EngineState& of(SyncEngine& engine) { return *engine.state_; }
  static const EngineState& of(const SyncEngine& engine) { return *engine.state_; }
};

inline EngineState& engine_state(SyncEngine& engine) { return EngineAccess::of(engine); }
inline const EngineState& engine_state(const SyncEngine& engine) { return EngineAccess::of(engine); }

// Proof that this thread holds the engine's push lock: a push takes it by
// reference, so it cannot run without the lock being held for its cycle.
class PushLock {
 public:
  explicit PushLock(SyncEngine& engine) : lock_(engine_state(engine).push_mu) {}
  PushLock(PushLock&&) noexcept = default;
  PushLock& operator=(PushLock&&) noexcept = default;
  PushLock(const PushLock&) = delete;
  PushLock& operator=(const PushLock&) = delete;

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace norvo::sync
