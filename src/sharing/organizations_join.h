// Joining an organization with a redeem code and leaving it. Both answer
// the account's organizations as the server lists them right after, kept
// in "account.organizations" for the features that read them.
#pragma once

#include <string>
#include <vector>

#include "account/organizations.h"
#include "core/clock.h"
#include "store/mod.h"

namespace norvo::sharing {

// The code goes to the server as typed; the server judges it. A refusal is
// STORAGE_ERROR with the server's message, else "Não foi possível usar o
// código.".
std::vector<account::OrganizationDto> sync_redeem_code(account::AccountClient& client, db::DbState& db,
                                                       const std::string& code, const Clock& clock = system_clock());

// The id goes as one percent-encoded path segment. A refusal is
// STORAGE_ERROR with the server's message, else "Não foi possível sair da
// organização.".
std::vector<account::OrganizationDto> sync_leave_organization(account::AccountClient& client, db::DbState& db,
                                                              const std::string& organization_id,
                                                              const Clock& clock = system_clock());

}  // namespace norvo::sharing
