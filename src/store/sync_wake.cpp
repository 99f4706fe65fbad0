/*
 * Keeps one process-wide hooks struct; asking for it while account_data_changed is still null
 * throws std::logic_error, so installation has to come first.
 */
#include "store/sync_wake.h"

#include <mutex>
#include <stdexcept>

namespace norvo {

namespace {

std::mutex g_mu;
SyncWakeHooks g_hooks;

}  // namespace

void set_sync_wake_hooks(const SyncWakeHooks& hooks) {
  std::lock_guard lock(g_mu);
  g_hooks = hooks;
}

const SyncWakeHooks& sync_wake_hooks() {
  std::lock_guard lock(g_mu);
  if (g_hooks.account_data_changed == nullptr) throw std::logic_error("sync wake hooks were not installed");
  return g_hooks;
}

}  // namespace norvo
