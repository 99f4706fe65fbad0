/*
 * Checks how the server address and its CA file are chosen from two environment variables, with
 * the build's own values as the fallback. Tests pass a map in place of the real environment, then
 * look both at the returned address and at the log, where refusals are reported.
 */
#include "core/server_address.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/build_settings.h"
#include "core/ids.h"
#include "core/log.h"

namespace norvo {
namespace {

namespace fs = std::filesystem;

class NorvoServerAddress : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("norvo-endereco-" + new_uuid_v4().to_string());
    fs::create_directories(dir);
    // Installed before any resolving, since the tests read the refusals back from this file.
    ASSERT_FALSE(install_log_file(dir / "norvo.log"));
    std::ofstream(dir / "ca.pem") << "PEM";
  }
  void TearDown() override {
    close_log_file();
    fs::remove_all(dir);
  }
  ServerAddress resolve(std::map<std::string, std::string> vars) {
    // A name absent from the map gives nullopt, an unset variable, which differs from one set to
    // empty text.
    return resolve_server_address([&](const char* name) -> std::optional<std::string> {
      auto it = vars.find(name);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    });
  }
  std::string log() {
    std::ifstream in(dir / "norvo.log");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir;
};

TEST_F(NorvoServerAddress, OnlyHttpsOnThisComputerEndingInV1IsTaken) {
  struct Case {
    const char* url;
    bool taken;
  };
  // The whole address is judged, not its ending alone: the query case ends in /v1 and is still
  // refused, as is a host that merely begins with localhost. A port may be left out, but a colon
  // needs a number after it; 0 and 65536 fall outside the range.
  const Case cases[] = {
      {"https://127.0.0.1:8443/v1", true},
      {"https://localhost:1/v1", true},
      {"https://localhost/v1", true},
      {"https://127.0.0.1:8443/api/v1", true},
      {"http://127.0.0.1:8443/v1", false},
      {"https://127.0.0.2:8443/v1", false},
      {"https://api.norvo.app/v1", false},
      {"https://localhost.example.com/v1", false},
      {"https://user@127.0.0.1:8443/v1", false},
      {"https://127.0.0.1:8443/v2", false},
      {"https://127.0.0.1:8443/v1/", false},
      {"https://127.0.0.1:8443/v1?x=/v1", false},
      {"https://127.0.0.1:0/v1", false},
      {"https://127.0.0.1:65536/v1", false},
      {"https://127.0.0.1:/v1", false},
      {"https://[::1]:8443/v1", false},
  };
  for (const auto& c : cases) {
    // The CA file exists in each case, so a fallback to the build's CA can only come from the
    // refused address.
    auto a = resolve({{"NORVO_SERVER_URL", c.url}, {"NORVO_SERVER_CA", (dir / "ca.pem").string()}});
    EXPECT_EQ(a.development, c.taken) << c.url;
    if (c.taken) {
      EXPECT_EQ(a.base_url, c.url);
      EXPECT_EQ(a.ca_file, dir / "ca.pem");
    } else {
      EXPECT_EQ(a.base_url, build::kServerBaseUrl) << c.url;
      // The CA goes with an accepted address only.
      EXPECT_EQ(a.ca_file, fs::path(build::kServerCaFile)) << c.url;
    }
  }
  const auto text = log();
  EXPECT_NE(text.find("[ERRO] [Norvo Servidor] NORVO_SERVER_URL ignorada"), std::string::npos) << text;
  EXPECT_NE(text.find("[ERRO] [Norvo Servidor] NORVO_SERVER_CA ignorada"), std::string::npos) << text;
  EXPECT_NE(text.find("Usando o servidor de desenvolvimento https://127.0.0.1:8443/v1."), std::string::npos);
}

TEST_F(NorvoServerAddress, WithoutTheVariablesTheBuildsAddressStandsAndAMissingCaIsRefused) {
  auto plain = resolve({});
  EXPECT_FALSE(plain.development);
  EXPECT_EQ(plain.base_url, build::kServerBaseUrl);
  // The log keeps growing through the test, so this has to run before the missing file below adds
  // its error.
  EXPECT_EQ(log().find("ERRO"), std::string::npos);

  auto no_file = resolve({{"NORVO_SERVER_URL", "https://127.0.0.1:9/v1"}, {"NORVO_SERVER_CA", (dir / "x.pem").string()}});
  EXPECT_TRUE(no_file.development);
  // A missing file does not undo the accepted address. The CA path is left empty, the same result
  // as when the variable is not set, and only the log tells the two apart.
  EXPECT_TRUE(no_file.ca_file.empty());
  EXPECT_NE(log().find("[ERRO] [Norvo Servidor] NORVO_SERVER_CA ignorada"), std::string::npos);

  auto system_cas = resolve({{"NORVO_SERVER_URL", "https://localhost:9/v1"}});
  EXPECT_TRUE(system_cas.development);
  EXPECT_TRUE(system_cas.ca_file.empty());
}

}  // namespace
}  // namespace norvo
