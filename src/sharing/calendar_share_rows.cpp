/*
 * Holds what the push, the pull round and the page's commands share: fetching the server's share
 * list, reading its parts, and keeping the local rows in step with it. The list travels as raw
 * JSON and is read leniently, a missing or mistyped member counting as absent instead of failing.
 * Outgoing shares are rows of calendar_shares_out; received ones are calendar_subscriptions with a
 * share_id.
 */
#include "sharing/calendar_share_rows.h"

#include "core/db_error.h"
#include "core/ids.h"
#include "core/time.h"
#include "play/session_features.h"
#include "store/access.h"
#include "store/block_sql.h"
#include "store/rows.h"

namespace norvo::sharing {

// Builds the error and leaves throwing to the caller. A body like {"error":{"message":"x"}} gives
// "x"; any other shape gives the fallback.
CommandError server_error_message(const json::Value& body, std::string_view fallback) {
  if (body.is_object()) {
    const auto e = body.find("error");
    if (e != body.end() && e->is_object()) {
      const auto m = e->find("message");
      if (m != e->end() && m->is_string()) return storage_error(m->get<std::string>());
    }
  }
  return storage_error(std::string(fallback));
}

// Asks for the role with Read access and then insists on Admin itself, so other members get the
// message about sharing. Returns the current user's id to spare the caller a second lookup.
std::string require_share_admin(sqlite3* conn, std::string_view space_id) {
  parse_uuid_v4(space_id);
  const std::string user = db::current_user_id(conn);
  if (db::require_space_role(conn, user, space_id, db::AccessMode::Read) != db::SpaceRole::Admin) {
    throw access_denied_error("Só quem administra o espaço compartilha o calendário dele.");
  }
  return user;
}

json::Value fetch_calendar_shares(account::AccountClient& client) {
  const account::ServerReply reply = client.authorized_request("GET", "/sync/calendar-shares");
  // Must throw on a failed reply: an error body taken for a list would name no shares, and every
  // outgoing row would be set to STOPPED.
  if (reply.status < 200 || reply.status > 299) {
    throw server_error_message(reply.body, "Falha ao buscar os calendários compartilhados.");
  }
  return reply.body;
}

const json::Value& share_list_part(const json::Value& list, std::string_view part) {
  // Static because a reference is returned; a local array would be gone by the time the caller
  // loops over it.
  static const json::Value empty = json::Value::array();
  if (!list.is_object()) return empty;
  const auto it = list.find(part);
  if (it == list.end() || !it->is_array()) return empty;
  return *it;
}

namespace {

using json::text_member;

const json::Value* outgoing_entry(const json::Value& outgoing, std::string_view id) {
  for (const auto& e : outgoing) {
    if (text_member(e, "shareId") == std::optional<std::string>(std::string(id))) return &e;
  }
  return nullptr;
}

// The feature names of every organization, each once, first seen first.
std::string organization_features(const json::Value& entry) {
  // Organizations with ["a","b"] and ["b","c"] give ["a","b","c"], and no organizations give an
  // empty array. The order follows the server's, so the same entry is always stored as the same
  // text.
  json::Value features = json::Value::array();
  std::vector<std::string> seen;
  const auto orgs = entry.find("organizations");
  if (orgs != entry.end() && orgs->is_array()) {
    for (const auto& org : *orgs) {
      if (!org.is_object()) continue;
      const auto list = org.find("features");
      if (list == org.end() || !list->is_array()) continue;
      for (const auto& f : *list) {
        if (!f.is_string()) continue;
        const auto name = f.get<std::string>();
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
        seen.push_back(name);
        features.push_back(name);
      }
    }
  }
  return json::write(features);
}

}  // namespace

// A null target_name keeps the stored one through COALESCE, so a share that left the list does not
// lose the name it is shown with. Status and key_delivered are always overwritten.
void update_share_out_status(sqlite3* conn, std::string_view share_id, std::string_view status,
                             const std::optional<std::string>& target_name, bool key_delivered,
                             std::string_view now) {
  db::Statement(conn,
                "UPDATE calendar_shares_out SET status = ?2, target_name = COALESCE(?3, target_name), "
                "key_delivered = ?4, updated_at = ?5 WHERE id = ?1")
      .bind(1, share_id)
      .bind(2, status)
      .bind(3, target_name)
      .bind(4, key_delivered ? 1 : 0)
      .bind(5, now)
      .run();
}

void sync_outgoing_share_rows(db::DbState& db, const json::Value& list, const Clock& clock) {
  const json::Value& outgoing = share_list_part(list, "outgoing");
  db.with_conn([&](sqlite3* conn) {
    db::with_storage_errors([&] {
      for (const play::ShareOutRow& row : play::list_shares_out(conn)) {
        const std::string now = now_text(clock);
        const json::Value* entry = outgoing_entry(outgoing, row.share.id);
        // A share the server no longer names is over. Its key_delivered flag, name and
        // organization features stay as they were.
        if (entry == nullptr) {
          update_share_out_status(conn, row.share.id, "STOPPED", std::nullopt, row.share.key_delivered, now);
          continue;
        }
        const auto delivered = entry->find("keyDelivered");
        // An entry without a status counts as PENDING, which keeps it from being pushed, and a
        // missing keyDelivered counts as false.
        update_share_out_status(conn, row.share.id, text_member(*entry, "status").value_or("PENDING"),
                                text_member(*entry, "targetName"),
                                delivered != entry->end() && delivered->is_boolean() && delivered->get<bool>(), now);
        db::Statement(conn, "UPDATE calendar_shares_out SET organization_features = ?2 WHERE id = ?1")
            .bind(1, row.share.id)
            .bind(2, organization_features(*entry))
            .run();
      }
    });
  });
}

// Ids in the server's order, without removing repeats. An entry needs both a text shareId and the
// status ACCEPTED; the round drops the subscription of any share not returned here.
std::vector<std::string> accepted_incoming_share_ids(const json::Value& list) {
  std::vector<std::string> ids;
  for (const auto& e : share_list_part(list, "incoming")) {
    const auto id = text_member(e, "shareId");
    if (id && text_member(e, "status") == std::optional<std::string>("ACCEPTED")) ids.push_back(*id);
  }
  return ids;
}

std::vector<ShareSubscription> list_share_subscriptions(sqlite3* conn) {
  const std::string user = db::current_user_id(conn);
  // Ids and revisions are collected first, so this statement is finished before load_subscription
  // runs queries of its own. Ordering by created_at makes the round pull the oldest subscription
  // first.
  std::vector<std::pair<std::string, std::int64_t>> rows = db::with_storage_errors([&] {
    db::Statement st(conn,
                     "SELECT id, share_revision FROM calendar_subscriptions WHERE user_id = ?1 AND share_id IS NOT "
                     "NULL ORDER BY created_at");
    st.bind(1, user);
    std::vector<std::pair<std::string, std::int64_t>> out;
    while (st.step()) out.emplace_back(st.text(0), st.int64(1));
    return out;
  });
  std::vector<ShareSubscription> list;
  for (const auto& [id, revision] : rows) list.push_back({imports::load_subscription(conn, id), revision});
  return list;
}

std::optional<std::string> remove_share_subscriptions(sqlite3* conn, std::string_view share_id, bool remove_events,
                                                      const Clock& clock) {
  // The workspace is read before the deletion, since the caller needs it to report the changed
  // space and the row may be gone afterwards.
  const auto found = db::with_storage_errors([&]() -> std::optional<std::pair<std::string, std::string>> {
    db::Statement st(conn, "SELECT id, workspace_id FROM calendar_subscriptions WHERE share_id = ?1");
    st.bind(1, share_id);
    if (!st.step()) return std::nullopt;
    return std::make_pair(st.text(0), st.text(1));
  });
  // No subscription for this share is not an error: nothing is deleted and the caller has no space
  // to report.
  if (!found) return std::nullopt;
  imports::delete_subscription(conn, found->first, remove_events, clock);
  return found->second;
}

}  // namespace norvo::sharing
