/*
 * Checks how vault targets are named for each profile, and that vaults opened on the installed
 * secret store touch only their own entry. The store is a fake installed for the whole program, so
 * the test that installs it also has to take it out again.
 */
#include "platform/credential_vault.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"
#include "platform/shell_services.h"

namespace norvo::platform {
namespace {

TEST(CredentialVault, EachProfileHasItsOwnTargets) {
  EXPECT_EQ(account_vault_target("/home/ana/.local/share/com.zentharovilmanex.norvo", false), "Norvo/conta");
  // The first 8 digits of the SHA-256 of the folder's path.
  EXPECT_EQ(account_vault_target("/home/ana/perfis/mesa", true), "Norvo/conta/teste-5f6cb604");
  EXPECT_NE(account_vault_target("/home/ana/perfis/mesa", true), account_vault_target("/home/ana/perfis/mesa2", true));
}

TEST(CredentialVault, OpensItsEntryInTheInstalledKeyring) {
  FakeSecretStore keyring;
  install_platform_services({.secrets = &keyring});
  const CredentialVault a = open_credential_vault("Norvo/conta/agenda/a");
  const CredentialVault b = open_credential_vault("Norvo/conta/agenda/b");
  EXPECT_EQ(a.vault_read().secret, std::nullopt);
  EXPECT_EQ(a.vault_write("https://a.exemplo/um"), std::nullopt);
  EXPECT_EQ(a.vault_write("https://a.exemplo/dois"), std::nullopt);  // replaces
  EXPECT_EQ(b.vault_write("https://b.exemplo"), std::nullopt);
  EXPECT_EQ(a.vault_read().secret, "https://a.exemplo/dois");
  EXPECT_EQ(a.vault_delete(), std::nullopt);
  EXPECT_EQ(a.vault_delete(), std::nullopt);  // nothing there is fine
  EXPECT_EQ(a.vault_read().secret, std::nullopt);
  EXPECT_EQ(b.vault_read().secret, "https://b.exemplo");

  // The text set here comes back as the error of each operation. b still has a stored value, so
  // the empty secret below shows that a refused read returns none of it.
  keyring.refuse_reads = keyring.refuse_writes = keyring.refuse_removes = "trancado";
  EXPECT_EQ(b.vault_read().error, "trancado");
  EXPECT_EQ(b.vault_read().secret, std::nullopt);
  EXPECT_EQ(b.vault_write("x"), "trancado");
  EXPECT_EQ(b.vault_delete(), "trancado");
  // keyring is a local variable; installing an empty set keeps its address from staying in use
  // after the test.
  install_platform_services({});
}

}  // namespace
}  // namespace norvo::platform
