// What the sync and sharing tables hold of an account that is deleted: the
// spaces it alone administers while others are members hold the deletion
// back; the spaces it holds alone go whole (items, images, deliveries,
// invitations); its memberships and key deliveries elsewhere go, and those
// spaces then need a new key; its calendar shares, approvals, keys and
// account data go with it.
#pragma once

#include "server/account/deletion.h"

namespace norvo::server {

DeletionPart sync_deletion_part();

}  // namespace norvo::server
