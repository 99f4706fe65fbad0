/*
 * Decides which server base URL and CA file the process uses. The build's values are the starting
 * point, and an accepted URL variable replaces both before the CA variable is looked at. Refusals
 * are logged and leave the current choice in place, so resolving still yields an address.
 */
#include "core/server_address.h"

#include <cstdlib>
#include <mutex>

#include "core/build_settings.h"
#include "core/log.h"

namespace norvo {

bool is_development_server_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.substr(0, kScheme.size()) != kScheme) return false;
  auto rest = url.substr(kScheme.size());
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  auto authority = rest.substr(0, slash);
  const auto path = rest.substr(slash);
  auto host = authority;
  if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    const auto port = authority.substr(colon + 1);
    // At most five digits keeps the value at 99999 or below, so the sum cannot overflow before the
    // range test.
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
  }
  // The whole host must match, so a user part such as "me@localhost" fails here.
  if (host != "127.0.0.1" && host != "localhost") return false;
  if (path.find_first_of("?#") != std::string_view::npos) return false;
  if (path.size() < 3 || path.substr(path.size() - 3) != "/v1") return false;
  return true;
}

ServerAddress resolve_server_address(const EnvReader& env) {
  ServerAddress out{build::kServerBaseUrl, build::kServerCaFile, false};
  const auto url = env("NORVO_SERVER_URL");
  const auto ca = env("NORVO_SERVER_CA");
  bool url_taken = false;
  if (url && !url->empty()) {
    if (is_development_server_url(*url)) {
      out.base_url = *url;
      // The build's CA file belongs to the build's address; left empty, the system's CAs apply
      // unless the CA variable names a file below.
      out.ca_file.clear();
      out.development = true;
      url_taken = true;
    } else {
      write_log(LogLevel::Erro,
                "[Norvo Servidor] NORVO_SERVER_URL ignorada: só vale um endereço https em 127.0.0.1 ou "
                "localhost terminado em \"/v1\".");
    }
  }
  if (ca && !ca->empty()) {
    std::error_code ec;
    if (!url_taken) {
      write_log(LogLevel::Erro, "[Norvo Servidor] NORVO_SERVER_CA ignorada: vale só junto de uma NORVO_SERVER_URL aceita.");
    } else if (!std::filesystem::is_regular_file(*ca, ec)) {
      write_log(LogLevel::Erro, "[Norvo Servidor] NORVO_SERVER_CA ignorada: o arquivo " + *ca + " não existe.");
    } else {
      out.ca_file = *ca;
    }
  }
  if (out.development) {
    write_log(LogLevel::Info, "[Norvo Servidor] Usando o servidor de desenvolvimento " + out.base_url + ".");
  }
  return out;
}

const ServerAddress& server_address() {
  // A function-local static is initialised once even when several threads call first. The reader
  // copies each value, since the environment's own storage may change later.
  static const ServerAddress address = resolve_server_address([](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  });
  return address;
}

}  // namespace norvo
