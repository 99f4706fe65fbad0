// The account client's own rules that need no server: how long a token is
// used, how a refusal becomes the user's error, and this computer's label.
#include "account/account_client.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace norvo::account {
namespace {

// The margin is 60 seconds and the result stops at zero: 900 gives 840, 61 gives 1, and 60, 30 and
// 0 give 0. An absent, negative, fractional, quoted or null value gives 840, the same as 900
// would, so -5 is treated as unusable while 0 is taken at its word.
TEST(AccountClientTokens, LifetimeIsTheServersLessAMinute) {
  struct Case {
    const char* expires_in;  // JSON text; empty: absent
    std::int64_t seconds;
  };
  const Case cases[] = {
      {"900", 840}, {"61", 1}, {"60", 0}, {"30", 0}, {"0", 0},
      {"", 840},    {"-5", 840}, {"900.0", 840}, {"1.5", 840}, {"\"900\"", 840}, {"null", 840},
  };
  for (const Case& c : cases) {
    // The empty text stands for an absent member and is tested as a null pointer; the "null" case
    // instead passes a pointer to a JSON null.
    if (*c.expires_in == '\0') {
      EXPECT_EQ(access_token_lifetime(nullptr).count(), c.seconds);
      continue;
    }
    const json::Value v = json::parse(c.expires_in);
    EXPECT_EQ(access_token_lifetime(&v).count(), c.seconds) << c.expires_in;
  }
  const json::Value built = 900;  // a signed integer built in memory counts too
  EXPECT_EQ(access_token_lifetime(&built).count(), 840);
}

// Among these cases 401 becomes NoActiveSession, the other 4xx become ValidationError and the 5xx
// become StorageError. The server's message is used when it is a string, otherwise a general
// sentence. The details carry the status either way, with an empty code when the server's is
// missing or not a string.
TEST(AccountClientErrors, RefusalsMapByStatusAndCarryTheServersWords) {
  struct Case {
    std::uint16_t status;
    const char* body;  // JSON text or null
    CommandErrorCode code;
    const char* message;
    const char* details;
  };
  const Case cases[] = {
      {401, R"({"error":{"code":"INVALID_CREDENTIALS","message":"Senha errada."}})", CommandErrorCode::NoActiveSession,
       "Senha errada.", R"({"code":"INVALID_CREDENTIALS","status":401})"},
      {409, R"({"error":{"code":"USERNAME_TAKEN","message":"Em uso."}})", CommandErrorCode::ValidationError, "Em uso.",
       R"({"code":"USERNAME_TAKEN","status":409})"},
      {503, R"({"error":{"message":"Fora do ar."}})", CommandErrorCode::StorageError, "Fora do ar.",
       R"({"code":"","status":503})"},
      {500, "null", CommandErrorCode::StorageError, "O servidor do Norvo recusou o pedido.", R"({"code":"","status":500})"},
      {400, R"({"error":{"code":5,"message":["x"]}})", CommandErrorCode::ValidationError,
       "O servidor do Norvo recusou o pedido.", R"({"code":"","status":400})"},
      {404, R"({"error":"texto"})", CommandErrorCode::ValidationError, "O servidor do Norvo recusou o pedido.",
       R"({"code":"","status":404})"},
  };
  for (const Case& c : cases) {
    const CommandError e = server_error(c.status, json::parse(c.body));
    EXPECT_EQ(e.code, c.code) << c.status;
    EXPECT_EQ(e.message, c.message) << c.status;
    ASSERT_TRUE(e.details.has_value());
    // Comparing the written text also fixes the order of the keys, code before status.
    EXPECT_EQ(json::write(*e.details), c.details);
  }
}

// The first name wins whenever it is set, even if empty, and the second is used when the first is
// absent. With no second name to use, an absent first name or one that is not valid UTF-8, such as
// the lone byte ff, gives the general word.
TEST(AccountClientTokens, DeviceLabelNamesThisComputer) {
  EXPECT_EQ(device_label("MESA", "host"), "Norvo no MESA");
  EXPECT_EQ(device_label("", "host"), "Norvo no ");  // set but empty stays empty
  EXPECT_EQ(device_label(std::nullopt, "estudio"), "Norvo no estudio");
  EXPECT_EQ(device_label(std::nullopt, std::nullopt), "Norvo no computador");
  EXPECT_EQ(device_label(std::string("\xff"), std::nullopt), "Norvo no computador");
  EXPECT_EQ(device_label(std::nullopt, std::string("")), "Norvo no computador");
}

}  // namespace
}  // namespace norvo::account
