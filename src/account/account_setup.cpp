#include "account/account_setup.h"

#include <unistd.h>

#include <climits>

#include "core/build_settings.h"
#include "core/errors.h"
#include "core/log.h"
#include "platform/credential_vault.h"
#include "platform/shell_services.h"

namespace norvo::account {

namespace {

bool loopback_server_url(const std::string& url) {
  constexpr std::string_view kSuffix = "/v1";
  if (url.size() < kSuffix.size() || url.compare(url.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) return false;
  for (std::string_view host : {"https://127.0.0.1", "https://localhost"}) {
    if (url.rfind(host, 0) != 0) continue;
    const std::string_view rest = std::string_view(url).substr(host.size());
    // Only a port may stand between the host and the path.
    std::size_t i = 0;
    if (i < rest.size() && rest[i] == ':') {
      ++i;
      const std::size_t digits = i;
      while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
      if (i == digits) return false;
    }
    return i < rest.size() && rest[i] == '/';
  }
  return false;
}

}  // namespace

ServerAddress server_address(const platform::Environment& env) {
  ServerAddress out{build::kServerBaseUrl, std::nullopt};
  const std::optional<std::string> url = env.get("NORVO_SERVER_URL");
  if (!url || url->empty()) return out;
  if (!loopback_server_url(*url)) {
    write_log(LogLevel::Erro,
              "[Norvo Conta] NORVO_SERVER_URL ignorado: só vale um endereço https em 127.0.0.1 ou localhost "
              "terminado em /v1.");
    return out;
  }
  out.api_base = *url;
  http::TransportSettings settings;
  if (const std::optional<std::string> ca = env.get("NORVO_SERVER_CA"); ca && !ca->empty()) settings.ca_file = *ca;
  out.transport = settings;
  return out;
}

std::string this_device_label(const platform::Environment& env) {
  std::optional<std::string> host;
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) == 0) host = std::string(name);
  return device_label(env.get("COMPUTERNAME"), host);
}

std::shared_ptr<AccountClient> make_account_client() {
  const PlatformServices services = platform_services();
  ServerAddress address = server_address(*services.env);
  std::string target = "Norvo/conta";
  try {
    const DataFolder folder = data_folder();
    target = platform::account_vault_target(folder.path, folder.isolated_profile);
  } catch (const CommandError&) {
    // No data folder, no store either; the plain target keeps sign-in
    // working for whatever still runs.
  }
  std::unique_ptr<ServerTransport> transport = address.transport
                                                   ? std::make_unique<HttpServerTransport>(*address.transport)
                                                   : std::make_unique<HttpServerTransport>();
  return std::make_shared<AccountClient>(address.api_base, this_device_label(*services.env), std::move(transport),
                                         platform::open_credential_vault(target));
}

}  // namespace norvo::account
