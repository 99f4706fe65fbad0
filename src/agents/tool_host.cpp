/*
 * Reaches the sync engine through a weak reference, which yields null once the application's
 * states are gone, and passes events to a sink that may be unset or throw.
 */
#include "agents/tool_host.h"

#include "dispatch/dispatcher.h"
// The one place the agents wake the sync engine.
#include "sync/sync_engine.h"

namespace norvo::agents {

std::shared_ptr<SyncEngine> ToolHost::sync_engine_handle() const {
  auto states = states_.lock();
  return states ? states->find<SyncEngine>() : nullptr;
}

void ToolHost::wake_sync() const {
  if (auto engine = sync_engine_handle()) engine->kick();
}

void ToolHost::emit(const std::string& event, const std::string& payload_json) const {
  if (!emit_) return;
  try {
    emit_(event, payload_json);
  } catch (...) {
  }
}

}  // namespace norvo::agents
