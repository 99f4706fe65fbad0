// The account's computers through the commands, against the real server.
#include <gtest/gtest.h>

#include "account/devices.h"
#include "server_world.h"

namespace norvo::account::test {
namespace {

// Lists an account's computers and orders one of them out, checking both the command answers and
// the requests recorded in `transport->sent()`. `sign_up` opens the session a test works from, and
// `other_computer` adds a second signed-in client whose own next request shows how an order
// reaches it. The fault cases put a fixed reply in place of the server's for one path, which tests
// how a command reads a body or status by itself.
class AccountDevices : public ServerWorld {};

TEST_F(AccountDevices, ListsBothComputersAndAWipeOrderSignsTheOtherOut) {
  sign_up("ana");
  auto laptop = other_computer("ana", "Norvo/conta-notebook");
  const Answer listed = call("account_devices");
  ASSERT_TRUE(listed.ok) << listed.json;
  const json::Value devices = json::parse(listed.json);
  ASSERT_EQ(devices.size(), 2u);
  // The raw text is checked because lookups by key would pass in whatever order the members came;
  // `deviceId` has to be written first.
  EXPECT_EQ(listed.json.rfind(R"([{"deviceId":")", 0), 0u);
  EXPECT_EQ(devices[0]["deviceName"], "Norvo no teste");
  EXPECT_EQ(devices[0]["current"], true);
  EXPECT_EQ(devices[1]["deviceName"], "Norvo no notebook");
  EXPECT_EQ(devices[1]["current"], false);

  const std::string other = devices[1]["deviceId"].get<std::string>();
  EXPECT_EQ(ok("account_disconnect_device", R"({"deviceId":")" + other + R"(","wipe":true})"), nullptr);
  // The other computer learns it at its next request: signed out, its
  // keyring entry gone, the wipe waiting for its sync loop.
  EXPECT_FALSE(fetch_me(*laptop).signed_in);
  EXPECT_EQ(laptop->take_pending_disconnect(), PendingDisconnect::Wiped);
  EXPECT_EQ(keyring.read("Norvo/conta-notebook").secret, std::nullopt);
  EXPECT_EQ(ok("account_devices").size(), 1u);
  // The list call just above was the last request, and its address stops at the path with nothing
  // added behind it.
  EXPECT_EQ(transport->sent().back().address.ends_with("/me/devices"), true);
}

TEST_F(AccountDevices, AKeepOrderSendsWipeFalseAndTheOtherKeepsItsData) {
  sign_up("ana");
  auto laptop = other_computer("ana", "Norvo/conta-notebook");
  const std::string other = ok("account_devices")[1]["deviceId"].get<std::string>();
  ASSERT_TRUE(call("account_disconnect_device", R"({"deviceId":")" + other + R"(","wipe":false})").ok);
  // The whole body is compared: the id travels in the address alone, and a false `wipe` is sent
  // rather than left out.
  EXPECT_EQ(transport->sent().back().body, json::parse(R"({"wipe":false})"));
  EXPECT_FALSE(fetch_me(*laptop).signed_in);
  // The refused session looks the same in both tests; only this value tells a keep order from a
  // wipe order.
  EXPECT_EQ(laptop->take_pending_disconnect(), PendingDisconnect::Disconnected);
}

TEST_F(AccountDevices, AnIdIsOneSegmentAndCannotReachAnotherPath) {
  sign_up("ana");
  // Each id would change the path if pasted in raw: `a/b` adds a segment, `..` climbs, the empty
  // one leaves a gap, and `?` or `#` ends the path early.
  for (const std::string id : {"../../me/delete", "..", "a/b", "", "x y#z?w"}) {
    SCOPED_TRACE(id);
    const json::Value e = refused("account_disconnect_device", json::write(json::Value{{"deviceId", id}, {"wipe", false}}));
    EXPECT_EQ(e["code"], "VALIDATION_ERROR");
    // The status in the details shows that the request went out and found no such device.
    EXPECT_EQ(e["details"]["status"], 404);
    const std::string address = transport->sent().back().address;
    EXPECT_EQ(address, server.base() + "/me/devices/" + path_segment(id) + "/disconnect");
  }
  // The loop compares against `path_segment` itself, so this literal pins its result: a dot
  // becomes %2E and a slash %2F.
  EXPECT_EQ(path_segment("../../me/delete"), "%2E%2E%2F%2E%2E%2Fme%2Fdelete");
  // Still there.
  EXPECT_TRUE(fetch_me(*client).signed_in);
}

TEST_F(AccountDevices, AReplyThatIsNotTheListIsTheUnreachableServer) {
  sign_up("ana");
  // Left without its closing brace so that the second case can append a member before closing the
  // object.
  const std::string device = R"({"deviceId":"d1","deviceName":"Casa","lastUsedAt":"ontem","current":true)";
  struct Case {
    std::string body;
    std::optional<std::string> answer;  // nothing: the unreachable error
  };
  // An empty list is a valid answer. Unknown members are dropped, and members in another order are
  // written back in the fixed one. A missing or null list, a missing `current` or one that is a
  // string makes the whole reply fail.
  const std::vector<Case> cases = {
      {R"({"devices":[]})", "[]"},
      {R"({"devices":[)" + device + R"(,"extra":1}],"more":2})",
       R"([{"deviceId":"d1","deviceName":"Casa","lastUsedAt":"ontem","current":true}])"},
      {R"({"devices":[{"current":false,"lastUsedAt":"x","deviceName":"B","deviceId":"d2"}]})",
       R"([{"deviceId":"d2","deviceName":"B","lastUsedAt":"x","current":false}])"},
      {R"({"devices":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"devices":[{"deviceId":"d1","deviceName":"Casa","lastUsedAt":"ontem"}]})", std::nullopt},
      {R"({"devices":[{"deviceId":"d1","deviceName":"Casa","lastUsedAt":"ontem","current":"sim"}]})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server.fault_status("/v1/me/devices", 200, json::parse(c.body));
    // The log grows from case to case, so the search starts at this offset; a line from an earlier
    // case cannot satisfy it.
    const std::size_t log_before = log_text().size();
    const Answer a = call("account_devices");
    if (c.answer) {
      EXPECT_TRUE(a.ok);
      EXPECT_EQ(a.json, *c.answer);
    } else {
      ASSERT_FALSE(a.ok);
      const json::Value e = json::parse(a.json);
      EXPECT_EQ(e["code"], "STORAGE_ERROR");
      EXPECT_EQ(e["message"], "Sem conexão com o servidor do Norvo. Confira a internet e tente de novo.");
      EXPECT_NE(log_text().substr(log_before).find("[AVISO] [Norvo Conta] Servidor de contas indisponível: campo"),
                std::string::npos);
    }
  }
}

TEST_F(AccountDevices, WithoutASessionNothingIsSentAndAnyTwoHundredAnswersNull) {
  for (const char* name : {"account_devices"}) {
    EXPECT_EQ(refused(name)["message"], "Entre na sua conta primeiro.");
  }
  EXPECT_EQ(refused("account_disconnect_device", R"({"deviceId":"x","wipe":true})")["message"],
            "Entre na sua conta primeiro.");
  // Checked before `sign_up`, so only the refused calls above could have sent something.
  EXPECT_TRUE(transport->sent().empty());
  sign_up("ana");
  // A status in the 200s is enough here: a body that does not parse must not turn a carried-out
  // order into an error.
  server.fault_status_text("/v1/me/devices/abc/disconnect", 202, "não é JSON");
  EXPECT_EQ(ok("account_disconnect_device", R"({"deviceId":"abc","wipe":true})"), nullptr);
  // A refusal passes the server's words through.
  server.fault_status("/v1/me/devices/abc/disconnect", 503, json::parse(R"({"error":{"code":"X","message":"Fora do ar."}})"));
  const json::Value e = refused("account_disconnect_device", R"({"deviceId":"abc","wipe":true})");
  // A 503 becomes STORAGE_ERROR, where the 404 for an unknown id became VALIDATION_ERROR.
  EXPECT_EQ(e["code"], "STORAGE_ERROR");
  EXPECT_EQ(e["message"], "Fora do ar.");
}

}  // namespace
}  // namespace norvo::account::test
