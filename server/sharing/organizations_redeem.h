// Joining an organization with its redeem code and leaving it.
#pragma once

#include "server/account/accounts.h"

namespace norvo::server {

// POST /sync/organizations/redeem and DELETE /sync/organizations/{id}.
void add_organization_membership_routes(Router& router, AccountContext& ctx);

}  // namespace norvo::server
