// The update: a feed at the root of the maker's server names the newest
// version, its file and the file's signature; the file is checked against
// the public key fixed at build time and replaces the running program when
// the user owns it, which then starts again with the same arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/managed_states.h"
#include "core/version.h"

namespace norvo {

struct FoundUpdate {
  std::string version;
  std::string address;
  std::string signature;  // the signature file's text
};

// The file's signature (of its BLAKE2b-512) and the global one over it and
// the trusted comment, by the key of `public_key` (base64 of the two-line
// public key file). The failure's cause, or nothing when both verify.
std::optional<std::string> verify_update_signature(std::string_view file, std::string_view signature_text,
                                                   std::string_view public_key);

// "https://HOST[:PORT]/atualizacao/latest.json" of the server's origin.
std::string update_feed_url();

// The newer version, or nothing; refuses as the check's failure.
std::optional<std::string> update_check(PendingUpdate& pending);

// Downloads, checks and installs the kept update; returns only on failure
// (thrown) — on success the process ends.
void update_install(PendingUpdate& pending);

}  // namespace norvo
