/*
 * Follows the codes mailed for confirming an address and for resetting a password: who receives
 * them, what spends them, how long they last and how many may be asked for. A test triggers a
 * mail, takes the code from the server's record with last_code, and posts it through verify or
 * reset. Sign-up already mails a confirmation code, so a reset code must be requested before
 * last_code is read. One test also opens the server's database file to see what is kept of a code.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <string>

#include "core/json.h"
#include "core/checksum.h"
#include "fakes/norvo_server.h"
#include "server/store/database.h"

namespace norvo::test {
namespace {

using json::Value;

std::string error_code(const NorvoServer::Answer& a) {
  return a.body.is_object() && a.body.contains("error") ? a.body["error"]["code"].get<std::string>() : "";
}

// Whatever the real code is, the result differs from it. A fixed guess would be right whenever
// that very code was drawn.
std::string wrong(const std::string& code) { return code == "000000" ? "111111" : "000000"; }

// The helpers differ in how the account is found: verify needs an access token, while forgot and
// reset send none and name the account by its address.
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
  // Sign-up has already sent a mail, so the count is taken after it and the check below looks for
  // one more.
  const auto before = server.mails().size();
  auto known = forgot("ANA@example.com");
  auto unknown = forgot("ninguem@example.com");
  auto odd = forgot("nem um e-mail");
  EXPECT_EQ(known.status, 200);
  EXPECT_EQ(unknown.status, known.status);
  // The raw texts are compared, so an unknown address and a malformed one cannot be told from a
  // known one by wording or field order either.
  EXPECT_EQ(unknown.text, known.text);
  EXPECT_EQ(odd.text, known.text);
  auto mails = server.mails();
  ASSERT_EQ(mails.size(), before + 1);
  // The mail goes to the address as stored, not in the capitals that were typed.
  EXPECT_EQ(mails.back()["para"], "ana@example.com");
  EXPECT_TRUE(mails.back()["codigo"].is_string());
}

TEST_F(NorvoServerCodes, AResetSetsThePasswordSignsInAndEndsTheOtherSessions) {
  auto old = server.sign_up("ana");
  forgot("ana@example.com");
  auto code = *server.last_code("ana@example.com");
  // A password that is too weak does not spend the code, as the next call succeeds with the same
  // one.
  EXPECT_EQ(error_code(reset("ana@example.com", code, "curta")), "WEAK_PASSWORD");
  auto a = reset("ana@example.com", code, "nova-senha-1");
  ASSERT_EQ(a.status, 200) << a.text;
  EXPECT_EQ(a.body["account"]["username"], "ana");
  EXPECT_EQ(server.call("GET", "/me", std::nullopt, a.body["accessToken"].get<std::string>()).status, 200);
  // The reset ends the session from sign-up in both ways: its access token is refused at once, and
  // its refresh token cannot obtain another.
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
  // The notice is expected to be the newest mail, and it carries no code.
  EXPECT_TRUE(server.mails().back()["codigo"].is_null());
  // An address without an account is refused like a wrong code.
  EXPECT_EQ(error_code(reset("ninguem@example.com", code, "outra-senha")), "INVALID_CODE");
}

TEST_F(NorvoServerCodes, BlanksTypedBetweenTheDigitsDoNotCount) {
  auto session = server.sign_up("ana");
  auto email_code = *server.last_code("ana@example.com");
  // A code such as 123456 is sent as "123 456" here, and as "12  3456" in the reset below.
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
      // A new server is used for each combination, since the clock has been moved and the code
      // spent in the one before. The fixture's own server plays no part in this test.
      NorvoServer fresh;
      auto s = fresh.sign_up("ana");
      const bool reset_code = std::string(c.what) == "reset";
      if (reset_code) {
        fresh.call("POST", "/auth/password/forgot", json::write(Value{{"email", "ana@example.com"}}));
      }
      // This is the reset code if one was requested, being the later mail, and otherwise the
      // confirmation code from sign-up.
      auto code = *fresh.last_code("ana@example.com");
      // For a reset code this means 1795 seconds when it should still work and 1801 when it should
      // not; for a confirmation code, 86395 and 86401.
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
  // Four wrong tries are answered as plain errors and the fifth with 429. After that even the
  // right code is refused, so the fifth try has ended the code and not just delayed it.
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(error_code(verify(s.access_token, wrong(code))), "INVALID_CODE") << i;
  auto fifth = verify(s.access_token, wrong(code));
  EXPECT_EQ(fifth.status, 429);
  EXPECT_EQ(error_code(fifth), "TOO_MANY_ATTEMPTS");
  EXPECT_EQ(error_code(verify(s.access_token, code)), "INVALID_CODE");

  // A new code replaces the old one, with its tries afresh.
  ASSERT_EQ(server.call("POST", "/me/email/resend", "{}", s.access_token).status, 200);
  auto fresh = *server.last_code("ana@example.com");
  // Four wrong tries are again left harmless, which shows that the count started over. Had the
  // earlier five carried on, the right code would fail here.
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
  // Two codes can happen to be equal. The first would then be the current one, and trying it would
  // succeed and spend it before the last check.
  if (first != second) {
    EXPECT_EQ(error_code(reset("ana@example.com", first, "nova-senha-1")), "INVALID_CODE");
  }
  EXPECT_EQ(reset("ana@example.com", second, "nova-senha-1").status, 200);
}

TEST_F(NorvoServerCodes, TheDatabaseAloneCannotReadACode) {
  server.sign_up("ana");
  ASSERT_EQ(forgot("ana@example.com").status, 200);
  // A set merges equal hashes, so a size of two shows that the two codes are stored as different
  // values.
  std::set<std::string> stored;
  {
    // The inner block closes the statement and the database before the server is used again.
    server::Database db(server.data_dir() / "servidor.db");
    auto st = db.prepare("SELECT code_hash FROM codes");
    while (st.step()) stored.insert(st.text(0));
  }
  ASSERT_EQ(stored.size(), 2u);  // the confirmation and the reset
  // Every six-digit value hashed as a table would be: none is in there.
  char digits[8];
  // A million values are quickly hashed, so a bare SHA-256 of a code could be turned back into the
  // code. The format pads with zeros, so 42 is tried as 000042.
  for (unsigned v = 0; v < 1'000'000; ++v) {
    std::snprintf(digits, sizeof digits, "%06u", v);
    ASSERT_EQ(stored.count(*sha256_hex(digits)), 0u) << digits;
  }
  // The key lives beside the database, readable by the server alone.
  struct stat st {};
  ASSERT_EQ(::stat((server.data_dir() / "codigos.chave").c_str(), &st), 0);
  // The mask removes the file type bits. What remains must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // And the codes still work.
  const auto code = server.last_code("ana@example.com");
  ASSERT_TRUE(code);
  EXPECT_EQ(reset("ana@example.com", *code, "outra-senha-1").status, 200);
}

TEST_F(NorvoServerCodes, OnlyAFewCodesAnHourPerAddress) {
  auto ana = server.sign_up("ana");
  // Counting by subject separates the two kinds of mail, which go to the same address here. A
  // comparison adds one when it is true.
  const auto mails_to = [&](const char* subject) {
    int n = 0;
    for (const auto& m : server.mails()) n += m["assunto"] == subject;
    return n;
  };
  const char* kReset = "Código para criar uma senha nova no Norvo";
  const char* kConfirm = "Confirme o seu e-mail no Norvo";
  // The answer for an address without an account serves as the pattern that the limited requests
  // must match.
  const auto answer = forgot("ninguem@example.com").text;
  for (int i = 0; i < 8; ++i) {
    // Beyond the limit the answer is still the one any address gets.
    EXPECT_EQ(forgot("ana@example.com").text, answer) << i;
  }
  // Eight requests led to five mails, and the answers gave no hint of it.
  EXPECT_EQ(mails_to(kReset), 5);
  // Sign-up used one of the five confirmation mails, so four more pass and the next is refused.
  // The five reset mails did not count against these, so the two kinds have separate limits. Here
  // the caller is signed in and is told of the limit openly.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(server.call("POST", "/me/email/resend", "{}", ana.access_token).status, 200) << i;
  const auto refused = server.call("POST", "/me/email/resend", "{}", ana.access_token);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(error_code(refused), "TOO_MANY_REQUESTS");
  EXPECT_FALSE(refused.body["error"]["message"].get<std::string>().empty());
  EXPECT_EQ(mails_to(kConfirm), 5);  // the one at sign-up and four more
  // An hour later codes come again.
  server.advance_clock(3601);
  EXPECT_EQ(forgot("ana@example.com").text, answer);
  EXPECT_EQ(mails_to(kReset), 6);
  // Moving the clock by 3601 seconds also outlived the access token, so a new one is needed before
  // asking for another confirmation code.
  const auto renewed = server.call("POST", "/auth/refresh", json::write(Value{{"refreshToken", ana.refresh_token}}));
  EXPECT_EQ(server.call("POST", "/me/email/resend", "{}", renewed.body["accessToken"].get<std::string>()).status, 200);
}

}  // namespace
}  // namespace norvo::test
