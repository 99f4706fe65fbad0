// How the areas below the sync engine tell it that something it carries
// changed. The engine's wake flags belong to the sync area, which stands
// above them, so the areas reach it through this slot; the commands'
// registration fills it (register_all_commands) before any area registers.
// Calling a slot that was never filled is a programming error and throws.
#pragma once

#include <functional>

namespace norvo {

class Call;

struct SyncWakeHooks {
  // Resolved while a command's arguments are decoded, so a missing engine
  // is answered like any missing managed state; the answer is called once
  // the change is written: the account's own data (reminders) changed, so
  // the sync loop exchanges it next pass.
  std::function<void()> (*account_data_changed)(const Call& call) = nullptr;
};

void set_sync_wake_hooks(const SyncWakeHooks& hooks);
// The installed hooks; throws when they were never installed.
const SyncWakeHooks& sync_wake_hooks();

}  // namespace norvo
