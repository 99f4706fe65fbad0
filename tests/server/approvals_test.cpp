// norvo-server's device approvals, spoken to directly: who sees, answers
// and reads a request, and how long it waits.
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "fakes/norvo_server.h"

namespace norvo::test {
namespace {

using json::Value;

// Base64 of n bytes, all `fill`.
std::string b64(std::size_t n, unsigned char fill) {
  // The position of a character in this string is the six-bit value it stands for.
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < n; i += 3) {
    // Up to three bytes are packed into 24 bits, with zeros for those past the end, and then cut
    // into four six-bit values. For n = 32 the last group starts at 30 and holds two bytes, so it
    // ends in one '=' and the whole text has 44 characters.
    const unsigned v = (fill << 16) | (i + 1 < n ? fill << 8 : 0) | (i + 2 < n ? fill : 0);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += i + 1 < n ? abc[(v >> 6) & 63] : '=';
    out += i + 2 < n ? abc[v & 63] : '=';
  }
  return out;
}

// Starts with two sessions of one account: old_computer, which has uploaded the account's keys,
// and new_computer, which signed in later and asks to be let in.
class ApprovalServer : public ::testing::Test {
 protected:
  void SetUp() override {
    old_computer = server.sign_up("ana", "Norvo no A").access_token;
    // The keys have to be there before a request is made, because an account without them is
    // answered 409.
    ASSERT_EQ(server.call("PUT", "/sync/keys", json::write(Value{{"publicKey", b64(32, 0x11)}, {"recoveryBlob", b64(73, 0x01)}}),
                          old_computer).status,
              200);
    new_computer = login("Norvo no C");
  }
  // A call opens a further session of "ana" under another device name, so its token counts as a
  // separate computer. It relies on the password that sign_up sets.
  std::string login(const std::string& device) {
    const auto a = server.call("POST", "/auth/login",
                               json::write(Value{{"login", "ana"}, {"password", "segredo123"}, {"deviceName", device}}));
    EXPECT_EQ(a.status, 200) << a.text;
    return a.body["accessToken"];
  }
  // The blanks around the device name are deliberate; the list is expected to show it trimmed.
  std::string ask(const std::string& token) {
    const auto a = server.call("POST", "/sync/approvals",
                               json::write(Value{{"publicKey", b64(32, 0x22)}, {"deviceName", " Notebook "}}), token);
    EXPECT_EQ(a.status, 200) << a.text;
    return a.body["approvalId"];
  }
  Value listed(const std::string& token) { return server.call("GET", "/sync/approvals", std::nullopt, token).body; }
  NorvoServer::Answer status(const std::string& id, const std::string& token) {
    return server.call("GET", "/sync/approvals/" + id, std::nullopt, token);
  }

  // Tokens outlive the clock moved past a request's lifetime.
  NorvoServer server{NorvoServer::Options{{}, 7200, true}};
  std::string old_computer, new_computer;
};

TEST_F(ApprovalServer, OnlyAnotherComputerAnswersAndOnlyTheOneThatAskedReadsTheKey) {
  const std::string id = ask(new_computer);
  const Value list = listed(old_computer);
  ASSERT_EQ(list["approvals"].size(), 1u);
  EXPECT_EQ(list["approvals"][0]["approvalId"], id);
  EXPECT_EQ(list["approvals"][0]["deviceName"], "Notebook");
  EXPECT_EQ(list["approvals"][0]["publicKey"], b64(32, 0x22));
  // The computer that asked does not find its own request among those to answer.
  EXPECT_EQ(listed(new_computer)["approvals"], Value::array());
  EXPECT_EQ(status(id, new_computer).body, (Value{{"status", "PENDING"}}));

  const std::string sealed = json::write(Value{{"sealed", b64(105, 0x01)}});
  // The refusals come before the approval on purpose. The asking computer gets 403, a sealed value
  // of 72 bytes gets 400, and another account gets 404, as if the request did not exist. The 200
  // that follows shows that none of them used the request up.
  EXPECT_EQ(server.call("POST", "/sync/approvals/" + id + "/approve", sealed, new_computer).status, 403);
  EXPECT_EQ(server.call("POST", "/sync/approvals/" + id + "/approve", json::write(Value{{"sealed", b64(72, 0x01)}}),
                        old_computer).status,
            400);
  const std::string bia = server.sign_up("bia").access_token;
  EXPECT_EQ(server.call("POST", "/sync/approvals/" + id + "/approve", sealed, bia).status, 404);
  EXPECT_EQ(server.call("POST", "/sync/approvals/" + id + "/approve", sealed, old_computer).status, 200);

  EXPECT_EQ(status(id, new_computer).body, (Value{{"status", "APPROVED"}, {"sealed", b64(105, 0x01)}}));
  // Belonging to the same account is not enough to read the result: the computer that approved and
  // a third one are both told 404.
  EXPECT_EQ(status(id, old_computer).status, 404);
  EXPECT_EQ(status(id, login("Norvo no D")).status, 404);
  // Answered once: a second answer finds nothing waiting.
  EXPECT_EQ(server.call("POST", "/sync/approvals/" + id + "/decline", "{}", old_computer).status, 404);
}

TEST_F(ApprovalServer, ARequestExpiresAfterFifteenMinutesAndNeedsTheAccountsKeys) {
  const std::string id = ask(new_computer);
  // The clock moves by exactly 900 seconds, so a request has already expired at the limit itself.
  // The asker is still told so, while the list drops the request and an answer to it finds
  // nothing.
  server.advance_clock(15 * 60);
  EXPECT_EQ(status(id, new_computer).body["status"], "EXPIRED");
  EXPECT_EQ(listed(old_computer)["approvals"], Value::array());
  EXPECT_EQ(server.call("POST", "/sync/approvals/" + id + "/decline", "{}", old_computer).status, 404);

  // This new account never uploads keys, which is what brings the 409.
  const std::string bia = server.sign_up("bia").access_token;
  const auto no_keys = server.call("POST", "/sync/approvals",
                                   json::write(Value{{"publicKey", b64(32, 0x22)}, {"deviceName", "x"}}), bia);
  EXPECT_EQ(no_keys.status, 409);
  // At 31 bytes the public key is one short of the 32 accepted elsewhere in these tests.
  EXPECT_EQ(server.call("POST", "/sync/approvals", json::write(Value{{"publicKey", b64(31, 0x22)}, {"deviceName", "x"}}),
                        new_computer).status,
            400);
  // A blank name is left out of the list.
  ASSERT_EQ(server.call("POST", "/sync/approvals", json::write(Value{{"publicKey", b64(32, 0x22)}, {"deviceName", "  "}}),
                        new_computer).status,
            200);
  const Value list = listed(old_computer);
  // One entry is expected although two requests were accepted in this test, because the first has
  // expired.
  ASSERT_EQ(list["approvals"].size(), 1u);
  EXPECT_FALSE(list["approvals"][0].contains("deviceName"));
}

}  // namespace
}  // namespace norvo::test
