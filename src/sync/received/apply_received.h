// One page of changes received from the server for one space, written here
// item by item. Each item sits in its own savepoint: one that cannot be
// written is rolled back alone, logged and reported, and the rest of the
// page stays. The caller owns the page's transaction and its cursor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/clock.h"
#include "core/json.h"
#include "store/outbox.h"

namespace norvo::sync {

struct ReceivedItem {
  std::string kind;
  std::string id;
  std::optional<std::string> account_id;   // who made the change
  std::optional<std::string> author_role;  // that account's role in the space
  json::Value state;                       // null for a delete
  std::int64_t resulting_revision = 0;
  bool is_delete = false;
  // A private item this computer's account key does not open.
  bool withheld = false;
};

struct FailedItem {
  std::string kind;
  std::string id;
  std::string message;
};

struct ApplyReport {
  std::vector<FailedItem> failed;
  std::vector<std::string> notes;  // notes whose content changed here
  std::vector<std::string> kinds;  // distinct kinds applied, first appearance first
  std::uint64_t applied = 0;
  std::uint64_t skipped = 0;
  std::uint64_t deferred = 0;
  std::uint64_t handed_on = 0;
};

// Where a page comes from. A pulled page names the author of every change,
// so a vote without one is not taken; a space's full state (bringing or
// joining it) names none.
enum class PageSource { Pulled, FullState };

// `items` in server order, inside the caller's open transaction. Throws the
// storage error only when a savepoint statement itself fails. An item naming
// something not here waits for it; `settling` (the pull has reached the
// server's head) drops a reference to what is still missing.
ApplyReport apply_received_items(sqlite3* conn, std::string_view space_id, const std::vector<ReceivedItem>& items,
                                 PageSource source, const Clock& clock = system_clock(), bool settling = false);

// The received changes kept for a later try (their entity had a local
// change on the way, what they name had not arrived, or writing them
// failed), applied again as one page in the caller's transaction; those
// still blocked stay kept.
ApplyReport apply_held_items(sqlite3* conn, std::string_view space_id, PageSource source = PageSource::Pulled,
                             const Clock& clock = system_clock(), bool settling = false);

// Keeps a received change that could not be written for a later try; the
// first failure of an entity is logged and leaves a "NOT_APPLIED" notice.
void hold_failed_item(sqlite3* conn, std::string_view space_id, const ReceivedItem& item, const std::string& failure,
                      const Clock& clock = system_clock());

// Deletes a local override that lost its occurrence (to another override of
// the same occurrence, or to its series changing between all-day and
// timed) and queues the deletion; a notice when the override was made here.
void drop_local_override(sqlite3* conn, std::string_view space_id, std::string_view override_id,
                         std::string_view message, const Clock& clock = system_clock());
// The overrides of an event that no longer fit its all-day flag, dropped.
void drop_mismatched_overrides(sqlite3* conn, std::string_view space_id, std::string_view event_id,
                               const Clock& clock = system_clock());

bool asset_missing_locally(sqlite3* conn, std::string_view asset_id, std::string_view space_id);
// Queues (or re-states) the download of an image; "revision" is at least 1.
void queue_asset_download(sqlite3* conn, std::string_view space_id, std::string_view asset_id,
                          const json::Value& state, std::int64_t revision, const Clock& clock = system_clock());
// An outbox record {"origin":"sync"} for a change the apply or a merge made
// here, so the next push carries it.
void queue_sync_echo(sqlite3* conn, std::string_view space_id, std::string_view user_id, std::string_view kind,
                     std::string_view entity_id, db::OutboxOperation operation, std::optional<std::int64_t> base,
                     std::int64_t resulting);
// ADMIN 3, EDITOR 2, VIEWER 1, anything else (absent too) 0.
int role_rank(const std::optional<std::string>& role);

}  // namespace norvo::sync
