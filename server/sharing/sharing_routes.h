// The sharing routes: invitations to a space (by user name or e-mail, the
// latter kept for an address that has no account yet), their acceptance
// and the delivery of the space keys that makes the invitee a member, the
// member list, roles, leaving, the editor switches and key rotation. Keys
// arrive and leave sealed; the server checks only who asks and the sizes.
#pragma once

#include "server/account/deletion.h"
#include "server/account/outbox.h"
#include "server/core/router.h"
#include "server/core/server_clock.h"
#include "server/store/database.h"

namespace norvo::server {

struct SharingContext {
  Database& db;
  ServerClock& clock;
  Outbox& outbox;
};

void add_sharing_routes(Router& router, SharingContext& ctx);

// A deleted account's invitations go with it, sent or received.
DeletionPart sharing_deletion_part();

}  // namespace norvo::server
