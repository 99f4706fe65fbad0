// The credential vault: one secret text kept under one target name in the
// desktop's keyring (the installed SecretStore). A vault is a cheap value
// naming its entry; reading, writing and deleting go to the keyring each
// time. Failures come back as texts for the caller to log or answer: the
// vault never answers a command by itself, and never keeps a copy of a
// secret anywhere else.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace norvo::platform {

struct VaultRead {
  std::optional<std::string> secret;  // nothing when no secret is stored
  std::optional<std::string> error;   // the keyring's failure
};

class CredentialVault {
 public:
  CredentialVault(std::string target, SecretStore& store) : target_(std::move(target)), store_(&store) {}

  const std::string& target() const { return target_; }
  VaultRead vault_read() const;
  // The failure text, nothing on success.
  std::optional<std::string> vault_write(const std::string& secret) const;
  // Deleting what is not there succeeds.
  std::optional<std::string> vault_delete() const;

 private:
  std::string target_;
  SecretStore* store_;
};

// The entry `target` in the installed keyring (the desktop's own when none
// was installed). Touches neither the keyring nor the disk.
CredentialVault open_credential_vault(std::string target);

// The target of the account's secrets: "Norvo/conta", or in an isolated
// profile "Norvo/conta/teste-" and the first 8 hexadecimal digits of the
// SHA-256 of the data folder's path, so profiles never share entries.
std::string account_vault_target(const std::filesystem::path& data_folder, bool isolated_profile);

}  // namespace norvo::platform
