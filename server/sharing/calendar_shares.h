// Calendar shares: an account shares a space's calendar with another
// account, which accepts or declines it; the owner's computer then keeps
// the share's key (sealed for the recipient) and the latest sealed feed
// here, and the recipient's computer fetches them. The server never opens
// either: it checks base64, sizes and the envelope mark only.
#pragma once

#include "server/account/accounts.h"

namespace norvo::server {

void add_calendar_share_routes(Router& router, AccountContext& ctx);

}  // namespace norvo::server
