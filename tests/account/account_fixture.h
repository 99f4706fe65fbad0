// An account client of this process against a real norvo-server started
// for the test: the session's keyring entry in the platform's fake keyring,
// a migrated store in a temporary folder, a clock that moves only when told
// and the log captured to a file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "account/account_client.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/log.h"
#include "fakes/norvo_server.h"
#include "fixtures/db_fixture.h"
#include "platform/credential_vault.h"
#include "platform/fake/fake_platform.h"
#include "platform/shell_services.h"

namespace norvo::account::test {

inline constexpr const char* kTarget = "Norvo/conta";

// The CommandError a call throws; a failure of the test when it throws none.
inline CommandError error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const CommandError& e) {
    return e;
  }
  ADD_FAILURE() << "no CommandError";
  return CommandError(CommandErrorCode::NotInitialized, "");
}

inline std::string register_body(const std::string& username) {
  return R"({"username":")" + username + R"(","email":")" + username +
         R"(@example.com","phone":"(11) 98765-4321","password":"segredo123","displayName":"Ana"})";
}

class AccountWorld : public ::testing::Test {
 protected:
  explicit AccountWorld(norvo::test::NorvoServer::Options options = {}) : server(std::move(options)) {}

  void SetUp() override {
    ASSERT_FALSE(install_log_file(tdb.dir() / "norvo.log"));
    install_platform_services({.secrets = &keyring});
    client = new_client();
  }
  void TearDown() override {
    close_log_file();
    install_platform_services({});
  }

  std::shared_ptr<AccountClient> new_client(const std::string& label = "Norvo no teste") {
    return std::make_shared<AccountClient>(server.base(), label,
                                           std::make_unique<HttpServerTransport>(server.transport()),
                                           platform::CredentialVault(kTarget, keyring), clock);
  }

  std::optional<std::string> stored_token() { return keyring.read(kTarget).secret; }

  std::string log_text() const {
    std::ifstream in(tdb.dir() / "norvo.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // A session reply of the server's shape with what a case changes.
  json::Value session_reply(const std::string& refresh, const std::string& access) {
    json::Value r = json::Value::object();
    r["refreshToken"] = refresh;
    r["accessToken"] = access;
    r["account"] = json::parse(R"({"id":"u1","username":"ana","email":"ana@example.com","emailVerified":false,)"
                               R"("phone":null,"displayName":"Ana","hasPassword":true,"hasGoogle":false,)"
                               R"("createdAt":"2026-01-02T03:04:05.678Z","team":false,"avatarUpdatedAt":null})");
    return r;
  }

  norvo::test::NorvoServer server;
  platform::FakeSecretStore keyring;
  testing::TempDb tdb;
  FakeClock clock;
  std::shared_ptr<AccountClient> client;
};

}  // namespace norvo::account::test
