// What a received change leaves beside the rows it writes, shared by the
// page's apply and the push's merges: the notice the user reads, the change
// held for a later try, the echo queued so that the next push carries what
// changed here, the image queued to download, and a changed occurrence
// dropped when its event no longer has it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// Notices, with the words they name items by.
std::string insert_sync_notice(sqlite3* conn, std::string_view space_id, std::string_view entity_type,
                               std::string_view entity_id, std::string_view kind, std::string_view message,
                               const std::optional<std::string>& copy_id, const Clock& clock = system_clock());

struct KindLabel {
  std::string_view label;
  bool feminine = false;
};
KindLabel entity_kind_label(std::string_view kind);
std::string_view deleted_word(std::string_view kind);
// "name", else "title", trimmed; absent when blank.
std::optional<std::string> entity_title(const json::Value& state);
// The label, with the title in curly quotes when there is one.
std::string entity_description(std::string_view kind, const json::Value& state);

// Held items. Whether the space has received changes kept for a later try.
bool any_held(sqlite3* conn, std::string_view space_id);
// Keeps the newest received version of an entity for a later try. Answers
// whether this is the first time the entity failed, which alone is logged
// and told to the user.
bool hold_item(sqlite3* conn, std::string_view space_id, const ReceivedItem& item, std::string_view reason,
               const std::optional<std::string>& message, const Clock& clock);
// Lets go of what was held for the entity up to the item's revision.
void release_held(sqlite3* conn, std::string_view space_id, const ReceivedItem& item);
// Keeps a received change that could not be written for a later try; the
// first failure of an entity is logged and leaves a "NOT_APPLIED" notice.
void hold_failed_item(sqlite3* conn, std::string_view space_id, const ReceivedItem& item, const std::string& failure,
                      const Clock& clock = system_clock());

// Echoes and images.
bool asset_missing_locally(sqlite3* conn, std::string_view asset_id, std::string_view space_id);
// Queues (or re-states) the download of an image; "revision" is at least 1.
void queue_asset_download(sqlite3* conn, std::string_view space_id, std::string_view asset_id,
                          const json::Value& state, std::int64_t revision, const Clock& clock = system_clock());
// An outbox record {"origin":"sync"} for a change the apply or a merge made
// here, so the next push carries it.
void queue_sync_echo(sqlite3* conn, std::string_view space_id, std::string_view user_id, std::string_view kind,
                     std::string_view entity_id, db::OutboxOperation operation, std::optional<std::int64_t> base,
                     std::int64_t resulting);

// Deletes a local override that lost its occurrence (to another override of
// the same occurrence, or to its series changing between all-day and
// timed) and queues the deletion; a notice when the override was made here.
void drop_local_override(sqlite3* conn, std::string_view space_id, std::string_view override_id,
                         std::string_view message, const Clock& clock = system_clock());
// The overrides of an event that no longer fit its all-day flag, dropped.
void drop_mismatched_overrides(sqlite3* conn, std::string_view space_id, std::string_view event_id,
                               const Clock& clock = system_clock());

}  // namespace norvo::sync
