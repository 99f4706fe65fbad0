// The members of a synchronised space as the server keeps them: changing a
// role, leaving (the copy stays here as a space of one's own), and the
// editor switches mirrored in the space's link. Removing a member is a key
// rotation (sync/server_sharing.h).
#pragma once

#include <string_view>

#include "store/access.h"
#include "store/mod.h"
#include "sync/sync_engine.h"

namespace norvo::sharing {

void set_member_role_remote(SyncEngine& engine, std::string_view workspace_id, std::string_view account_id,
                            std::string_view role);
// The server is told first; the link goes and the user becomes the space's
// administrator in one transaction, so a failure leaves the link for the
// next pass to undo.
void leave_space_remote(SyncEngine& engine, db::DbState& db, std::string_view workspace_id);
// Never fails for an unknown or unlinked space: all three true.
db::EditorPermissions space_permissions(db::DbState& db, std::string_view workspace_id);

}  // namespace norvo::sharing
