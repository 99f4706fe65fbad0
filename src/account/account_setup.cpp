/*
 * Assembles the AccountClient from the server address, the data folder and the platform services,
 * and works out this computer's label. The data folder decides both the vault target and the place
 * of the disconnect order file; without one the client is still built, with a fixed target and
 * orders kept in memory.
 */
#include "account/account_setup.h"

#include <unistd.h>

#include <climits>

#include "core/errors.h"
#include "core/server_address.h"
#include "platform/credential_vault.h"
#include "platform/shell_services.h"

namespace norvo::account {

std::string this_device_label(const platform::Environment& env) {
  std::optional<std::string> host;
  char name[HOST_NAME_MAX + 1] = {};
  // POSIX does not promise a terminator when the name is cut short. The buffer starts zeroed and
  // its last byte is withheld, so the text always ends.
  if (::gethostname(name, sizeof name - 1) == 0) host = std::string(name);
  return device_label(env.get("COMPUTERNAME"), host);
}

std::shared_ptr<AccountClient> make_account_client() {
  const PlatformServices services = platform_services();
  const ServerAddress& address = server_address();
  std::string target = "Norvo/conta";
  std::filesystem::path order_file;
  try {
    const DataFolder folder = data_folder();
    target = platform::account_vault_target(folder.path, folder.isolated_profile);
    order_file = folder.path / "desconexao-pendente";
  } catch (const CommandError&) {
    // No data folder, no store either; the plain target keeps sign-in
    // working for whatever still runs.
  }
  std::unique_ptr<ServerTransport> transport;
  if (address.ca_file.empty()) {
    transport = std::make_unique<HttpServerTransport>();
  } else {
    http::TransportSettings settings;
    settings.ca_file = address.ca_file;
    transport = std::make_unique<HttpServerTransport>(settings);
  }
  auto client = std::make_shared<AccountClient>(address.base_url, this_device_label(*services.env),
                                               std::move(transport), platform::open_credential_vault(target));
  // Set before the client is handed out, so no renewal can hear an order before its file is known.
  if (!order_file.empty()) client->set_disconnect_order_file(order_file);
  return client;
}

}  // namespace norvo::account
