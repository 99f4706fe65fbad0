/*
 * Reads the outgoing calendar shares and the account's stored organization list to tell what a
 * space may do with play sessions. Two gates meet in session_features: recording goes through
 * can_record_sessions, which comes back here to session_feature_enabled, while the report opens
 * for a live share or for an account organization listing the feature, and then still needs stored
 * records. Nothing here writes or keeps state between calls.
 */
#include "play/session_features.h"

#include <fmt/format.h>

#include "core/ids.h"
#include "play/session_records.h"
#include "store/block_sql.h"
#include "store/app_settings.h"

namespace norvo::play {

using db::Statement;

json::Ordered ShareOutDto::to_json() const {
  json::Ordered o;
  o["id"] = id;
  o["workspaceId"] = workspace_id;
  o["targetLabel"] = target_label;
  o["targetName"] = target_name ? json::Ordered(*target_name) : json::Ordered(nullptr);
  o["status"] = status;
  o["keyDelivered"] = key_delivered;
  o["feedRevision"] = feed_revision;
  o["lastError"] = last_error ? json::Ordered(*last_error) : json::Ordered(nullptr);
  o["createdAt"] = created_at;
  return o;
}

json::Ordered SessionFeaturesDto::to_json() const {
  json::Ordered o;
  o["canRecord"] = can_record;
  o["report"] = report;
  return o;
}

// Columns are read by position, so this must change together with kShareOutColumns. A null
// share_key stays an empty optional, which is distinct from a blob of no bytes.
ShareOutRow map_share_out_row(const Statement& row) {
  ShareOutRow r;
  r.share.id = row.text(0);
  r.share.workspace_id = row.text(1);
  r.share.target_label = row.text(2);
  r.share.target_name = row.optional_text(3);
  r.share.status = row.text(4);
  r.share.key_delivered = row.int64(5) == 1;
  r.share.feed_revision = row.int64(6);
  r.share.last_error = row.optional_text(7);
  r.share.created_at = row.text(8);
  if (!row.is_null(9)) r.share_key = row.blob(9);
  r.feed_fingerprint = row.optional_text(10);
  return r;
}

std::vector<ShareOutRow> list_shares_out(sqlite3* conn) {
  return db::with_storage_errors([&] {
    Statement st(conn, fmt::format("SELECT {} FROM calendar_shares_out ORDER BY created_at, id", kShareOutColumns));
    return db::collect_rows(st, map_share_out_row);
  });
}

bool session_feature_enabled(sqlite3* conn, std::string_view space_id) {
  parse_uuid_v4(space_id);
  // json_each unfolds the feature list of each share, and a PENDING share counts as much as an
  // ACCEPTED one. EXISTS yields one row even with no match, so step's answer needs no check.
  return db::with_storage_errors([&] {
    Statement st(conn,
                 "SELECT EXISTS(SELECT 1 FROM calendar_shares_out s, json_each(s.organization_features) f "
                 "WHERE s.workspace_id = ?1 AND s.status IN ('PENDING', 'ACCEPTED') AND f.value = ?2)");
    st.bind(1, space_id).bind(2, kSessionFeature);
    st.step();
    return st.int64(0) == 1;
  });
}

namespace {

// Whether an organization of the account lists the feature; anything
// unreadable counts as no organizations.
bool account_organizations_enable_sessions(sqlite3* conn) {
  const std::optional<std::string> stored = db::with_storage_errors([&]() -> std::optional<std::string> {
    return db::read_app_setting(conn, db::settings::kAccountOrganizations);
  });
  if (!stored) return false;
  try {
    const json::Value orgs = json::parse(*stored);
    if (!orgs.is_array()) return false;
    // The whole list is checked before the feature is looked for, so the order of entries cannot
    // matter: a first organization with the feature followed by one without a role gives false.
    for (const json::Value& org : orgs) {
      if (!org.is_object() || !org.contains("organizationId") || !org["organizationId"].is_string() ||
          !org.contains("name") || !org["name"].is_string() || !org.contains("role") || !org["role"].is_string())
        return false;
      if (org.contains("features") && !org["features"].is_null()) {
        if (!org["features"].is_array()) return false;
        for (const json::Value& f : org["features"])
          if (!f.is_string()) return false;
      }
    }
    for (const json::Value& org : orgs) {
      if (!org.contains("features") || org["features"].is_null()) continue;
      for (const json::Value& f : org["features"])
        if (f.get<std::string>() == kSessionFeature) return true;
    }
  } catch (const std::exception&) {
  }
  return false;
}

}  // namespace

SessionFeaturesDto session_features(sqlite3* conn, std::string_view space_id) {
  const bool feature = session_feature_enabled(conn, space_id);
  SessionFeaturesDto out;
  out.can_record = can_record_sessions(conn, space_id);
  // has_session_records throws when the role check refuses the user, whereas can_record_sessions
  // turns that into false. With both gates closed it is not called and report stays false.
  if (feature || account_organizations_enable_sessions(conn)) out.report = has_session_records(conn, space_id);
  return out;
}

}  // namespace norvo::play
