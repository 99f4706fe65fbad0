// Where the maker's server is: the build's address and CA file, unless a
// development run points it at a norvo-server on this computer with
// NORVO_SERVER_URL and NORVO_SERVER_CA. Only an https address on 127.0.0.1
// or localhost ending in "/v1" is taken; anything else is logged at ERRO,
// naming the variable, and ignored. The extra CA goes with that address
// alone: without an accepted NORVO_SERVER_URL it is ignored too.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace norvo {

struct ServerAddress {
  std::string base_url;          // "https://HOST[:PORT]/v1"
  std::filesystem::path ca_file; // empty: the system's CAs
  bool development = false;      // taken from the two variables
};

// The address of this process, judged once (the first call logs what the
// variables were refused for) and the same afterwards.
const ServerAddress& server_address();

// The rule itself, over any source of variables (tests hand in their own).
using EnvReader = std::function<std::optional<std::string>(const char* name)>;
ServerAddress resolve_server_address(const EnvReader& env);

// An https address on 127.0.0.1 or localhost (any port) whose path ends
// in "/v1", without user, query or fragment.
bool is_development_server_url(std::string_view url);

}  // namespace norvo
