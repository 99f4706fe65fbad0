// The stand-in server's calendar shares, through the built executable:
// who may do what, the list both sides read, and the feed's revisions.
#include <gtest/gtest.h>

#include <sodium.h>

#include <string>

#include "core/json.h"
#include "fakes/norvo_server.h"

namespace norvo::test {
namespace {

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // libsodium ends its output with a zero byte, which the computed length includes; it is not part
  // of the text.
  out.pop_back();
  return out;
}

// Bytes that look like a delivery (73) or an envelope (41) to the server.
std::string sealed_like(std::size_t size, char fill) { return "\x01" + std::string(size - 1, fill); }

// In these tests "ana" owns the shares and "beto" receives them. "carla" is mostly the outsider
// who must not learn that a share exists.
class ServerCalendarShares : public ::testing::Test {
 protected:
  void SetUp() override {
    ana = server.sign_up("ana");
    beto = server.sign_up("beto");
    carla = server.sign_up("carla");
  }
  // Adds the common route in front of the path and signs the request as the given person. Leaving
  // the body out sends none.
  NorvoServer::Answer as(const NorvoServer::Session& who, const std::string& method, const std::string& path,
                         const std::optional<std::string>& body = {}) {
    return server.call(method, "/sync/calendar-shares" + path, body, who.access_token);
  }
  // The share always comes from "ana". The target is pasted into the JSON as it is, so it must not
  // contain quotes or backslashes.
  std::string share_with(const std::string& target) {
    auto a = as(ana, "POST", "", R"({"target":")" + target + R"("})");
    EXPECT_EQ(a.status, 200) << a.text;
    return a.body["shareId"].get<std::string>();
  }
  // The base is the revision the writer believes to be current. If it matches, the feed moves one
  // on: base 0 gives revision 1, and base 1 then gives 2. The fill character makes the content of
  // one revision differ from the next.
  NorvoServer::Answer put_feed(const std::string& id, std::int64_t base, char fill = 'f') {
    return as(ana, "PUT", "/" + id + "/feed",
              R"({"baseRevision":)" + std::to_string(base) + R"(,"sealed":")" + base64(sealed_like(60, fill)) + R"("})");
  }

