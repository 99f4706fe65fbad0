/*
 * Reads and marks the rows of sync_notices that the user has not dismissed yet. A row is unseen
 * while its seen_at is null: the listing filters on that and the dismissal fills it in, so a
 * dismissed notice is absent from the next listing. Both run under the database lock through
 * guarded_locked.
 */
#include "sync/sync_notices.h"

#include "core/db_error.h"
#include "core/time.h"
#include "store/rows.h"
#include "store/store_failures.h"

namespace norvo::sync {

namespace {

// The notices' own reads also log an SQLite failure of theirs before it
// becomes the storage answer.
template <class F>
decltype(auto) guarded_locked(db::DbState& db, F&& f) {
  return db::locked(db, [&](sqlite3* c) { return db::guarded(log_sqlite_storage_failure, [&] { return f(c); }); });
}

}  // namespace

json::Ordered SyncNoticeDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["id"] = id;
  o["workspaceId"] = workspace_id;
  o["workspaceName"] = workspace_name;
  o["kind"] = kind;
  o["entityType"] = entity_type;
  o["entityId"] = entity_id;
  o["message"] = message;
  // The key is written in both cases, so a reader finds null rather than a missing copyId.
  if (copy_id) {
    o["copyId"] = *copy_id;
  } else {
    o["copyId"] = nullptr;
  }
  o["createdAt"] = created_at;
  return o;
}

std::vector<SyncNoticeDto> sync_notices(db::DbState& db) {
  return guarded_locked(db, [](sqlite3* c) {
    db::Statement st(c,
                     "SELECT n.id, n.workspace_id, w.name, n.kind, n.entity_type, n.entity_id, n.message, n.copy_id, "
                     "n.created_at FROM sync_notices n JOIN workspaces w ON w.id = n.workspace_id "
                     "WHERE n.seen_at IS NULL ORDER BY n.created_at DESC, n.id LIMIT ?1");
    st.bind(1, kNoticesListed);
    std::vector<SyncNoticeDto> out;
    while (st.step()) {
      out.push_back({st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.text(5), st.text(6),
                     st.optional_text(7), st.text(8)});
    }
    return out;
  });
}

std::int64_t sync_dismiss_notices(db::DbState& db, const std::vector<std::string>& ids, const Clock& clock) {
  return guarded_locked(db, [&](sqlite3* c) {
    const std::string now = now_text(clock);
    // This reaches also the unseen notices past the limit of one listing, which the user may not
    // have been shown.
    if (ids.empty()) {
      db::Statement(c, "UPDATE sync_notices SET seen_at = ?1 WHERE seen_at IS NULL").bind(1, now).run();
      return static_cast<std::int64_t>(sqlite3_changes(c));
    }
    // No transaction: the ids before a failing one stay seen.
    std::int64_t marked = 0;
    for (const std::string& id : ids) {
      // The seen_at test keeps the time of the first dismissal and counts a repeated id once: for
      // an unseen a, the ids {a, a} answer 1, as the second update changes no row.
      db::Statement(c, "UPDATE sync_notices SET seen_at = ?1 WHERE id = ?2 AND seen_at IS NULL")
          .bind(1, now)
          .bind(2, id)
          .run();
      marked += sqlite3_changes(c);
    }
    return marked;
  });
}

}  // namespace norvo::sync
