/*
 * Keeps the spaces being joined as one JSON array in an app setting, which is read and rewritten
 * whole. The loading and storing functions work on a bare connection; the two functions that take
 * the engine wrap them in the database lock. The array mixes accounts: reading it for the engine
 * filters by the signed-in one, while removing a space takes out the entries of all of them.
 */
#include "sync/spaces/joining.h"

#include <mutex>

#include "core/db_error.h"
#include "core/ids.h"
#include "core/time.h"
#include "store/rows.h"
#include "store/store_failures.h"
#include "sync/engine_state.h"
#include "sync/keys/account_keys.h"
#include "store/app_settings.h"

namespace norvo::sync {

json::Ordered JoiningSpaceDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["workspaceId"] = workspace_id;
  o["inviterName"] = inviter_name;
  o["accountId"] = account_id;
  return o;
}

// All or nothing: with two good entries and a third whose accountId is missing or not a text, the
// result is empty, not the first two.
std::vector<JoiningSpaceDto> load_joining_spaces(sqlite3* conn) {
  const auto text = db::guarded(log_sqlite_storage_failure, [&]() -> std::optional<std::string> {
    return db::read_app_setting(conn, db::settings::kJoiningSpaces);
  });
  if (!text) return {};
  std::vector<JoiningSpaceDto> out;
  try {
    const json::Value v = json::parse(*text);
    if (!v.is_array()) return {};
    for (const auto& e : v) {
      auto field = [&](const char* k) -> const json::Value* {
        if (!e.is_object()) return nullptr;
        auto it = e.find(k);
        return it != e.end() && it->is_string() ? &*it : nullptr;
      };
      const auto *w = field("workspaceId"), *n = field("inviterName"), *a = field("accountId");
      if (!w || !n || !a) return {};
      out.push_back({w->get<std::string>(), n->get<std::string>(), a->get<std::string>()});
    }
  } catch (const std::exception&) {
    return {};
  }
  return out;
}

void store_joining_spaces(sqlite3* conn, const std::vector<JoiningSpaceDto>& list) {
  json::Ordered arr = json::Ordered::array();
  for (const auto& e : list) arr.push_back(e.to_json());
  std::string text;
  try {
    text = json::write(arr);
  } catch (const std::exception&) {
    // A list that cannot be written as JSON is stored as an empty one, so the setting still
    // parses.
    text = "[]";
  }
  db::guarded(log_sqlite_storage_failure, [&] {
    db::write_app_setting(conn, db::settings::kJoiningSpaces, text, now_text());
  });
}

std::vector<JoiningSpaceDto> read_joining_spaces(SyncEngine& engine, db::DbState& db) {
  if (!engine.account_client() || !engine.account_client()->has_stored_session()) return {};
  auto list = locked(db, [](sqlite3* c) { return load_joining_spaces(c); });
  if (list.empty()) return list;
  // The account is asked for only once there is something to filter; an empty list returns before
  // this.
  const std::string account = require_sync_session(engine);
  std::vector<JoiningSpaceDto> mine;
  for (auto& e : list)
    if (e.account_id == account) mine.push_back(std::move(e));
  return mine;
}

void mark_space_joined(SyncEngine& engine, db::DbState& db, std::string_view workspace_id) {
  parse_uuid_v4(workspace_id);
  {
    // This lock ends before the database lock is taken, so the two are not held together here.
    // Without the erase, a new invitation to the same space could still wait out the interval of
    // an old failure.
    std::lock_guard lock(engine_state(engine).join_mu);
    engine_state(engine).join_attempts.erase(std::string(workspace_id));
  }
  locked(db, [&](sqlite3* c) {
    auto list = load_joining_spaces(c);
    std::erase_if(list, [&](const JoiningSpaceDto& e) { return e.workspace_id == workspace_id; });
    store_joining_spaces(c, list);
  });
}

}  // namespace norvo::sync
