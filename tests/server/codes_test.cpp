#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "fakes/norvo_server.h"

namespace norvo::test {
namespace {

using json::Value;

std::string error_code(const NorvoServer::Answer& a) {
  return a.body.is_object() && a.body.contains("error") ? a.body["error"]["code"].get<std::string>() : "";
}

std::string wrong(const std::string& code) { return code == "000000" ? "111111" : "000000"; }

class NorvoServerCodes : public ::testing::Test {
 protected:
  NorvoServer::Answer verify(const std::string& token, const std::string& code) {
    return server.call("POST", "/me/email/verify", json::write(Value{{"code", code}}), token);
  }
  NorvoServer::Answer forgot(const std::string& email) {
    return server.call("POST", "/auth/password/forgot", json::write(Value{{"email", email}}));
  }
  NorvoServer::Answer reset(const std::string& email, const std::string& code, const std::string& password) {
    return server.call("POST", "/auth/password/reset",
                       json::write(Value{{"code", code}, {"deviceName", "Norvo no teste"}, {"email", email},
                                         {"password", password}}));
  }

  NorvoServer server;
};

TEST_F(NorvoServerCodes, ForgotAnswersAlikeForAnyAddressAndMailsOnlyKnownOnes) {
  server.sign_up("ana");
  const auto before = server.mails().size();
  auto known = forgot("ANA@example.com");
  auto unknown = forgot("ninguem@example.com");
  auto odd = forgot("nem um e-mail");
  EXPECT_EQ(known.status, 200);
  EXPECT_EQ(unknown.status, known.status);
  EXPECT_EQ(unknown.text, known.text);
  EXPECT_EQ(odd.text, known.text);
  auto mails = server.mails();
  ASSERT_EQ(mails.size(), before + 1);
  EXPECT_EQ(mails.back()["para"], "ana@example.com");
  EXPECT_TRUE(mails.back()["codigo"].is_string());
}

TEST_F(NorvoServerCodes, AResetSetsThePasswordSignsInAndEndsTheOtherSessions) {
  auto old = server.sign_up("ana");
  forgot("ana@example.com");
  auto code = *server.last_code("ana@example.com");
  EXPECT_EQ(error_code(reset("ana@example.com", code, "curta")), "WEAK_PASSWORD");
  auto a = reset("ana@example.com", code, "nova-senha-1");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["account"]["username"], "ana");
  EXPECT_EQ(server.call("GET", "/me", std::nullopt, a.body["accessToken"].get<std::string>()).status, 200);
  EXPECT_EQ(server.call("GET", "/me", std::nullopt, old.access_token).status, 401);
  EXPECT_EQ(error_code(server.call("POST", "/auth/refresh", json::write(Value{{"refreshToken", old.refresh_token}}))),
            "INVALID_REFRESH_TOKEN");
  auto login = [&](const std::string& password) {
    return server
        .call("POST", "/auth/login", json::write(Value{{"login", "ana"}, {"password", password}, {"deviceName", "PC"}}))
        .status;
  };
  EXPECT_EQ(login("segredo123"), 401);
  EXPECT_EQ(login("nova-senha-1"), 200);
  // The code was spent; a mail says the password changed.
  EXPECT_EQ(error_code(reset("ana@example.com", code, "outra-senha")), "INVALID_CODE");
  EXPECT_TRUE(server.mails().back()["codigo"].is_null());
  // An address without an account is refused like a wrong code.
  EXPECT_EQ(error_code(reset("ninguem@example.com", code, "outra-senha")), "INVALID_CODE");
}

TEST_F(NorvoServerCodes, BlanksTypedBetweenTheDigitsDoNotCount) {
  auto session = server.sign_up("ana");
  auto email_code = *server.last_code("ana@example.com");
  auto verified = verify(session.access_token, email_code.substr(0, 3) + " " + email_code.substr(3));
  EXPECT_EQ(verified.status, 200) << verified.text;
  forgot("ana@example.com");
  auto code = *server.last_code("ana@example.com");
  auto a = reset("ana@example.com", code.substr(0, 2) + "  " + code.substr(2), "nova-senha-1");
  EXPECT_EQ(a.status, 200) << a.text;
}

TEST_F(NorvoServerCodes, CodesRunOutWithTheClock) {
  struct Case {
    const char* what;
    std::int64_t alive_seconds;  // still good just before, gone just after
  };
  for (const Case& c : {Case{"confirmation", 24 * 3600}, Case{"reset", 30 * 60}}) {
    SCOPED_TRACE(c.what);
    for (bool late : {false, true}) {
      NorvoServer fresh;
      auto s = fresh.sign_up("ana");
      const bool reset_code = std::string(c.what) == "reset";
      if (reset_code) {
        fresh.call("POST", "/auth/password/forgot", json::write(Value{{"email", "ana@example.com"}}));
      }
      auto code = *fresh.last_code("ana@example.com");
      fresh.advance_clock(late ? c.alive_seconds + 1 : c.alive_seconds - 5);
      NorvoServer::Answer a;
      if (reset_code) {
        a = fresh.call("POST", "/auth/password/reset",
                       json::write(Value{{"code", code}, {"deviceName", "PC"}, {"email", "ana@example.com"},
                                         {"password", "nova-senha-1"}}));
      } else {
        // The access token has run out by then; a renewal gives a new one.
        auto r = fresh.call("POST", "/auth/refresh", json::write(Value{{"refreshToken", s.refresh_token}}));
        ASSERT_EQ(r.status, 200);
        a = fresh.call("POST", "/me/email/verify", json::write(Value{{"code", code}}),
                       r.body["accessToken"].get<std::string>());
      }
      if (late) {
        EXPECT_EQ(a.status, 400) << a.text;
        EXPECT_EQ(error_code(a), "INVALID_CODE");
      } else {
        EXPECT_EQ(a.status, 200) << a.text;
      }
    }
  }
}

TEST_F(NorvoServerCodes, TheFifthWrongTryEndsTheCode) {
  auto s = server.sign_up("ana");
  auto code = *server.last_code("ana@example.com");
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(error_code(verify(s.access_token, wrong(code))), "INVALID_CODE") << i;
  auto fifth = verify(s.access_token, wrong(code));
  EXPECT_EQ(fifth.status, 429);
  EXPECT_EQ(error_code(fifth), "TOO_MANY_ATTEMPTS");
  EXPECT_EQ(error_code(verify(s.access_token, code)), "INVALID_CODE");

  // A new code replaces the old one, with its tries afresh.
  ASSERT_EQ(server.call("POST", "/me/email/resend", "{}", s.access_token).status, 200);
  auto fresh = *server.last_code("ana@example.com");
  for (int i = 1; i <= 4; ++i) verify(s.access_token, wrong(fresh));
  auto right = verify(s.access_token, fresh);
  ASSERT_EQ(right.status, 200) << right.text;
  EXPECT_EQ(right.body["emailVerified"], true);
}

TEST_F(NorvoServerCodes, ANewResetCodeReplacesTheOldOne) {
  server.sign_up("ana");
  forgot("ana@example.com");
  auto first = *server.last_code("ana@example.com");
  forgot("ana@example.com");
  auto second = *server.last_code("ana@example.com");
  if (first != second) {
    EXPECT_EQ(error_code(reset("ana@example.com", first, "nova-senha-1")), "INVALID_CODE");
  }
  EXPECT_EQ(reset("ana@example.com", second, "nova-senha-1").status, 200);
}

}  // namespace
}  // namespace norvo::test
