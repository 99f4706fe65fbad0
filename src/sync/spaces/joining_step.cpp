/*
 * Turns accepted invitations into spaces present on this computer. The stored list is checked
 * against the server's list; each space found there is brought over, taken off the stored list and
 * remembered for the announcements, which go out after the loop. A failure while bringing one
 * space is logged and timed in the engine state under join_mu, so that the others still get their
 * turn and this one waits before the next try.
 */
#include "sync/spaces/joining_step.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/account_client.h"
#include "core/db_error.h"
#include "core/log.h"
#include "store/rows.h"
#include "sync/engine_state.h"
#include "sync/keys/account_keys.h"
#include "sync/spaces/joining.h"
#include "sync/spaces/sync_links.h"

namespace norvo::sync {

namespace {

// No value means there is no such row; a row with an empty name still answers a text.
std::optional<std::string> workspace_name(db::DbState& db, const std::string& id) {
  return locked(db, [&](sqlite3* c) -> std::optional<std::string> {
    db::Statement st(c, "SELECT name FROM workspaces WHERE id = ?1");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    return st.text(0);
  });
}

// A reply of another shape counts as not listed, so the space simply stays in the stored list for
// a later run.
bool listed(const json::Value& reply, const std::string& id) {
  if (!reply.is_object() || !reply.contains("workspaces") || !reply["workspaces"].is_array()) return false;
  for (const auto& e : reply["workspaces"])
    if (e.is_object() && e.contains("workspaceId") && e["workspaceId"] == id) return true;
  return false;
}

std::string message_of(const std::exception& e) {
  if (const auto* c = dynamic_cast<const CommandError*>(&e)) return c->message;
  return e.what();
}

struct Joined {
  std::string workspace_id;
  std::string name;
  ApplyReport report;
};

}  // namespace

void run_joining_step(SyncEngine& engine, db::DbState& db, const SyncEmit& emit) {
  const auto joining = read_joining_spaces(engine, db);
  if (joining.empty()) return;
  if (account_key_state(engine) != "READY") return;
  const json::Value list = engine.account_client()->authorized_call("GET", "/sync/workspaces");

  std::vector<Joined> joined;
  for (const auto& space : joining) {
    const std::string& id = space.workspace_id;
    // A copy kept after leaving the space is brought over below; a linked
    // one is already here.
    if (workspace_name(db, id) &&
        locked(db, [&](sqlite3* c) { return load_sync_link(c, id).has_value(); })) {
      mark_space_joined(engine, db, id);
      continue;
    }
    if (!listed(list, id)) continue;
    {
      // The lock must end with this block: mark_space_joined and the catch below take join_mu
      // again.
      std::lock_guard lock(engine_state(engine).join_mu);
      auto it = engine_state(engine).join_attempts.find(id);
      // Whole seconds on the steady clock, so a change of the computer's time does not matter.
      // After 299.9 s the count is 299 and the space still waits; at 300 it is tried.
      if (it != engine_state(engine).join_attempts.end() &&
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - it->second).count() <
              kJoinRetrySeconds) {
        continue;
      }
    }
    try {
      // The transfer gets an empty emitter; its report is kept and announced from the loop at the
      // end.
      ApplyReport report = bring_workspace_here(engine, db, id, SyncEmit());
      // bring_workspace_here fetched its images; what did not arrive stays queued.
      mark_space_joined(engine, db, id);
      joined.push_back({id, workspace_name(db, id).value_or(""), std::move(report)});
    } catch (const std::exception& e) {
      write_log(LogLevel::Aviso, "[Norvo Sincronização] Espaço do convite não veio agora: " + message_of(e));
      std::lock_guard lock(engine_state(engine).join_mu);
      engine_state(engine).join_attempts[id] = std::chrono::steady_clock::now();
    }
  }
  for (const auto& j : joined) {
    emit_sync_applied(emit, j.workspace_id, j.report);
    json::Ordered o = json::Ordered::object();
    o["workspaceId"] = j.workspace_id;
    o["name"] = j.name;
    if (!emit) continue;
    // An error thrown by this event is dropped, so the spaces after it are still announced.
    try {
      emit("sync://joined", json::write(o));
    } catch (...) {
    }
  }
}

}  // namespace norvo::sync
