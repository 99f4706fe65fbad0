// Where a subscription's link is kept: whoever has the link can read the
// calendar, so it lives in the keyring, never in the database, the log or
// an error text. One entry per subscription, under the account's vault
// target followed by "/agenda/" and the subscription's id.
#pragma once

#include <string_view>

#include "core/errors.h"
#include "platform/credential_vault.h"

namespace norvo::imports {

// Touches neither the database nor the keyring. Throws the data folder's
// STORAGE_ERROR when it cannot be named.
platform::CredentialVault subscription_link_vault(std::string_view subscription_id);

// Logs the keyring's failure at AVISO and gives the STORAGE_ERROR the user
// sees; for a refused write and a failed read alike.
CommandError subscription_vault_failure(std::string_view keyring_error);

}  // namespace norvo::imports
