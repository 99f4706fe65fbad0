// A space this computer kept after its account left it (or was removed
// from it), joined again: the server's copy is the truth. The kept copy's
// queued changes are never sent; a note that differs from the server's (or
// that the server does not have) stays as a copy with a notice; every other
// item takes the server's version, and what the server does not have goes.
#pragma once

#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "core/clock.h"
#include "sync/received/apply_received.h"

namespace norvo::sync {

// Inside the caller's transaction, before the server's full state (without
// its deletions) is applied over what is left: the items this leaves as
// they are carry the server's revision, so the apply passes over them.
void settle_kept_copy(sqlite3* conn, std::string_view space_id, const std::vector<ReceivedItem>& server_items,
                      const Clock& clock = system_clock());

}  // namespace norvo::sync
