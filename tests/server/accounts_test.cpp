/*
 * Sends requests to the account routes of a NorvoServer and checks sign-up, sign-in, token
 * renewal, expiry and sign-out by status, body and error code. The fixture builds its own server
 * object for a test, so the accounts a test relies on are created at its start. A session's life
 * runs through the tests: sign-up yields an access token and a refresh token, the first opens /me,
 * the second is traded for a new pair, and sign-out ends both. Time passes by moving the server's
 * clock, never by waiting.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "fakes/norvo_server.h"

namespace norvo::test {
namespace {

using json::Value;

// The four arguments go into the body untouched, so stray blanks and capitals reach the server as
// a client would have typed them. The display name and device name are fixed because no test here
// depends on them.
std::string registration(const std::string& username, const std::string& email, const std::string& phone,
                         const std::string& password) {
  return json::write(Value{{"username", username}, {"email", email}, {"phone", phone}, {"password", password},
                           {"displayName", "Ana"}, {"deviceName", "Norvo no teste"}});
}

// A body that is not an object, or has no error, gives an empty string. Comparing a success with
// an expected code then fails with a plain mismatch.
std::string error_code(const NorvoServer::Answer& a) {
  return a.body.is_object() && a.body.contains("error") ? a.body["error"]["code"].get<std::string>() : "";
}

class NorvoServerAccounts : public ::testing::Test {
 protected:
  NorvoServer server;
};

TEST_F(NorvoServerAccounts, SignUpAnswersTheSessionAndMailsAConfirmationCode) {
  // The capitals and the outer blanks are deliberate. Further down the username comes back in
  // lower case and the email and phone come back trimmed, while the phone keeps its brackets and
  // dash.
  auto a = server.call("POST", "/auth/register",
                       registration("Ana.Silva", " ana@example.com ", " (11) 98765-4321 ", "segredo123"));
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["expiresIn"], 900);
  const auto& account = a.body["account"];
  std::vector<std::string> keys;
  for (auto it = account.begin(); it != account.end(); ++it) keys.push_back(it.key());
  // The text order is the protocol's; the Value above sorts them.
  const auto text_order = a.text.substr(a.text.find("\"account\""));
  // The search resumes where the last key was found, so a key that comes too early in the text is
  // missed and the assertion fails. If "email" stood before "username", looking for it from the
  // position of "username" would find nothing. The quotes in the patterns keep "email" from
  // matching inside "emailVerified".
  std::size_t at = 0;
  for (const char* k : {"\"id\"", "\"username\"", "\"email\"", "\"emailVerified\"", "\"phone\"", "\"displayName\"",
                        "\"hasPassword\"", "\"hasGoogle\"", "\"createdAt\"", "\"team\"", "\"avatarUpdatedAt\""}) {
    auto pos = text_order.find(k, at);
    ASSERT_NE(pos, std::string::npos) << k;
    at = pos;
  }
  // The loop proves that eleven names are present and in order; this count proves there are no
  // others beside them.
  EXPECT_EQ(keys.size(), 11u);
  EXPECT_EQ(account["username"], "ana.silva");
  EXPECT_EQ(account["email"], "ana@example.com");
  EXPECT_EQ(account["phone"], "(11) 98765-4321");
  EXPECT_EQ(account["emailVerified"], false);
  EXPECT_EQ(account["hasPassword"], true);
  EXPECT_EQ(account["team"], false);
  EXPECT_TRUE(account["avatarUpdatedAt"].is_null());

  // The code is looked up under the trimmed address, so this also shows that the mail went to the
  // cleaned form and not to the text that was sent.
  auto code = server.last_code("ana@example.com");
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(code->size(), 6u);
  const auto token = a.body["accessToken"].get<std::string>();
  auto verified = server.call("POST", "/me/email/verify", json::write(Value{{"code", *code}}), token);
  ASSERT_EQ(verified.status, 200) << verified.text;
  EXPECT_EQ(verified.body["emailVerified"], true);
  // Reading the account again shows that the confirmation was stored and not merely echoed in the
  // answer to the verify call.
  EXPECT_EQ(server.call("GET", "/me", std::nullopt, token).body["emailVerified"], true);
}

TEST_F(NorvoServerAccounts, SignUpChecksEachFieldAndUniqueness) {
  // This account must exist before the table runs: its last two rows expect a conflict with this
  // username and this email.
  ASSERT_EQ(server.call("POST", "/auth/register",
                        registration("ana", "ana@example.com", "11987654321", "segredo123"))
                .status,
            200);
  struct Case {
    std::string username, email, phone, password;
    int status;
    std::string code;
  };
  const Case cases[] = {
      {"an", "b@example.com", "11987654321", "segredo123", 400, "INVALID_USERNAME"},
      {"bia silva", "b@example.com", "11987654321", "segredo123", 400, "INVALID_USERNAME"},
      {std::string(31, 'b'), "b@example.com", "11987654321", "segredo123", 400, "INVALID_USERNAME"},
      {"bia", "b.example.com", "11987654321", "segredo123", 400, "INVALID_EMAIL"},
      {"bia", "b@example", "11987654321", "segredo123", 400, "INVALID_EMAIL"},
      {"bia", "b@@example.com", "11987654321", "segredo123", 400, "INVALID_EMAIL"},
      {"bia", "b@example.com", "987654321", "segredo123", 400, "INVALID_PHONE"},
      {"bia", "b@example.com", "+55 (11) 98765-43210", "segredo123", 400, "INVALID_PHONE"},
      {"bia", "b@example.com", "11987654321", "curta12", 400, "WEAK_PASSWORD"},
      {"bia", "b@example.com", "11987654321", std::string(129, 'x'), 400, "WEAK_PASSWORD"},
      {"ANA", "b@example.com", "11987654321", "segredo123", 409, "USERNAME_TAKEN"},
      {"bia", "ANA@Example.com", "11987654321", "segredo123", 409, "EMAIL_TAKEN"},
  };
  for (const auto& c : cases) {
    auto a = server.call("POST", "/auth/register", registration(c.username, c.email, c.phone, c.password));
    EXPECT_EQ(a.status, c.status) << c.username << " " << c.email << " " << a.text;
    EXPECT_EQ(error_code(a), c.code) << c.username << " " << c.email;
    EXPECT_TRUE(a.body["error"]["message"].is_string());
  }
  // The accepted edges.
  EXPECT_EQ(server.call("POST", "/auth/register",
                        registration(std::string(30, 'c'), "c@example.com", "+55 (11) 98765-4321", "12345678"))
                .status,
            200);
}

// The bound is counted in characters, and a password past it is told the
// bound rather than the lower one.
TEST_F(NorvoServerAccounts, APasswordPastTheUpperBoundIsToldThatBound) {
  // In UTF-8 "ç" takes two bytes, so 128 of them make 256 bytes. A limit counted in bytes would
  // refuse this password.
  std::string accented;
  for (int i = 0; i < 128; ++i) accented += "ç";
  struct Case {
    std::string password;
    int status;
    const char* message;
  };
  // A null message marks the row that must succeed; the loop then skips the checks on the error.
  const Case cases[] = {
      {std::string(129, 'x'), 400, "A senha pode ter no máximo 128 caracteres."},
      {std::string(10'000, 'x'), 400, "A senha pode ter no máximo 128 caracteres."},
      {"curta12", 400, "A senha precisa ter pelo menos 8 caracteres."},
      {accented, 200, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The names run from conta0 to conta3, so no row can fail because an earlier one took its
    // username or email.
    const std::string name = "conta" + std::to_string(n++);
    auto a = server.call("POST", "/auth/register",
                         registration(name, name + "@example.com", "11987654321", c.password));
    EXPECT_EQ(a.status, c.status) << c.password.size() << " " << a.text;
    if (c.message) {
      EXPECT_EQ(error_code(a), "WEAK_PASSWORD");
      EXPECT_EQ(a.body["error"]["message"], c.message) << c.password.size();
    }
  }
}

TEST_F(NorvoServerAccounts, SignInTakesUserNameOrEmailAndRefusesAWrongPassword) {
  server.sign_up("ana");
  struct Case {
    std::string login, password;
    int status;
  };
  const Case cases[] = {
      {"ana", "segredo123", 200},
      {"ANA@example.COM", "segredo123", 200},
      {"ana", "segredo124", 401},
      {"bia", "segredo123", 401},
  };
  for (const auto& c : cases) {
    auto a = server.call("POST", "/auth/login",
                         json::write(Value{{"login", c.login}, {"password", c.password}, {"deviceName", "PC"}}));
    EXPECT_EQ(a.status, c.status) << c.login;
    if (c.status == 401) {
      EXPECT_EQ(error_code(a), "INVALID_CREDENTIALS");
    }
  }
}

// Call the original token S. Renewing with S gives F, then a token nobody keeps, then K three
// hours later, and S stays good all the while. Using K retires S but keeps K, since the answer to
// that renewal might be lost too. Using the token that K yields next finally retires K.
TEST_F(NorvoServerAccounts, TheTokenAClientHoldsStaysGoodUntilItUsesANewerOne) {
  auto s = server.sign_up("ana");
  auto refresh = [&](const std::string& token) {
    return server.call("POST", "/auth/refresh", json::write(Value{{"refreshToken", token}}));
  };
  auto token_of = [](const NorvoServer::Answer& a) { return a.body["refreshToken"].get<std::string>(); };
  auto first = refresh(s.refresh_token);
  ASSERT_EQ(first.status, 200) << first.text;
  EXPECT_NE(token_of(first), s.refresh_token);
  EXPECT_EQ(first.body["account"]["username"], "ana");
  // Two answers lost in a row, then the client starts again hours later
  // with the token it still holds.
  ASSERT_EQ(refresh(s.refresh_token).status, 200);
  server.advance_clock(3 * 3600);
  auto kept = refresh(s.refresh_token);
  ASSERT_EQ(kept.status, 200) << kept.text;
  // The tokens whose answers were lost never reached anyone.
  EXPECT_EQ(refresh(token_of(first)).status, 401);
  // Once the newest is used, the one it replaced is the one kept and the
  // original is gone.
  auto next = refresh(token_of(kept));
  ASSERT_EQ(next.status, 200);
  auto third = refresh(s.refresh_token);
  EXPECT_EQ(third.status, 401);
  EXPECT_EQ(error_code(third), "INVALID_REFRESH_TOKEN");
  // K still works here although it has already been traded once. The refused attempt with S just
  // before did not end the session either.
  auto lost_again = refresh(token_of(kept));
  ASSERT_EQ(lost_again.status, 200);
  ASSERT_EQ(refresh(token_of(lost_again)).status, 200);
  EXPECT_EQ(refresh(token_of(kept)).status, 401);
}

TEST_F(NorvoServerAccounts, AccessTokensRunOutAndSignOutEndsTheDevice) {
  auto s = server.sign_up("ana");
  EXPECT_EQ(server.call("GET", "/me", std::nullopt, s.access_token).status, 200);
  EXPECT_EQ(error_code(server.call("GET", "/me")), "UNAUTHORIZED");
  EXPECT_EQ(server.call("GET", "/me", std::nullopt, "not-a-token").status, 401);
  // The sign-up answer promises 900 seconds, so 901 is the first whole second past the token's
  // life.
  server.advance_clock(901);
  EXPECT_EQ(server.call("GET", "/me", std::nullopt, s.access_token).status, 401);

  // Renewal carries no access token, which is why it still works after that token has run out.
  auto renewed = server.call("POST", "/auth/refresh", json::write(Value{{"refreshToken", s.refresh_token}}));
  ASSERT_EQ(renewed.status, 200);
  const auto token = renewed.body["accessToken"].get<std::string>();
  EXPECT_EQ(server.call("POST", "/auth/logout", "{}", token).status, 200);
  EXPECT_EQ(server.call("GET", "/me", std::nullopt, token).status, 401);
  // The newest refresh token is sent, so the refusal comes from the sign-out and not from the
  // token having been replaced.
  EXPECT_EQ(server.call("POST", "/auth/refresh",
                        json::write(Value{{"refreshToken", renewed.body["refreshToken"].get<std::string>()}}))
                .status,
            401);
}

}  // namespace
}  // namespace norvo::test
