/*
 * Names the keyring entry that holds a subscription's link and turns keyring failures into one
 * fixed error.
 */
#include "imports/subscription_vault.h"

#include <string>

#include "core/log.h"
#include "platform/shell_services.h"
#include "platform/texts.h"

namespace norvo::imports {

platform::CredentialVault subscription_link_vault(std::string_view subscription_id) {
  const DataFolder folder = data_folder();
  return platform::open_credential_vault(platform::account_vault_target(folder.path, folder.isolated_profile) +
                                         "/agenda/" + std::string(subscription_id));
}

// Returned, not thrown, so that subscribe_by_link can delete its row first. The keyring's own text
// goes only to the log.
CommandError subscription_vault_failure(std::string_view keyring_error) {
  write_log(LogLevel::Aviso, platform::texts().link_vault_unavailable_log + std::string(keyring_error));
  return storage_error(platform::texts().link_vault_not_stored);
}

}  // namespace norvo::imports
