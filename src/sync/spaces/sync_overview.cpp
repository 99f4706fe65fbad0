/*
 * Gathers what the sync screen shows and turns it into JSON. The overview first copies the
 * engine's per-space status under its own lock, then walks the local spaces under a single
 * database lock, matching each with its link, its outbox counts and its copied status by space id.
 * Whether the recovery check is due is decided after that lock is released, from the key state,
 * the stored setting and the clock. The storage usage is a separate road that asks the server and
 * gives nothing unless both byte counts are usable.
 */
#include "sync/spaces/sync_overview.h"

#include <map>
#include <mutex>

#include "account/account_client.h"
#include "core/db_error.h"
#include "store/access.h"
#include "store/rows.h"
#include "store/store_failures.h"
#include "sync/engine_state.h"
#include "sync/keys/account_keys.h"
#include "sync/account_reminders.h"
#include "store/app_settings.h"

namespace norvo::sync {

namespace {

// The lists keep their SQL quotes because they are pasted as they stand between the parentheses of
// IN; a new status must be quoted the same way.
constexpr const char* kPendingStatuses = "'PENDING', 'RETRY', 'IN_FLIGHT'";
constexpr const char* kConflictStatuses = "'CONFLICT'";
constexpr const char* kFailedStatuses = "'DEAD_LETTER'";
// The largest 64-bit integer. No local_sequence can exceed it, so a space without a link counts
// zero through the same statement.
constexpr std::int64_t kNoSnapshot = 9223372036854775807;

// An absent text becomes an explicit null, so the key is present in the object either way.
json::Ordered optional_text(const std::optional<std::string>& v) {
  if (v) return *v;
  return nullptr;
}

// A JSON integer from 0 to 2^64 - 1, else nothing.
std::optional<std::uint64_t> byte_count(const json::Value& usage, const char* key) {
  auto it = usage.find(key);
  if (it == usage.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // Reached when a non-negative number is held as signed; -1 and 1.5 both fall through to nothing.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

json::Ordered WorkspaceSyncDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["workspaceId"] = workspace_id;
  o["name"] = name;
  o["state"] = state;
  o["pending"] = pending;
  o["conflicts"] = conflicts;
  o["failed"] = failed;
  o["notices"] = notices;
  o["role"] = role;
  o["lastError"] = optional_text(last_error);
  o["lastSyncedAt"] = optional_text(last_synced_at);
  o["left"] = left;
  return o;
}

json::Ordered SyncOverviewDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["keys"] = keys;
  json::Ordered list = json::Ordered::array();
  for (const auto& w : workspaces) list.push_back(w.to_json());
  o["workspaces"] = std::move(list);
  o["recoveryCheckDue"] = recovery_check_due;
  return o;
}

json::Ordered UsageDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["usedBytes"] = used_bytes;
  o["quotaBytes"] = quota_bytes;
  return o;
}

std::int64_t count_space_outbox(sqlite3* conn, std::string_view workspace_id, const std::optional<SyncLink>& link,
                                std::string_view status_list) {
  return db::guarded(log_sqlite_storage_failure, [&] {
    // Only the built-in status lists above ever reach the statement.
    db::Statement st(conn, std::string("SELECT COUNT(*) FROM sync_outbox WHERE workspace_id = ?1 AND status IN (") +
                               std::string(status_list) + ") AND local_sequence > ?2");
    // With a snapshot at sequence 40, counting starts at record 41.
    st.bind(1, workspace_id).bind(2, link ? link->snapshot_sequence : kNoSnapshot);
    st.step();
    return st.int64(0);
  });
}

bool recovery_check_due(std::string_view key_state, const std::optional<std::string>& setting_json,
                        std::chrono::system_clock::time_point now) {
  if (key_state != "READY") return false;
  // A missing, malformed, non-text or unreadable time leads to asking again; only a time that
  // parses can hold the question back.
  if (!setting_json) return true;
  json::Value v;
  try {
    v = json::parse(*setting_json);
  } catch (const std::exception&) {
    return true;
  }
  if (!v.is_string()) return true;
  const auto at = parse_rfc3339_opt(v.get<std::string>());
  if (!at) return true;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::time_point_cast<std::chrono::nanoseconds>(now) - *at);
  // The limit is 90 days of 86,400 seconds. The elapsed time was cut to whole seconds, so
  // 7,775,999.9 seconds still counts as 7,775,999 and is not due, while exactly 7,776,000 is.
  return elapsed.count() >= kRecoveryCheckSeconds;
}

