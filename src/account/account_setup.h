// Building the one account client of the process at start-up: the server's
// address (the build's, or a loopback norvo-server named by the
// environment), this computer's label and the session's keyring entry.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "account/account_client.h"
#include "core/http.h"
#include "platform/platform.h"

namespace norvo::account {

struct ServerAddress {
  std::string api_base;
  // Only for a loopback norvo-server: trust its CA.
  std::optional<http::TransportSettings> transport;
};

// The build's address, unless NORVO_SERVER_URL names an https address on
// 127.0.0.1 or localhost ending in "/v1" (NORVO_SERVER_CA then names the CA
// to trust). Anything else in the variable is logged and ignored.
ServerAddress server_address(const platform::Environment& env);

// "Norvo no " and this computer's name (COMPUTERNAME, the host name, or
// "computador").
std::string this_device_label(const platform::Environment& env);

// The client over the installed platform: the keyring entry of the account
// session of this data folder.
std::shared_ptr<AccountClient> make_account_client();

}  // namespace norvo::account
