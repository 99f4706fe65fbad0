/*
 * Deletes the images that no image block in their space names, and queues each deletion in the
 * outbox. One locked read picks the candidates, the engine's unused_images map tells since when
 * each has been seen unused, and those past the grace are deleted one by one, each in its own
 * transaction. The database lock is released between these steps, so each deletion checks the
 * reference again.
 */
#include "sync/transport/image_cleanup.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/db_error.h"
#include "core/json.h"
#include "core/time.h"
#include "notebooks/assets.h"
#include "store/access.h"
#include "store/outbox.h"
#include "store/rows.h"
#include "sync/engine_state.h"

namespace norvo::sync {

namespace {

using ImageKey = std::pair<std::string, std::string>;

}  // namespace

std::uint64_t delete_unused_images(SyncEngine& engine, db::DbState& db, bool first_cleanup,
                                   std::chrono::steady_clock::time_point seen_at) {
  // Wall-clock time, because it is compared with the stored created_at text; the grace period is
  // measured on seen_at instead.
  const std::string cutoff = format_record_time(std::chrono::system_clock::now() - std::chrono::hours(24));
  const std::vector<ImageKey> candidates = locked(db, [&](sqlite3* c) {
    db::Statement st(c,
                     "SELECT a.workspace_id, a.id FROM note_assets a WHERE a.created_at < ?1 AND NOT EXISTS "
                     "(SELECT 1 FROM blocks b JOIN notes n ON n.id = b.note_id WHERE n.workspace_id = "
                     "a.workspace_id AND b.type = 'image' AND substr(json_extract(b.properties_json, '$.file'), 1, "
                     "36) = a.id) ORDER BY a.workspace_id, a.id");
    st.bind(1, cutoff);
    std::vector<ImageKey> out;
    while (st.step()) out.emplace_back(st.text(0), st.text(1));
    return out;
  });

  std::vector<ImageKey> doomed;
  {
    std::lock_guard lock(engine_state(engine).unused_images_mu);
    const std::set<ImageKey> now_unused(candidates.begin(), candidates.end());
    // An image in use again loses its entry, so its hour starts over if it falls unused later.
    std::erase_if(engine_state(engine).unused_images, [&](const auto& e) { return !now_unused.contains(e.first); });
    // An existing entry keeps its first time: seen at 0 s and still unused at 3600 s, the image
    // has waited 3600 s and goes.
    for (const auto& k : candidates) engine_state(engine).unused_images.try_emplace(k, seen_at);
    for (const auto& k : candidates) {
      const auto unused_for =
          std::chrono::duration_cast<std::chrono::seconds>(seen_at - engine_state(engine).unused_images[k]).count();
      if (first_cleanup || unused_for >= kUnusedImageGraceSeconds) doomed.push_back(k);
    }
  }

  std::uint64_t deleted = 0;
  for (const auto& image : doomed) {
    const std::string& space = image.first;
    const std::string& id = image.second;
    deleted += locked(db, [&](sqlite3* c) -> std::uint64_t {
      db::Transaction tx(c);
      // A block may have come back since the candidates were read.
      if (db::asset_referenced_in_space(c, space, id)) return 0;
      // The revision must be read before the row is gone: an image at revision 7 is queued as a
      // deletion from 7 to 8.
      db::Statement rev(c, "SELECT sync_revision FROM note_assets WHERE id = ?1 AND workspace_id = ?2");
      rev.bind(1, id).bind(2, space);
      if (!rev.step()) return 0;
      const std::int64_t revision = rev.int64(0);
      const std::string user = db::current_user_id(c);
      db::Statement(c, "DELETE FROM note_assets WHERE id = ?1 AND workspace_id = ?2").bind(1, id).bind(2, space).run();
      json::Value payload = json::Value::object();
      payload["reason"] = "unused";
      db::record_outbox_change_with_device(c, space, user, db::SyncEntityType::Asset, id, db::OutboxOperation::Delete,
                                           revision, revision + 1, payload);
      tx.commit();
      return 1;
    });
  }
  return deleted;
}

}  // namespace norvo::sync