SyncOverviewDto sync_overview(SyncEngine& engine, db::DbState& db, const Clock& clock) {
  SyncOverviewDto out;
  out.keys = account_key_state(engine);
  std::map<std::string, SpaceSyncStatus> status;
  {
    // Copied before the database lock is taken, so the two locks are not held together here and
    // the queries below do not hold up a thread reporting a status.
    std::lock_guard lock(engine_state(engine).status_mu);
    status = engine_state(engine).space_status;
  }
  std::optional<std::string> setting;
  db::locked(db, [&](sqlite3* c) {
    const std::string user = db::current_user_id(c);
    struct Space {
      std::string id, name, role;
    };
    const auto spaces = db::guarded(log_sqlite_storage_failure, [&] {
      // The left join keeps a space that has no member row for this user; its role then reads as
      // ADMIN.
      db::Statement st(c,
                       "SELECT w.id, w.name, COALESCE(m.role, 'ADMIN') FROM workspaces w LEFT JOIN "
                       "workspace_members m ON m.workspace_id = w.id AND m.user_id = ?1 ORDER BY w.created_at, w.id");
      st.bind(1, user);
      std::vector<Space> list;
      while (st.step()) list.push_back({st.text(0), st.text(1), st.text(2)});
      return list;
    });
    for (const Space& s : spaces) {
      WorkspaceSyncDto w;
      w.workspace_id = s.id;
      w.name = s.name;
      w.role = s.role;
      const auto link = load_sync_link(c, s.id);
      w.state = link ? link->state : "LOCAL";
      // The link decides first: a space left once and linked again is not shown as left.
      w.left = !link && space_was_left(c, s.id);
      if (auto it = status.find(s.id); it != status.end()) {
        w.last_error = it->second.last_error;
        w.last_synced_at = it->second.last_synced_at;
      }
      w.pending = count_space_outbox(c, s.id, link, kPendingStatuses);
      w.conflicts = count_space_outbox(c, s.id, link, kConflictStatuses);
      w.failed = count_space_outbox(c, s.id, link, kFailedStatuses);
      w.notices = db::guarded(log_sqlite_storage_failure, [&] {
        // Leaving is told on its own, never as a conflict to look at.
        db::Statement st(c,
                         "SELECT COUNT(*) FROM sync_notices WHERE workspace_id = ?1 AND seen_at IS NULL "
                         "AND kind != 'LEFT_SPACE'");
        st.bind(1, s.id);
        st.step();
        return st.int64(0);
      });
      out.workspaces.push_back(std::move(w));
    }
    // An unreadable setting only means the check is due.
    try {
      setting = db::read_app_setting(c, db::settings::kRecoveryCheckedAt);
    } catch (const SqliteError&) {
      setting.reset();
    }
  });
  out.recovery_check_due = recovery_check_due(out.keys, setting, clock.now_utc());
  return out;
}

std::optional<UsageDto> sync_usage(SyncEngine& engine) {
  if (account_key_state(engine) != "READY") return std::nullopt;
  // A failure thrown by the call goes on to the caller; an empty result means the key is not ready
  // or the reply lacks a usable usage object.
  const json::Value reply = engine.account_client()->authorized_call("GET", "/sync/workspaces");
  if (!reply.is_object()) return std::nullopt;
  auto usage = reply.find("usage");
  if (usage == reply.end() || !usage->is_object()) return std::nullopt;
  const auto used = byte_count(*usage, "usedBytes");
  const auto quota = byte_count(*usage, "quotaBytes");
  if (!used || !quota) return std::nullopt;
  return UsageDto{*used, *quota};
}

}  // namespace norvo::sync
