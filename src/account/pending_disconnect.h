// What the sync loop does when another computer disconnected this one: the
// account key leaves the keyring and memory, a pending approval request is
// dropped, the local data is erased when the other computer asked for it,
// and the page hears of it through "account://disconnected".
//
// The sync pass carries the pending disconnect out at its end, and every
// start carries out an order an earlier process heard but did not finish.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "account/account_client.h"
#include "account/key_holder.h"
#include "store/mod.h"

namespace norvo::account {

// Delivers an event with its JSON payload to the page, from any thread.
using EmitFn = std::function<void(const std::string& event, const std::string& payload_json)>;

// Carries out the account client's pending disconnect, then forgets it;
// answers what was pending. `db` may be null (nothing to erase then).
PendingDisconnect handle_pending_disconnect(KeyHolder& keys, db::DbState* db, const EmitFn& emit);

}  // namespace norvo::account
