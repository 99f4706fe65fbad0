// Deleting an account: the check (whether the password is wanted, which
// spaces hold the deletion back) and the deletion itself. The account's
// devices, sessions, codes and organization memberships go with its row;
// its reports stay, without their author. What a later area keeps of an
// account is answered for by a part of that area, handed in by main.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "server/account/accounts.h"

namespace norvo::server {

struct DeletionPart {
  // Ids of the spaces the account alone administers while others are
  // members there; any of them blocks the deletion. May be empty.
  std::function<std::vector<std::string>(Database&, const std::string& account_id)> blocked_spaces;
  // Removes or lets go of what the area keeps of the account, inside the
  // deletion's transaction, before the account row goes.
  std::function<void(Database&, const std::string& account_id)> forget;
  // Runs once the deletion has committed (waking whoever waits on it).
  std::function<void()> committed;
};

// GET /me/deletion and POST /me/delete.
void add_deletion_routes(Router& router, AccountContext& ctx, std::vector<DeletionPart> parts);

// What the confirmation is compared with: trimmed, one leading "@"
// dropped, ASCII lower case.
std::string confirmation_key(const std::string& typed);

}  // namespace norvo::server
