// Sign-in with the online calendar service on norvo-server: the ID tokens
// come signed by the service's fake, and the server checks them.
#include "server/account/google_sign_in.h"

#include <gtest/gtest.h>

#include <chrono>

#include "fakes/google_identity_fake.h"
#include "fakes/norvo_server.h"
#include "server/core/api.h"

namespace norvo::test {
namespace {

// Whole seconds since 1970, the unit the exp case below also counts in, so now - 10 there means
// ten seconds ago.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string sign_in_body(const std::string& token) {
  return json::write(json::Value{{"idToken", token}, {"deviceName", "Norvo no teste"}});
}

std::filesystem::path set_up_folder(const GoogleIdentityFake& google) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "norvo-google-XXXXXX").string();
  // mkdtemp writes the chosen name over the six X's in place, so it needs the string's own buffer,
  // and the path returned below is the finished one.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("no folder");
  // The setting is in the folder before any server is built on it, because the fixture calls this
  // while initialising folder, ahead of server.
  google.write_server_setting(tmpl);
  return tmpl;
}

// The folder outlives the server that runs in it.
struct ServerFolder {
  ~ServerFolder() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

// The order of the members matters: folder is made from google, and server runs in folder.
// Destruction goes the other way, so the server is gone before its folder is removed.
class GoogleSignIn : public ::testing::Test {
 protected:
  GoogleIdentityFake google;
  ServerFolder folder{set_up_folder(google)};
  NorvoServer server{{.data_dir = folder.path, .access_token_seconds = std::nullopt, .test_switches = true}};
};

TEST_F(GoogleSignIn, ACheckedTokenFindsOrMakesTheAccount) {
  const auto first = server.call("POST", "/auth/google", sign_in_body(google.sign(google.claims("g-1", "Ana@Example.com", now_seconds()))));
  ASSERT_EQ(first.status, 200) << first.text;
  const auto& account = first.body["account"];
  EXPECT_TRUE(account["hasGoogle"].get<bool>());
  EXPECT_FALSE(account["hasPassword"].get<bool>());
  EXPECT_TRUE(account["emailVerified"].get<bool>());
  EXPECT_EQ(account["username"], "ana");
  EXPECT_EQ(account["displayName"], "Ana Google");
  EXPECT_TRUE(first.body["refreshToken"].is_string());

  // The same subject is the same account, whatever its e-mail says now.
  const auto again = server.call("POST", "/auth/google", sign_in_body(google.sign(google.claims("g-1", "outro@example.com", now_seconds()))));
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(again.body["account"]["id"], account["id"]);

  // A password account with the same verified address takes the identity.
  const NorvoServer::Session bia = server.sign_up("bia");
  // Subject g-2 is new here, so only the address can lead to bia's account, and the capitals check
  // that case is ignored.
  const auto linked = server.call("POST", "/auth/google", sign_in_body(google.sign(google.claims("g-2", "BIA@example.com", now_seconds()))));
  ASSERT_EQ(linked.status, 200) << linked.text;
  EXPECT_EQ(linked.body["account"]["id"], bia.account["id"]);
  EXPECT_TRUE(linked.body["account"]["hasGoogle"].get<bool>());
  EXPECT_TRUE(linked.body["account"]["hasPassword"].get<bool>());
}

TEST_F(GoogleSignIn, EveryCheckRefusesATokenThatFailsIt) {
  const std::int64_t now = now_seconds();
  // Each call starts from a full set of good claims and changes one key, so a case can fail for
  // that key alone. A null value removes the key instead of sending it as null.
  const auto with = [&](const char* key, json::Value value) {
    json::Value c = google.claims("g-9", "nove@example.com", now);
    if (value.is_null())
      c.erase(key);
    else
      c[key] = value;
    return google.sign(c);
  };
  const std::string good = google.sign(google.claims("g-9", "nove@example.com", now));
  // Keeps the last dot: h.p.s becomes h.p., still three parts but with an empty signature.
  const std::string unsigned_token = good.substr(0, good.rfind('.') + 1);
  struct Case {
    const char* name;
    std::string token;
  };
  // The altered case keeps the first and last parts of the good token and swaps the middle one, so
  // the signature no longer matches what it signed.
  const Case cases[] = {
      {"foreign key", google.sign(google.claims("g-9", "nove@example.com", now), true)},
      {"audience", with("aud", "outro-cliente")},
      {"issuer", with("iss", "https://falso.example")},
      {"expired", with("exp", now - 10)},
      {"no expiry", with("exp", nullptr)},
      {"no subject", with("sub", nullptr)},
      {"no signature", unsigned_token},
      {"not a token", "abc"},
      {"altered", good.substr(0, good.find('.') + 1) + "e30" + good.substr(good.rfind('.'))},
  };
  for (const Case& c : cases) {
    const auto a = server.call("POST", "/auth/google", sign_in_body(c.token));
    EXPECT_EQ(a.status, 401) << c.name << ": " << a.text;
    EXPECT_EQ(a.body["error"]["code"], "INVALID_ID_TOKEN") << c.name;
  }
  // Expiry follows the server's clock.
  server.advance_clock(7200);
  // The token is the unaltered one, signed for the real time, while the server's clock now stands
  // two hours ahead.
  EXPECT_EQ(server.call("POST", "/auth/google", sign_in_body(good)).status, 401);
}

TEST(GoogleSignInSetting, WithoutTheSettingTheRouteSaysSo) {
  NorvoServer server;
  const auto a = server.call("POST", "/auth/google", sign_in_body("a.b.c"));
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.body["error"]["code"], "NOT_CONFIGURED");
  EXPECT_EQ(a.body["error"]["message"], "Este servidor não aceita essa forma de entrar.");
  // An empty object gets 400 even here, so the body is checked before the missing setting is
  // reported.
  EXPECT_EQ(server.call("POST", "/auth/google", "{}").status, 400);
}

}  // namespace
}  // namespace norvo::test
