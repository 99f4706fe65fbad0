/*
 * Runs one pass over all calendar shares and reports the spaces that changed. The server's list is
 * fetched once and steers everything after it: local outgoing rows are updated from it, accepted
 * ones are pushed, then received subscriptions are pulled or removed. A failed push or pull is
 * logged and the pass goes on to the next share, while failing to get the list ends the pass
 * before any share is touched.
 */
#include "sharing/calendar_share_round.h"

#include <algorithm>

#include "core/db_error.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"
#include "play/session_features.h"
#include "sharing/calendar_share_pull.h"
#include "sharing/calendar_share_push.h"
#include "sharing/calendar_share_rows.h"
#include "store/block_sql.h"
#include "store/rows.h"
#include "sync/sync_loop.h"

namespace norvo::sharing {

namespace {

constexpr const char* kNotChecked = "[Norvo Calendário compartilhado] Não conferido agora: ";

// The message a failure is logged with; storage failures are logged as
// such first.
std::string message_of(const std::exception& e) {
  // A CommandError already carries its message and is not logged here. The two storage kinds are
  // logged by the helpers that turn them into a message, and anything else falls through to
  // what().
  if (const auto* c = dynamic_cast<const CommandError*>(&e)) return c->message;
  if (const auto* d = dynamic_cast<const DbError*>(&e)) return log_storage_failure(*d).message;
  if (const auto* s = dynamic_cast<const SqliteError*>(&e)) return log_sqlite_storage_failure(*s).message;
  return e.what();
}

void keep_push_error(db::DbState& db, const std::string& share_id, const std::string& message) {
  try {
    db.with_conn([&](sqlite3* conn) {
      db::with_storage_errors([&] {
        // Shown until a push succeeds in uploading, which sets last_error back to NULL.
        db::Statement(conn, "UPDATE calendar_shares_out SET last_error = ?2 WHERE id = ?1")
            .bind(1, share_id)
            .bind(2, std::string(first_scalars(message, kMaxShareErrorChars)))
            .run();
      });
    });
  } catch (const std::exception& e) {
    // Called only so that a storage failure gets logged. The exception stops here, as failing to
    // note one share's error must not end the round for the others.
    message_of(e);
  }
}

}  // namespace

std::vector<std::string> run_calendar_share_round(SyncEngine& engine, db::DbState& db, const Clock& clock) {
  std::vector<std::string> changed;
  json::Value list;
  std::vector<play::ShareOutRow> rows;
  try {
    // With no outgoing share and no received calendar, the server is not asked at all.
    const bool any = db.with_conn([&](sqlite3* conn) {
      if (!play::list_shares_out(conn).empty()) return true;
      return !list_share_subscriptions(conn).empty();
    });
    if (!any) return changed;
    if (!engine.account_client()) throw std::runtime_error("sem conta");
    list = fetch_calendar_shares(*engine.account_client());
    sync_outgoing_share_rows(db, list, clock);
    // Read again after the update, so the loop below sees the statuses the server just gave.
    rows = db.with_conn([&](sqlite3* conn) { return play::list_shares_out(conn); });
  } catch (const std::exception& e) {
    write_log(LogLevel::Aviso, kNotChecked + message_of(e));
    return changed;
  }

  for (const auto& row : rows) {
    if (row.share.status != "ACCEPTED") continue;
    try {
      push_outgoing_calendar_share(engine, db, list, row, clock);
    } catch (const std::exception& e) {
      const std::string message = message_of(e);
      write_log(LogLevel::Aviso, "[Norvo Calendário compartilhado] Não mandado agora: " + message);
      keep_push_error(db, row.share.id, message);
    }
  }

  const std::vector<std::string> accepted = accepted_incoming_share_ids(list);
  // Compares with the last entry only: changes in A, A, B, A give A, B, A.
  auto note = [&](const std::string& space) {
    if (changed.empty() || changed.back() != space) changed.push_back(space);
  };
  try {
    const auto subscriptions = db.with_conn([&](sqlite3* conn) { return list_share_subscriptions(conn); });
    for (const auto& s : subscriptions) {
      // The query behind this list takes only rows whose share_id is set, which the dereference
      // relies on.
      const std::string& share = *s.subscription.share_id;
      if (std::find(accepted.begin(), accepted.end(), share) != accepted.end()) {
        try {
          if (pull_shared_calendar_feed(engine, db, s.subscription.id, share, s.share_revision, clock))
            note(s.subscription.workspace_id);
        } catch (const std::exception& e) {
          write_log(LogLevel::Aviso, "[Norvo Calendário compartilhado] Não recebido agora: " + message_of(e));
        }
        continue;
      }
      // The share is not among the accepted ones, so its subscription goes; false asks for its
      // events to be kept.
      const auto removed =
          db.with_conn([&](sqlite3* conn) { return remove_share_subscriptions(conn, share, false, clock); });
      if (removed) note(*removed);
    }
  } catch (const std::exception& e) {
    write_log(LogLevel::Aviso, kNotChecked + message_of(e));
    return {};
  }
  return changed;
}

void install_calendar_share_round() {
  // The hook passes no clock, so rounds run by the loop use system_clock().
  sync::set_calendar_share_round(
      [](SyncEngine& engine, db::DbState& db) { return run_calendar_share_round(engine, db); });
}

}  // namespace norvo::sharing
