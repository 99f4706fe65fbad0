// What the sync loop does when another computer disconnected this one: the
// account key leaves the keyring and memory, a pending approval request is
// dropped, the local data is erased when the other computer asked for it,
// and the page hears of it through "account://disconnected".
//
// The sync pass takes the pending disconnect at its end; DisconnectWatcher
// is a small thread doing only that, for runs without the sync loop.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "account/account_client.h"
#include "store/mod.h"
#include "sync/sync_engine.h"

namespace norvo::account {

// Delivers an event with its JSON payload to the page, from any thread.
using EmitFn = std::function<void(const std::string& event, const std::string& payload_json)>;

// Takes the account client's pending disconnect and acts on it; answers
// what was pending. `db` may be null (nothing to erase then).
PendingDisconnect handle_pending_disconnect(SyncEngine& engine, db::DbState* db, const EmitFn& emit);

// The stand-in pass: wakes every `interval` (or when woken) and handles the
// pending disconnect. Ends with stop(), or when dropped.
class DisconnectWatcher {
 public:
  DisconnectWatcher(std::shared_ptr<SyncEngine> engine, std::shared_ptr<db::DbState> db, EmitFn emit,
                    std::chrono::milliseconds interval = std::chrono::seconds(2));
  ~DisconnectWatcher();
  void wake();
  void stop();

 private:
  void run();

  std::shared_ptr<SyncEngine> engine_;
  std::shared_ptr<db::DbState> db_;
  EmitFn emit_;
  std::chrono::milliseconds interval_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool woken_ = false;
  std::thread thread_;
};

}  // namespace norvo::account
