/*
 * Checks what the program hands to the desktop (web addresses and folders), how it reports a
 * hand-off that fails, which data folder it names and how it recognises a test version. The
 * fixture's shell records the addresses it is asked to open and can be told to fail, and its paths
 * can be changed in the middle of a test. Failures are looked for in two places, the CommandError
 * thrown to the caller and the log file, because they say different things.
 */
#include "platform/shell_services.h"

#include "core/errors.h"
#include "fixtures/startup_fixture.h"

namespace norvo {
namespace {

using ShellServices = testing::StartupTest;

TEST_F(ShellServices, OnlySecureAddressesReachTheDesktop) {
  ASSERT_FALSE(install_log_file(root / "t.log"));
  for (const char* refused : {"http://norvo.app", "HTTPS://norvo.app", " https://x", "", "ftp://x"}) {
    try {
      open_web_address(refused);
      // Reached when no exception came, which for these addresses is the failure.
      ADD_FAILURE() << refused;
    } catch (const CommandError& e) {
      EXPECT_EQ(e.code, CommandErrorCode::ValidationError) << refused;
      EXPECT_EQ(e.message, "Endereço inválido.");
    }
  }
  open_web_address("https://norvo.app/a b?c=d&e");
  open_web_address("https://");
  EXPECT_EQ(shell.opened_addresses,
            (std::vector<std::string>{"https://norvo.app/a b?c=d&e", "https://"}));
}

TEST_F(ShellServices, AHandOffThatCannotStartIsLoggedAndAnswered) {
  const auto log = root / "t.log";
  ASSERT_FALSE(install_log_file(log));
  // From here on a hand-off fails with this reason. The reason must appear in the log, while the
  // caller gets a fixed sentence without it.
  shell.fail_with = "xdg-open: not found";
  try {
    open_web_address("https://norvo.app");
    ADD_FAILURE();
  } catch (const CommandError& e) {
    EXPECT_EQ(e.code, CommandErrorCode::StorageError);
    EXPECT_EQ(e.message, "Não foi possível abrir o navegador.");
  }
  try {
    open_folder(root);
    ADD_FAILURE();
  } catch (const CommandError& e) {
    EXPECT_EQ(e.code, CommandErrorCode::StorageError);
    EXPECT_EQ(e.message, "Não foi possível abrir a pasta.");
  }
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_NE(ss.str().find("[ERRO] [Norvo] Falha ao abrir o navegador: xdg-open: not found"),
            std::string::npos);
  EXPECT_NE(ss.str().find("[ERRO] [Norvo Sobre] Falha ao abrir a pasta: xdg-open: not found"),
            std::string::npos);
}

TEST_F(ShellServices, DataFolderTellsAnIsolatedProfile) {
  EXPECT_FALSE(data_folder().isolated_profile);
  // The empty last part adds a trailing separator, so this passes only if the folders are compared
  // as paths and not as plain text.
  paths.data.path = root / "app-data" / "";  // the same folder, written differently
  EXPECT_FALSE(data_folder().isolated_profile);
  paths.data.path = root / "elsewhere";
  auto f = data_folder();
  EXPECT_EQ(f.path, root / "elsewhere");
  EXPECT_TRUE(f.isolated_profile);

  // With neither folder known there is nothing to compare or to show, so the answer is an error
  // rather than an empty path.
  paths.data = {std::nullopt, "sem pasta"};
  paths.app_dir = {std::nullopt, "sem pasta"};
  try {
    data_folder();
    ADD_FAILURE();
  } catch (const CommandError& e) {
    EXPECT_EQ(e.code, CommandErrorCode::StorageError);
    EXPECT_EQ(e.message, "Não foi possível localizar a pasta de dados.");
  }
}

TEST(TestVersion, MarkerIsCaseSensitive) {
  EXPECT_TRUE(is_test_version("0.8.0-teste.27"));
  EXPECT_FALSE(is_test_version("0.8.0"));
  EXPECT_FALSE(is_test_version("0.8.0-TESTE.27"));
}

}  // namespace
}  // namespace norvo
