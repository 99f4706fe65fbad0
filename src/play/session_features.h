// Which spaces may record play sessions and see their report: a space may
// record while its calendar goes, in a live outgoing share, to an
// organization that enables the feature. The outgoing shares are written by
// the sharing area; this reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/json.h"
#include "store/rows.h"

namespace norvo::play {

inline constexpr std::string_view kShareOutColumns =
    "id, workspace_id, target_label, target_name, status, key_delivered, feed_revision, last_error, created_at, "
    "share_key, feed_fingerprint";

struct ShareOutDto {
  std::string id;
  std::string workspace_id;
  std::string target_label;
  std::optional<std::string> target_name;
  std::string status;
  bool key_delivered = false;
  std::int64_t feed_revision = 0;
  std::optional<std::string> last_error;
  std::string created_at;

  json::Ordered to_json() const;
};

// What stays on the native side besides the share the window sees.
struct ShareOutRow {
  ShareOutDto share;
  std::optional<std::vector<unsigned char>> share_key;
  std::optional<std::string> feed_fingerprint;
};

struct SessionFeaturesDto {
  bool can_record = false;
  bool report = false;

  json::Ordered to_json() const;
};

ShareOutRow map_share_out_row(const db::Statement& row);
// Every outgoing share of every space, by creation time then id.
std::vector<ShareOutRow> list_shares_out(sqlite3* conn);
bool session_feature_enabled(sqlite3* conn, std::string_view space_id);
// The body of db_session_features.
SessionFeaturesDto session_features(sqlite3* conn, std::string_view space_id);

}  // namespace norvo::play
