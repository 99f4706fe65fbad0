// The engine's two threads: "norvo-sync" runs one pass after another
// (push every linked space, then, every 30 s or when the server signals a
// change, pull them; the account refresh; a disconnect by another
// computer), and "norvo-sync-espera" keeps a long poll open on the server
// and wakes the pass when the account's tick moves.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/mod.h"
#include "sync/spaces/spaces_transfer.h"
#include "sync/sync_engine.h"

namespace norvo::sync {

using SteadyTime = std::chrono::steady_clock::time_point;

// What the loop keeps between passes.
struct PassTimers {
  std::optional<SteadyTime> last_remote_check;
  std::optional<SteadyTime> last_account_refresh;
  std::optional<SteadyTime> last_shared_check;
  // The first cleanup of the process deletes every unused image at once.
  std::optional<SteadyTime> last_image_cleanup;
};

// The calendar-share round belongs to the sharing area, which sits above
// this one: it fills the slot at start-up. The round answers the spaces
// whose received calendar changed.
using CalendarShareRound = std::function<std::vector<std::string>(SyncEngine&, db::DbState&)>;
void set_calendar_share_round(CalendarShareRound round);

// One pass without its wait; `db` may be null (no local data). Every step
// logs its own failure and the pass goes on.
void run_sync_pass(SyncEngine& engine, db::DbState* db, const SyncEmit& emit, PassTimers& timers);

// The wait before a pass: ten slices of 100 ms, cut short by wake_now or
// by `stop`.
void wait_before_pass(SyncEngine& engine, const std::atomic<bool>& stop);

struct WaitLoopState {
  std::optional<std::int64_t> tick;
  std::int64_t backoff_seconds = 5;
};

// One round of the long poll; answers how many seconds to sleep before the
// next one (0 after an answer).
std::int64_t run_wait_round(SyncEngine& engine, db::DbState* db, WaitLoopState& state);

// Both threads, from start to stop(); stop() (or dropping it) ends them
// within about a second: a thread still held by a request is let go and
// ends on its own once the request does.
class SyncThreads {
 public:
  SyncThreads(std::shared_ptr<SyncEngine> engine, std::shared_ptr<db::DbState> db, SyncEmit emit);
  ~SyncThreads();
  SyncThreads(const SyncThreads&) = delete;
  SyncThreads& operator=(const SyncThreads&) = delete;
  void stop();

 private:
  struct Shared {
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::condition_variable cv;
    int running = 0;
  };
  std::shared_ptr<Shared> shared_;
  std::thread pass_, wait_;
};

}  // namespace norvo::sync
