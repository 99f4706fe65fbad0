// Building the one account client of the process at start-up: the server's
// address (core/server_address.h), this computer's label and the session's
// keyring entry.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "account/account_client.h"
#include "core/http.h"
#include "platform/platform.h"

namespace norvo::account {

// "Norvo no " and this computer's name (COMPUTERNAME, the host name, or
// "computador").
std::string this_device_label(const platform::Environment& env);

// The client over the installed platform: the keyring entry of the account
// session of this data folder.
std::shared_ptr<AccountClient> make_account_client();

}  // namespace norvo::account
