// What the server keeps of an account beyond its spaces: one sealed
// document per account-data kind ("reminders" is the only one), replaced
// only on the revision it was read at; and the sealed contents of images,
// handed back to the members of their space. Documents go with their
// account (the table cascades).
#pragma once

#include "server/core/router.h"
#include "server/sync/sync_routes.h"

namespace norvo::server {

void add_account_data_routes(Router& router, SyncContext& ctx);

}  // namespace norvo::server
