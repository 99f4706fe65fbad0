// Bringing a subscribed calendar in line with the items the page read from
// its feed, touching only what changed at the source. Each item's
// fingerprint (the SHA-256 of a fixed JSON text of the item and the
// subscription's colour) is kept per identifier; an item whose fingerprint
// and event are as last applied leaves its event alone, so edits, overrides
// and the trash state given here survive until the source changes it.
// The shared-calendar feeds apply their items through the same operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/clock.h"
#include "core/json.h"
#include "imports/calendar_imports.h"

namespace norvo::imports {

struct RefreshResultDto {
  std::uint64_t added = 0;
  std::uint64_t updated = 0;    // rewritten, restored, or overrides replaced
  std::uint64_t removed = 0;    // trashed because they left the feed
  std::uint64_t unchanged = 0;  // left as they were
  std::vector<ImportRejectedDto> rejected;  // bad identifiers, fields, overrides
  json::Ordered to_json() const;
};

// The compact JSON text {"color","fields","overrides"} of the item as
// received (every key present, absent values null, keys in byte order at
// every level) and its SHA-256 in lower-case hexadecimal.
std::string item_fingerprint_text(const ImportItemDto& item, const std::optional<std::string>& color);
std::string item_fingerprint(const ImportItemDto& item, const std::optional<std::string>& color);

// The whole refresh in one immediate transaction under the rights of the
// subscription's space; item refusals are listed, any other failure leaves
// everything as it was. After the commit the check is recorded as a
// success; when that record fails the committed refresh is still answered.
RefreshResultDto apply_subscription_items(sqlite3* conn, std::string_view subscription_id,
                                          const std::vector<ImportItemDto>& items,
                                          const Clock& clock = system_clock());

}  // namespace norvo::imports
