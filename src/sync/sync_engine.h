// The sync engine's wake-up signals, set by the server's long poll and by
// the page (sync_kick), read and cleared by the sync loop. The areas below
// the engine raise them through the store's slot (store/sync_wake.h).
#pragma once

#include <atomic>

namespace norvo {

struct SyncEngine {
  std::atomic<bool> refresh_spaces{false};
  std::atomic<bool> wake_now{false};
  // The account's own data (reminders) changed here: exchange it next pass.
  std::atomic<bool> account_data{false};

  // A change was announced: refresh the spaces, then wake the loop.
  void kick() {
    refresh_spaces = true;
    wake_now = true;
  }
  // Reminders changed: exchange the account data, then wake the loop.
  void account_data_changed() {
    account_data.exchange(true);
    wake_now.exchange(true);
  }
};

}  // namespace norvo
