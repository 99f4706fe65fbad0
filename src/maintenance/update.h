// The update: a feed at the root of the maker's server names the newest
// version, its file and the file's signature; the file is checked against
// the public key fixed at build time and replaces the running program when
// the user owns it, which then starts again with the same arguments.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "maintenance/maintenance_states.h"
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

inline constexpr std::string_view kUpdateNotSigned =
    "A atualização baixada não tem a assinatura do Norvo e foi descartada.";
inline constexpr std::string_view kUpdateBySystem =
    "Esta cópia do Norvo é atualizada pelo gerenciador de pacotes do sistema.";

// Where updates come from and what they are checked against: the build's
// own by default, the tests' where they say so.
struct UpdateChannel {
  std::string feed_url;
  std::filesystem::path ca_file;  // empty: the system's CAs
  std::string public_key;         // base64 of the two-line public key file
  std::optional<std::filesystem::path> program;  // nothing: the running one
};
UpdateChannel build_update_channel();

// Whether the key reads as one: a build without it installs nothing, so it
// offers nothing either.
bool can_install_updates(std::string_view public_key);

// Why this copy of the program is not ours to replace (the system installed
// it), or nothing.
std::optional<std::string> system_copy_cause(const std::filesystem::path& program);

// The newer version, or nothing (always nothing in a build that cannot
// install updates); refuses as the check's failure.
std::optional<std::string> update_check(PendingUpdate& pending, const UpdateChannel& channel = build_update_channel());

// Downloads, checks and installs the kept update; returns only on failure
// (thrown) — on success the process ends. A copy the system installed and a
// download without the key's signature are refused in words of their own:
// trying again cannot help.
void update_install(PendingUpdate& pending, const UpdateChannel& channel = build_update_channel());

}  // namespace norvo