  NorvoServer server;
  NorvoServer::Session ana, beto, carla;
};

TEST_F(ServerCalendarShares, TargetsResolveByNameOrMailAndNeverTheCallerOrNobody) {
  // A leading @ and capital letters make no difference to who is found.
  EXPECT_EQ(as(ana, "POST", "", R"({"target":"@Beto"})").status, 200);
  EXPECT_EQ(as(ana, "POST", "", R"({"target":"CARLA@example.com"})").status, 200);
  // Sharing with oneself is a bad request, whereas an unknown name is not found. The last body
  // lacks the "target" field altogether.
  EXPECT_EQ(as(ana, "POST", "", R"({"target":"ana"})").status, 400);
  EXPECT_EQ(as(ana, "POST", "", R"({"target":"ninguem"})").status, 404);
  EXPECT_EQ(as(ana, "POST", "", R"({"alvo":"beto"})").status, 400);
}

TEST_F(ServerCalendarShares, BothSidesListTheShareAndOnlyTheRecipientAnswersIt) {
  // The membership is set up first so that the owner's list has an organization to show for
  // "beto".
  ASSERT_EQ(server.admin({"organizacao", "Mesa", "--recurso", "registro-de-sessoes", "--membro", "beto"}).exit_code, 0);
  const std::string id = share_with("beto");
  auto mine = as(ana, "GET", "");
  ASSERT_EQ(mine.status, 200);
  const auto& out = mine.body["outgoing"][0];
  EXPECT_EQ(out["shareId"], id);
  EXPECT_EQ(out["status"], "PENDING");
  EXPECT_EQ(out["targetName"], "beto");
  EXPECT_EQ(out["keyDelivered"], false);
  EXPECT_EQ(out["feedRevision"], 0);
  EXPECT_EQ(json::write(out["organizations"][0]["features"]), R"(["registro-de-sessoes"])");
  EXPECT_TRUE(mine.body["incoming"].empty());
  auto theirs = as(beto, "GET", "");
  // Comparing the whole text also proves what is absent: the recipient sees no organizations, key
  // state or feed revision.
  EXPECT_EQ(json::write(theirs.body["incoming"]), R"([{"ownerName":"ana","shareId":")" + id + R"(","status":"PENDING"}])");

  // The owner knows the share and is told 403; an outsider is told 404, as for an id that does not
  // exist.
  EXPECT_EQ(as(ana, "POST", "/" + id + "/accept").status, 403);
  EXPECT_EQ(as(carla, "POST", "/" + id + "/accept").status, 404);
  EXPECT_EQ(as(beto, "POST", "/" + id + "/accept").status, 200);
  EXPECT_EQ(as(ana, "GET", "").body["outgoing"][0]["status"], "ACCEPTED");
  // An accepted share can still be declined, so the first answer is not final. It then stays in
  // the recipient's list as declined.
  EXPECT_EQ(as(beto, "POST", "/" + id + "/decline").status, 200);
  EXPECT_EQ(as(beto, "GET", "").body["incoming"][0]["status"], "DECLINED");
}

TEST_F(ServerCalendarShares, EitherSideDeletesAndALaterDeleteIsNotFound) {
  // Sharing twice with the same person gives two separate shares, one for each side to delete.
  const std::string first = share_with("beto");
  const std::string second = share_with("beto");
  EXPECT_EQ(as(carla, "DELETE", "/" + first).status, 404);
  EXPECT_EQ(as(beto, "DELETE", "/" + first).status, 200);
  // The recipient's delete removed the share for the owner as well.
  EXPECT_EQ(as(ana, "DELETE", "/" + first).status, 404);
  EXPECT_EQ(as(ana, "DELETE", "/" + second).status, 200);
  EXPECT_TRUE(as(beto, "GET", "").body["incoming"].empty());
}

TEST_F(ServerCalendarShares, TheFeedWaitsForTheKeyAndAStaleBaseIsAConflict) {
  const std::string id = share_with("beto");
  // The key has an acceptable size here, so the refusal is about who sends it. The next call has
  // the right sender but just 40 bytes.
  EXPECT_EQ(as(beto, "PUT", "/" + id + "/key", R"({"deliveredKey":")" + base64(sealed_like(105, 'k')) + R"("})").status,
            403);
  EXPECT_EQ(as(ana, "PUT", "/" + id + "/key", R"({"deliveredKey":")" + base64(sealed_like(40, 'k')) + R"("})").status,
            400);
  EXPECT_EQ(put_feed(id, 0).body["revision"], 1);
  // Revision 1 is now current, so base 0 is stale. The read that follows shows that the refused
  // write left the revision as it was.
  EXPECT_EQ(put_feed(id, 0).status, 409);
  EXPECT_EQ(as(ana, "GET", "/" + id + "/feed").body["revision"], 1);
  // No key delivered yet: nothing the recipient could open.
  EXPECT_EQ(as(beto, "GET", "/" + id + "/feed?known=0").body["unchanged"], true);

  ASSERT_EQ(as(ana, "PUT", "/" + id + "/key", R"({"deliveredKey":")" + base64(sealed_like(105, 'k')) + R"("})").status,
            200);
  EXPECT_EQ(as(ana, "GET", "").body["outgoing"][0]["keyDelivered"], true);
  // The same request was answered as unchanged before the key arrived. Nothing in this test
  // accepts the share; delivering the key is what opens the feed.
  auto got = as(beto, "GET", "/" + id + "/feed?known=0");
  EXPECT_EQ(got.body["unchanged"], false);
  EXPECT_EQ(got.body["revision"], 1);
  EXPECT_EQ(got.body["sealed"], base64(sealed_like(60, 'f')));
  EXPECT_EQ(got.body["deliveredKey"], base64(sealed_like(105, 'k')));
  // Knowing the current revision means there is nothing to send; a value that is not a number is
  // refused.
  EXPECT_EQ(as(beto, "GET", "/" + id + "/feed?known=1").body["unchanged"], true);
  EXPECT_EQ(as(beto, "GET", "/" + id + "/feed?known=x").status, 400);
  EXPECT_EQ(put_feed(id, 1, 'g').body["revision"], 2);
  EXPECT_EQ(as(beto, "GET", "/" + id + "/feed?known=1").body["sealed"], base64(sealed_like(60, 'g')));
}

}  // namespace
}  // namespace norvo::test
