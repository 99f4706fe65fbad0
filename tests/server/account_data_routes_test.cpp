// norvo-server's account documents, image downloads and storage use,
// spoken to directly.
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "fakes/norvo_server.h"

namespace norvo::test {
namespace {

using json::Value;

// Base64 of n bytes, the first one `first`.
std::string b64(std::size_t n, unsigned char first = 0x01, char fill = '\x07') {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes(n, fill);
  // With n = 0 there is no first byte to set.
  if (n) bytes[0] = static_cast<char>(first);
  std::string out;
  // Packs three bytes into 24 bits and cuts them into four digits of six bits. Missing bytes at
  // the end count as zero and their digits become "=". So b64(60) has 80 characters and no
  // padding, while b64(61) has 84 and ends in "==".
  for (std::size_t i = 0; i < n; i += 3) {
    // Casting to unsigned char first keeps a byte of 0x80 or more from being sign-extended over
    // its neighbours.
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (i + 1 < n ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0) |
                       (i + 2 < n ? static_cast<unsigned char>(bytes[i + 2]) : 0);
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += i + 1 < n ? abc[(v >> 6) & 63] : '=';
    out += i + 2 < n ? abc[v & 63] : '=';
  }
  return out;
}

const std::string kSpace = "3f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
const std::string kAsset = "9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a";

class AccountRemindersServer : public ::testing::Test {
 protected:
  // The query is appended as given, question mark included, so "" asks without telling the server
  // which revision is known.
  NorvoServer::Answer get(const NorvoServer::Session& s, const std::string& query) {
    return server.call("GET", "/sync/account-data/reminders" + query, std::nullopt, s.access_token);
  }
  // The base is a JSON value and not an integer, so that a test can also send one of the wrong
  // type.
  NorvoServer::Answer put(const NorvoServer::Session& s, const Value& base, const std::string& sealed,
                          const std::string& kind = "reminders") {
    return server.call("PUT", "/sync/account-data/" + kind,
                       json::write(Value{{"baseRevision", base}, {"sealed", sealed}}), s.access_token);
  }
  NorvoServer server;
};

// A restored server goes back to the documents of its copy too, for the
// accounts it still has.
TEST_F(AccountRemindersServer, ARestorePutsTheDocumentsOfTheCopyBack) {
  const auto ana = server.sign_up("ana");
  const auto bia = server.sign_up("bia");
  ASSERT_EQ(put(ana, 0, b64(60)).status, 200);
  ASSERT_EQ(put(bia, 0, b64(60)).status, 200);
  // At this point both accounts have a document at revision 1. What follows, Ana's second revision
  // and the end of Bia's account, happens after the copy.
  const auto copy = server.data_dir() / "copia.db";
  ASSERT_EQ(server.admin({"backup", copy.string()}).exit_code, 0);
  ASSERT_EQ(put(ana, 1, b64(61)).status, 200);
  ASSERT_EQ(server.call("POST", "/me/delete", R"({"confirm":"bia","password":"segredo123"})", bia.access_token).status, 200);
  // The server is down while the copy is put back and starts again afterwards, so the answers
  // below come from the restored data.
  server.kill_now();
  const auto restored = server.admin({"restore", copy.string()});
  ASSERT_EQ(restored.exit_code, 0) << restored.last_line;
  server.restart();
  const auto back = get(ana, "?known=0");
  ASSERT_EQ(back.status, 200) << back.text;
  // Ana had reached revision 2 with 61 bytes; both number and content are back to those of the
  // copy.
  EXPECT_EQ(back.body["revision"], 1);
  EXPECT_EQ(back.body["sealed"], b64(60));
}

TEST_F(AccountRemindersServer, OneDocumentPerAccountReplacedOnlyOnItsRevision) {
  const auto ana = server.sign_up("ana");
  const auto bia = server.sign_up("bia");
  // An account that has stored nothing answers 200 with revision 0 and no content, and 0 is also
  // the base its first write must name.
  auto none = get(ana, "?known=0");
  ASSERT_EQ(none.status, 200) << none.text;
  EXPECT_EQ(none.body["revision"], 0);
  EXPECT_FALSE(none.body.contains("sealed"));

  auto first = put(ana, 0, b64(60));
  ASSERT_EQ(first.status, 200) << first.text;
  EXPECT_EQ(first.body["revision"], 1);
  // The base matches the stored revision, so the write is taken and the number goes up by one,
  // from 1 to 2.
  EXPECT_EQ(put(ana, 1, b64(61)).body["revision"], 2);

  // A base that is no longer the server's: older, newer, or the first one.
  for (const Value& stale : {Value(0), Value(1), Value(7)}) {
    auto refused = put(ana, stale, b64(62));
    EXPECT_EQ(refused.status, 409) << stale;
    EXPECT_TRUE(refused.body["error"]["message"].is_string());
  }

  // The content is sent when the known revision is behind the server's, or when none is given.
  // With known=2 the client is up to date and gets just the flag.
  auto changed = get(ana, "?known=1");
  EXPECT_EQ(changed.body["revision"], 2);
  EXPECT_EQ(changed.body["unchanged"], false);
  EXPECT_EQ(changed.body["sealed"], b64(61));
  auto same = get(ana, "?known=2");
  EXPECT_EQ(same.body["unchanged"], true);
  EXPECT_FALSE(same.body.contains("sealed"));
  EXPECT_EQ(get(ana, "").body["sealed"], b64(61));

  // Another account has its own document.
  EXPECT_EQ(get(bia, "?known=0").body["revision"], 0);
  EXPECT_EQ(put(bia, 0, b64(50)).body["revision"], 1);
  // Bia's write has left Ana's revision alone.
  EXPECT_EQ(get(ana, "").body["revision"], 2);
}

TEST_F(AccountRemindersServer, OtherKindsBadBodiesAndStrangersAreRefused) {
  const auto ana = server.sign_up("ana");
  EXPECT_EQ(server.call("GET", "/sync/account-data/notas", std::nullopt, ana.access_token).status, 404);
  EXPECT_EQ(put(ana, 0, b64(60), "notas").status, 404);
  EXPECT_EQ(put(ana, 0, "não é base64").status, 400);
  // The text "0" is not accepted in place of the number 0.
  EXPECT_EQ(put(ana, "0", b64(60)).status, 400);
  EXPECT_EQ(server.call("GET", "/sync/account-data/reminders").status, 401);
  // Still revision 0: none of the refused writes was stored.
  EXPECT_EQ(get(ana, "").body["revision"], 0);
}

TEST_F(AccountRemindersServer, AStoredDocumentMovesTheAccountsTick) {
  const auto ana = server.sign_up("ana");
  // Sends no earlier tick, so the call serves here to read the account's current one.
  auto tick = [&] {
    return server.call("POST", "/sync/wait", R"({"since":null})", ana.access_token).body["tick"].get<std::int64_t>();
  };
  const std::int64_t before = tick();
  put(ana, 0, b64(60));
  EXPECT_EQ(tick(), before + 1);
  // The document is at revision 1 by now, so base 0 is out of date.
  put(ana, 0, b64(60));  // refused: no tick
  EXPECT_EQ(tick(), before + 1);
}

class AssetDownloadServer : public ::testing::Test {
 protected:
  // Creates the workspace that the asset calls use; without it there is nowhere to upload to. A
  // failed ASSERT in a helper leaves just the helper, and the test goes on.
  void create(const NorvoServer::Session& s) {
    auto a = server.call("POST", "/sync/workspaces",
                         json::write(Value{{"deliveredKey", b64(105)}, {"workspaceId", kSpace}}), s.access_token);
    ASSERT_EQ(a.status, 200) << a.text;
  }
  NorvoServer::Answer put_asset(const NorvoServer::Session& s, const std::string& sealed) {
    return server.call("PUT", "/sync/assets/" + kSpace + "/" + kAsset,
                       json::write(Value{{"protocolVersion", "1.0"}, {"sealed", sealed}}), s.access_token);
  }
  NorvoServer::Answer get_asset(const NorvoServer::Session& s, const std::string& asset = kAsset) {
    return server.call("GET", "/sync/assets/" + kSpace + "/" + asset, std::nullopt, s.access_token);
  }
  NorvoServer server;
};

TEST_F(AssetDownloadServer, MembersGetTheLastSealedContentAndAbsentIs404) {
  const auto ana = server.sign_up("ana");
  const auto bia = server.sign_up("bia");
  create(ana);
  // The workspace exists but the image has not been uploaded.
  EXPECT_EQ(get_asset(ana).status, 404);
  ASSERT_EQ(put_asset(ana, b64(90)).status, 200);
  // Same asset, different length and filling, so the download below shows which of the two uploads
  // was kept.
  ASSERT_EQ(put_asset(ana, b64(95, 0x01, 'x')).status, 200);
  auto got = get_asset(ana);
  ASSERT_EQ(got.status, 200) << got.text;
  EXPECT_EQ(got.body["sealed"], b64(95, 0x01, 'x'));
  // A well-formed id that differs from kAsset in its first character and was never uploaded.
  EXPECT_EQ(get_asset(ana, "1d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a").status, 404);
  // Bia is signed in but not a member. She gets 403 although the image exists, not the 404 of an
  // absent one.
  EXPECT_EQ(get_asset(bia).status, 403);
}

NorvoServer::Options small_quota() {
  NorvoServer::Options o;
  o.quota_bytes = 5000;
  return o;
}

class SyncOverviewUsageServer : public ::testing::Test {
 protected:
  NorvoServer server{small_quota()};
};

TEST_F(SyncOverviewUsageServer, UsageCountsItemsImagesDocumentsAndTheQuotaIsASetting) {
  const auto ana = server.sign_up("ana");
  // Asks the server again on each call, so the figures follow the writes between them.
  auto usage = [&] {
    return server.call("GET", "/sync/workspaces", std::nullopt, ana.access_token).body["usage"];
  };
  EXPECT_EQ(usage(), (Value{{"quotaBytes", 5000}, {"usedBytes", 0}}));
  ASSERT_EQ(server.call("POST", "/sync/workspaces",
                        json::write(Value{{"deliveredKey", b64(105)}, {"workspaceId", kSpace}}), ana.access_token)
                .status,
            200);
  // A creation has no earlier revision, hence the null base. Its entity id is the one the image is
  // uploaded under further down.
  const Value mutation{{"baseRevision", nullptr}, {"entityId", kAsset}, {"entityType", "ASSET"},
                       {"mutationId", "m1"}, {"operation", "CREATE"}, {"resultingRevision", 1},
                       {"sealed", b64(60)}};
  server.call("POST", "/sync/push",
              json::write(Value{{"deviceId", "d1"}, {"mutations", Value::array({mutation})},
                                {"protocolVersion", "1.0"}, {"workspaceId", kSpace}}),
              ana.access_token);
  // The size counted for an item is measured, not assumed; the later checks add to this figure.
  const std::int64_t item = usage()["usedBytes"].get<std::int64_t>();
  EXPECT_GT(item, 0);
  server.call("PUT", "/sync/assets/" + kSpace + "/" + kAsset,
              json::write(Value{{"protocolVersion", "1.0"}, {"sealed", b64(300)}}), ana.access_token);
  // The image counts with its 300 decoded bytes. Its Base64 text would have been 400.
  EXPECT_EQ(usage()["usedBytes"], item + 300);
  server.call("PUT", "/sync/account-data/reminders", json::write(Value{{"baseRevision", 0}, {"sealed", b64(45)}}),
              ana.access_token);
  // 300 for the image plus 45 for the account document, which counts towards the same total
  // although it belongs to no workspace.
  EXPECT_EQ(usage()["usedBytes"], item + 345);
  EXPECT_EQ(usage()["quotaBytes"], 5000);
}

TEST(SyncOverviewUsageDefault, TheQuotaIsOneGibibyteWhenNotSet) {
  NorvoServer server;
  const auto ana = server.sign_up("ana");
  // 1 << 30 is 1,073,741,824 bytes.
  EXPECT_EQ(server.call("GET", "/sync/workspaces", std::nullopt, ana.access_token).body["usage"]["quotaBytes"],
            1LL << 30);
}

}  // namespace
}  // namespace norvo::test
