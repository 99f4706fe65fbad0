/*
 * Drives the device routes of a test server over its own HTTP interface: listing, disconnecting,
 * refreshing, and how long a sign-in lasts. A sign-up or login gives an access token, which the
 * other calls present, and a refresh token, which is traded for new ones. Time is moved with the
 * server's clock switch instead of waiting, so the order of advances and requests within a test
 * matters. The helpers act on the fixture's server; the disconnect test starts its own.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "fakes/norvo_server.h"

namespace norvo::test {
namespace {

using json::Value;

// Gives an empty string when the answer carries no error, so a comparison fails with a readable
// difference instead of a JSON exception.
std::string error_code(const NorvoServer::Answer& a) {
  return a.body.is_object() && a.body.contains("error") ? a.body["error"]["code"].get<std::string>() : "";
}

class NorvoServerDevices : public ::testing::Test {
 protected:
  // Adds another device to "ana", so a test must sign her up first; the password here has to match
  // the one that sign_up registers.
  NorvoServer::Session sign_in(const std::string& device) {
    auto a = server.call("POST", "/auth/login",
                         json::write(Value{{"login", "ana"}, {"password", "segredo123"}, {"deviceName", device}}));
    EXPECT_EQ(a.status, 200) << a.text;
    return {a.body["accessToken"].get<std::string>(), a.body["refreshToken"].get<std::string>(), a.body["account"]};
  }
  Value devices(const std::string& token) {
    auto a = server.call("GET", "/me/devices", std::nullopt, token);
    EXPECT_EQ(a.status, 200) << a.text;
    return a.body["devices"];
  }
  NorvoServer::Answer refresh(const std::string& token) {
    return server.call("POST", "/auth/refresh", json::write(Value{{"refreshToken", token}}));
  }
  // The segment goes into the path untouched, which lets a test send an encoded id, or an empty
  // one that leaves two slashes in a row.
  NorvoServer::Answer disconnect(const std::string& token, const std::string& id_segment, bool wipe) {
    return server.call("POST", "/me/devices/" + id_segment + "/disconnect", json::write(Value{{"wipe", wipe}}), token);
  }

  NorvoServer server;
};

TEST_F(NorvoServerDevices, ListsEverySignInWithTheCallersOwnMarked) {
  auto desk = server.sign_up("ana", "Norvo no desktop");
  auto laptop = sign_in("Norvo no notebook");
  // Read with the laptop's token, so "current" must follow the caller and not the first or the
  // newest entry by itself. The indexes below rely on the order of sign-in.
  auto list = devices(laptop.access_token);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["deviceName"], "Norvo no desktop");
  EXPECT_EQ(list[0]["current"], false);
  EXPECT_EQ(list[1]["deviceName"], "Norvo no notebook");
  EXPECT_EQ(list[1]["current"], true);
  for (const auto& d : list) {
    EXPECT_TRUE(d["deviceId"].is_string());
    // 24 characters is the length of a time such as 2026-03-10T12:00:00.000Z.
    EXPECT_EQ(d["lastUsedAt"].get<std::string>().size(), 24u);
  }
  // Another account sees only its own.
  auto bia = server.sign_up("bia");
  EXPECT_EQ(devices(bia.access_token).size(), 1u);
}

TEST_F(NorvoServerDevices, ADisconnectedDeviceLosesTheAccountAtOnceAndKeepsHearingWhy) {
  for (bool wipe : {true, false}) {
    SCOPED_TRACE(wipe ? "wipe" : "keep");
    // A server for each round: "ana" can then be registered again, and the 31 days added at the
    // end of one round don't age the next.
    NorvoServer fresh;
    auto desk = fresh.sign_up("ana", "Norvo no desktop");
    auto laptop_answer = fresh.call(
        "POST", "/auth/login", json::write(Value{{"login", "ana"}, {"password", "segredo123"}, {"deviceName", "Note"}}));
    const auto laptop_access = laptop_answer.body["accessToken"].get<std::string>();
    const auto laptop_refresh = laptop_answer.body["refreshToken"].get<std::string>();
    auto list = fresh.call("GET", "/me/devices", std::nullopt, desk.access_token).body["devices"];
    // The desktop signed up first, so index 1 is the laptop.
    const auto laptop_id = list[1]["deviceId"].get<std::string>();

    auto done = fresh.call("POST", "/me/devices/" + laptop_id + "/disconnect", json::write(Value{{"wipe", wipe}}),
                           desk.access_token);
    ASSERT_EQ(done.status, 200) << done.text;
    // The access token stops at once, without waiting for it to run out.
    EXPECT_EQ(fresh.call("GET", "/me", std::nullopt, laptop_access).status, 401);
    // Asked three times because telling the device must not use the order up: a client that lost
    // the first answer still learns whether to wipe.
    for (int i = 0; i < 3; ++i) {
      auto r = fresh.call("POST", "/auth/refresh", json::write(Value{{"refreshToken", laptop_refresh}}));
      EXPECT_EQ(r.status, 401);
      EXPECT_EQ(error_code(r), wipe ? "DEVICE_WIPE" : "DEVICE_DISCONNECTED");
    }
    auto after = fresh.call("GET", "/me/devices", std::nullopt, desk.access_token).body["devices"];
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["current"], true);
    // Disconnecting it again: it is no longer there.
    EXPECT_EQ(fresh.call("POST", "/me/devices/" + laptop_id + "/disconnect", json::write(Value{{"wipe", wipe}}),
                         desk.access_token)
                  .status,
              404);
    // After 30 days the order has been told long enough.
    fresh.advance_clock(31LL * 24 * 3600);
    // Past that time the token is treated like one the server never knew, for both kinds of
    // disconnect.
    EXPECT_EQ(error_code(fresh.call("POST", "/auth/refresh", json::write(Value{{"refreshToken", laptop_refresh}}))),
              "INVALID_REFRESH_TOKEN");
  }
}

TEST_F(NorvoServerDevices, UnknownForeignAndOddIdsAreNotFound) {
  auto ana = server.sign_up("ana");
  auto bia = server.sign_up("bia");
  const auto bia_id = devices(bia.access_token)[0]["deviceId"].get<std::string>();
  // In turn: a real id of another account, an id that nobody has, one with an encoded slash, and
  // none at all. They get the same answer, so ana can't learn from it that bia's device exists.
  for (const std::string& segment : {bia_id, std::string("nao-existe"), std::string("a%2Fb"), std::string()}) {
    auto a = disconnect(ana.access_token, segment, false);
    EXPECT_EQ(a.status, 404) << segment;
    EXPECT_EQ(a.body["error"]["message"], "Computador não encontrado.") << segment;
  }
  // A percent-encoded id is decoded once.
  const auto ana_id = devices(ana.access_token)[0]["deviceId"].get<std::string>();
  std::string encoded;
  // Turns each hyphen into %2D, so "a-b" is sent as "a%2Db" and must still match the stored id.
  for (char c : ana_id) encoded += c == '-' ? std::string("%2D") : std::string(1, c);
  EXPECT_EQ(disconnect(ana.access_token, encoded, false).status, 200);
  // Ana's try with this id must not have removed bia's device.
  EXPECT_EQ(devices(bia.access_token).size(), 1u);
  // The body must say which kind of disconnect.
  auto b = server.call("POST", "/me/devices/" + bia_id + "/disconnect", "{}", bia.access_token);
  EXPECT_EQ(error_code(b), "INVALID_REQUEST");
}

TEST_F(NorvoServerDevices, LastUsedMovesWithRefreshesAndAtMostOnceAMinuteOtherwise) {
  auto s = server.sign_up("ana");
  // Listing is itself a request made by the device, so reading the time can also move it.
  auto used = [&] { return devices(s.access_token)[0]["lastUsedAt"].get<std::string>(); };
  const auto first = used();
  server.advance_clock(30);
  // 30 s after the first reading is within the minute. The next advance makes it 61 s, enough for
  // the listing itself to move the time.
  EXPECT_EQ(used(), first);
  server.advance_clock(31);
  const auto second = used();
  // The times have one fixed width, largest unit first, so comparing them as text orders them by
  // time.
  EXPECT_GT(second, first);
  // Only 5 s on, a plain request would leave the time alone, so a later value has to come from the
  // refresh.
  server.advance_clock(5);
  auto r = refresh(s.refresh_token);
  ASSERT_EQ(r.status, 200);
  EXPECT_GT(devices(r.body["accessToken"].get<std::string>())[0]["lastUsedAt"].get<std::string>(), second);
}

TEST_F(NorvoServerDevices, ARefreshTokenUnusedFor180DaysEnds) {
  auto s = server.sign_up("ana");
  server.advance_clock(179LL * 24 * 3600);
  auto r = refresh(s.refresh_token);
  ASSERT_EQ(r.status, 200);
  // The count starts again with the refresh. The first token was 179 days old and still good; its
  // successor waits 181 days and is refused.
  server.advance_clock(181LL * 24 * 3600);
  EXPECT_EQ(error_code(refresh(r.body["refreshToken"].get<std::string>())), "INVALID_REFRESH_TOKEN");
}

}  // namespace
}  // namespace norvo::test
