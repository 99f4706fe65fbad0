// Inviting an account into a synchronised space, and the invitee's side:
// accepting or declining, and the list of spaces this computer waits to
// receive once an administrator's computer sealed the key for the account.
#pragma once

#include <string_view>

#include "account/account_client.h"
#include "store/mod.h"
#include "sync/sync_engine.h"

namespace norvo::sharing {

// The target is sent trimmed, the role as given: the server judges both.
void send_space_invite(account::AccountClient& client, std::string_view workspace_id, std::string_view target,
                       std::string_view role);
// The account's id is known before the server is told, so nothing can
// fail between the server's acceptance and the joining record.
void accept_invite(SyncEngine& engine, db::DbState& db, std::string_view invite_id);
void decline_invite(SyncEngine& engine, std::string_view invite_id);

}  // namespace norvo::sharing
