/*
 * Passes reads, writes and deletes of one named secret to the keyring store, turning its success
 * flags into optional failure texts, and derives the account's entry name.
 */
#include "platform/credential_vault.h"

#include <new>

#include "core/checksum.h"
#include "core/text.h"
#include "platform/shell_services.h"

namespace norvo::platform {

VaultRead CredentialVault::vault_read() const {
  const SecretRead r = store_->read(target_);
  // A failed read fills only the error, so callers must test it before taking a missing secret to
  // mean that nothing is stored.
  if (!r.ok) return {std::nullopt, r.error};
  return {r.secret, std::nullopt};
}

std::optional<std::string> CredentialVault::vault_write(const std::string& secret) const {
  std::string error;
  if (store_->write(target_, secret, error)) return std::nullopt;
  return error;
}

std::optional<std::string> CredentialVault::vault_delete() const {
  std::string error;
  if (store_->remove(target_, error)) return std::nullopt;
  return error;
}

CredentialVault open_credential_vault(std::string target) {
  return CredentialVault(std::move(target), *platform_services().secrets);
}

std::string account_vault_target(const std::filesystem::path& data_folder, bool isolated_profile) {
  if (!isolated_profile) return "Norvo/conta";
  // The path is hashed as spelled, without normalising, so two spellings of one folder give two
  // different entries.
  const std::optional<std::string> digest = sha256_hex(to_valid_utf8(data_folder.string()));
  // Only an exhausted machine fails to hash.
  if (!digest) throw std::bad_alloc();
  return "Norvo/conta/teste-" + digest->substr(0, 8);
}

}  // namespace norvo::platform
