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
#include "sync/received/received_traces.h"

namespace norvo::sync {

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

// ADMIN 3, EDITOR 2, VIEWER 1, anything else (absent too) 0.
int role_rank(const std::optional<std::string>& role);

}  // namespace norvo::sync
