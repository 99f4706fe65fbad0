// norvo-server's sync routes, spoken to directly: the account's keys, the
// spaces and their first key, pushes and the state of a space.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "fakes/norvo_server.h"

namespace norvo::test {
namespace {

using json::Value;

// Returns an empty string when there is no error to read, so a failed expectation shows two codes
// side by side instead of throwing.
std::string error_code(const NorvoServer::Answer& a) {
  return a.body.is_object() && a.body.contains("error") ? a.body["error"]["code"].get<std::string>() : "";
}

// Base64 of n bytes, the first one `first` (a private mark is followed by
// an envelope's version byte).
std::string b64(std::size_t n, unsigned char first = 0x01) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes(n, '\x07');
  if (n) bytes[0] = static_cast<char>(first);
  // A first byte of 0x50 needs 0x01 after it to pass as private content. Any other first byte
  // leaves the second at the filler 0x07.
  if (n > 1 && first == 0x50) bytes[1] = 0x01;
  std::string out;
  for (std::size_t i = 0; i < n; i += 3) {
    // Missing bytes count as zero and turn into '=' below. For example, b64(73) has one byte in
    // its 25th group, so its 100 characters end in "==".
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

// The id of the nth item, as clients make ids.
std::string item(int n) {
  const std::string digits = std::to_string(n);
  // Pads to twelve digits, so item(100) ends in 000000000100. An int is always shorter than that,
  // so the subtraction cannot wrap around.
  return "00000000-0000-4000-8000-" + std::string(12 - digits.size(), '0') + digits;
}

// Starts with a server that has no accounts; each test signs up those it needs.
class AccountKeyServer : public ::testing::Test {
 protected:
  NorvoServer server;
};

TEST_F(AccountKeyServer, KeysAreKeptAndAnotherPublicKeyIsRefused) {
  const auto ana = server.sign_up("ana");
  // A signed-in account without keys gets its own code, so a client can tell "none stored yet"
  // from a request without a session, which is the 401 at the end.
  auto none = server.call("GET", "/sync/keys", std::nullopt, ana.access_token);
  EXPECT_EQ(none.status, 404);
  EXPECT_EQ(error_code(none), "NO_KEYS");

  const std::string pk = b64(32, 0x11);
  EXPECT_EQ(server.call("PUT", "/sync/keys", json::write(Value{{"publicKey", pk}, {"recoveryBlob", b64(73)}}),
                        ana.access_token).status,
            200);
  // The same key again replaces the blob; another key is refused.
  EXPECT_EQ(server.call("PUT", "/sync/keys", json::write(Value{{"publicKey", pk}, {"recoveryBlob", b64(74)}}),
                        ana.access_token).status,
            200);
  // The key is well formed but not the stored one, so this is a conflict and not a bad request.
  auto other = server.call("PUT", "/sync/keys",
                           json::write(Value{{"publicKey", b64(32, 0x22)}, {"recoveryBlob", b64(73)}}), ana.access_token);
  EXPECT_EQ(other.status, 409);
  EXPECT_EQ(other.body["error"]["message"], "Este computador ainda não tem a chave da conta. Use a chave de recuperação.");
  auto got = server.call("GET", "/sync/keys", std::nullopt, ana.access_token);
  EXPECT_EQ(got.body["publicKey"], pk);
  // The blob is the one from the second PUT, which shows that the refused third request did not
  // replace it.
  EXPECT_EQ(got.body["recoveryBlob"], b64(74));

  // A key one byte short, a blob that is not Base64, and no blob at all. The short key also
  // differs from the stored one, and still the answer is 400 rather than 409, so the form is
  // checked before the comparison.
  for (const Value& bad : {Value{{"publicKey", b64(31)}, {"recoveryBlob", b64(73)}},
                           Value{{"publicKey", pk}, {"recoveryBlob", "não"}}, Value{{"publicKey", pk}}}) {
    EXPECT_EQ(server.call("PUT", "/sync/keys", json::write(bad), ana.access_token).status, 400) << bad;
  }
  EXPECT_EQ(server.call("GET", "/sync/keys").status, 401);
}

// Offers the requests the space tests share. No account or space exists until a test signs someone
// up and calls create.
class LinkSpaceServer : public ::testing::Test {
 protected:
  NorvoServer::Answer create(const NorvoServer::Session& s, const std::string& id = kSpace) {
    return server.call("POST", "/sync/workspaces", json::write(Value{{"deliveredKey", b64(105)}, {"workspaceId", id}}),
                       s.access_token);
  }
  // Sends no keyVersion, which the server takes as the first key, so this helper suits spaces that
  // have not been rotated. `mutations` must already be an array.
  NorvoServer::Answer push(const NorvoServer::Session& s, const Value& mutations) {
    return server.call("POST", "/sync/push",
                       json::write(Value{{"deviceId", "d1"}, {"mutations", mutations}, {"protocolVersion", "1.0"},
                                         {"workspaceId", kSpace}}),
                       s.access_token);
  }
  // The operation follows from `base`: null gives CREATE and a number UPDATE. The resulting
  // revision is passed separately, so a test can also send pairs that do not fit together.
  static Value mutation(const std::string& id, const std::string& kind, const std::string& entity, Value base,
                        std::int64_t resulting, const std::string& sealed = b64(60)) {
    return Value{{"baseRevision", base}, {"entityId", entity},         {"entityType", kind},
                 {"mutationId", id},     {"operation", base.is_null() ? "CREATE" : "UPDATE"},
                 {"resultingRevision", resulting}, {"sealed", sealed}};
  }
  NorvoServer server;
};

TEST_F(LinkSpaceServer, FirstKeyMakesTheCallerOwnerAndAKnownIdIsRefused) {
  const auto ana = server.sign_up("ana");
  const auto bia = server.sign_up("bia");
  EXPECT_EQ(create(ana).status, 200);
  // The id is taken from the first call on, for its owner as much as for anyone else, so a
  // repeated request cannot replace the first key.
  EXPECT_EQ(create(ana).status, 409);
  EXPECT_EQ(create(bia).status, 409);
  EXPECT_EQ(create(ana, "não-é-id").status, 400);
  auto list = server.call("GET", "/sync/workspaces", std::nullopt, ana.access_token);
  ASSERT_EQ(list.body["workspaces"].size(), 1u);
  const Value& e = list.body["workspaces"][0];
  EXPECT_EQ(e["workspaceId"], kSpace);
  EXPECT_EQ(e["role"], "ADMIN");
  EXPECT_EQ(e["ownerAccountId"], ana.account["id"]);
  EXPECT_EQ(e["keyVersion"], 1);
  EXPECT_EQ(e["deliveredKey"], b64(105));
  // Bia's refused attempt must not have made her a member either.
  EXPECT_TRUE(server.call("GET", "/sync/workspaces", std::nullopt, bia.access_token).body["workspaces"].empty());
}

TEST_F(LinkSpaceServer, HeldWaitsLeaveTheWorkersToOtherRequests) {
  const auto ana = server.sign_up("ana");
  // Holds the calling thread until the server answers. A null `since` is answered at once with the
  // present tick, while a tick that is still current is held until something changes.
  const auto wait = [&](const Value& since) {
    return server.call("POST", "/sync/wait", json::write(Value{{"since", since}}), ana.access_token);
  };
  const std::int64_t tick = wait(nullptr).body["tick"].get<std::int64_t>();
  // More held waits than the server has workers for requests.
  constexpr int kHeld = 60;
  std::vector<std::thread> waits;
  // An entry stays at -1 when its answer carried no tick. Each thread writes to its own element,
  // so the vector needs no lock, and i is captured by value because the loop goes on changing it.
  std::vector<std::int64_t> answered(kHeld, -1);
  std::atomic<int> done{0};
  for (int i = 0; i < kHeld; ++i) {
    waits.emplace_back([&, i] {
      const auto a = wait(tick);
      if (a.body.is_object() && a.body.contains("tick")) answered[i] = a.body["tick"].get<std::int64_t>();
      ++done;
    });
  }
  while (server.requests("/v1/sync/wait") < kHeld + 1) std::this_thread::yield();
  // Every wait is in; a request now is answered while they are all held.
  EXPECT_EQ(server.call("GET", "/sync/workspaces", std::nullopt, ana.access_token).status, 200);
  // Still zero after the GET was answered, so no wait had to end to make room for it. These are
  // EXPECTs because returning early would destroy running threads, which ends the program.
  EXPECT_EQ(done.load(), 0);
  // Must come before the joins, since this change is what releases the waits.
  EXPECT_EQ(create(ana).status, 200);  // raises the account's tick
  for (auto& t : waits) t.join();
  for (int i = 0; i < kHeld; ++i) EXPECT_GT(answered[i], tick) << i;
}

TEST_F(LinkSpaceServer, PushesAcceptConflictRefuseAndStayMembersOnly) {
  const auto ana = server.sign_up("ana");
  const auto bia = server.sign_up("bia");
  create(ana);
  // Four mutations with different fates in one push: a plain note, one marked private, one whose
  // content is too short, and one of an unknown kind. The last two are refused without holding
  // back the others.
  auto first = push(ana, Value::array({mutation("m1", "NOTE", item(1), nullptr, 1),
                                       mutation("m2", "NOTE", item(2), nullptr, 1, b64(60, 0x50)),
                                       mutation("m3", "NOTE", item(3), nullptr, 1, b64(30)),
                                       mutation("m4", "COISA", item(4), nullptr, 1)}));
  ASSERT_EQ(first.status, 200) << first.text;
  // The cursor counts the two accepted mutations, not the four sent.
  EXPECT_EQ(first.body["cursor"], 2);
  const Value& r = first.body["results"];
  EXPECT_EQ(r[0]["status"], "ACKNOWLEDGED");
  EXPECT_EQ(r[1]["status"], "ACKNOWLEDGED");
  EXPECT_EQ(r[2]["status"], "REJECTED");
  EXPECT_EQ(r[2]["error"]["message"], "Conteúdo trancado em formato desconhecido.");
  EXPECT_EQ(r[3]["error"]["code"], "INVALID_MUTATION");

  // The cursor goes from 2 to 3 over these three mutations: the repeated m1 is acknowledged
  // without being applied again, m5 conflicts, and m6 alone is new.
  auto second = push(ana, Value::array({mutation("m1", "NOTE", item(1), nullptr, 1),        // seen: again acknowledged
                                        mutation("m5", "NOTE", item(1), nullptr, 2),        // no base: conflict
                                        mutation("m6", "NOTE", item(1), 1, 2)}));           // on the server's revision
  const Value& s = second.body["results"];
  EXPECT_EQ(s[0]["status"], "ACKNOWLEDGED");
  EXPECT_EQ(s[1]["status"], "CONFLICT");
  // The conflict carries the server's revision and content, so the client can settle it without
  // asking for the state.
  EXPECT_EQ(s[1]["conflict"]["currentRevision"], 1);
  EXPECT_EQ(s[1]["conflict"]["deleted"], false);
  EXPECT_EQ(s[1]["conflict"]["sealed"], b64(60));
  EXPECT_EQ(s[1]["conflict"]["mutationId"], "m1");  // the account's own write: it can tell a lost answer
  EXPECT_EQ(s[2]["status"], "ACKNOWLEDGED");
  EXPECT_EQ(second.body["cursor"], 3);
  // Revision 2 is current by now, so building on 1 conflicts, and the id named is that of the
  // latest write, m6, no longer m1.
  EXPECT_EQ(push(ana, Value::array({mutation("m8", "NOTE", item(1), 1, 2)})).body["results"][0]["conflict"]["mutationId"],
            "m6");

  // Someone outside the space is refused with a 403 for the whole request, not mutation by
  // mutation.
  EXPECT_EQ(push(bia, Value::array({mutation("m7", "NOTE", item(9), nullptr, 1)})).status, 403);
  EXPECT_EQ(server.call("POST", "/sync/state",
                        json::write(Value{{"after", nullptr}, {"protocolVersion", "1.0"}, {"workspaceId", kSpace}}),
                        bia.access_token)
                .status,
            403);
  EXPECT_EQ(server.call("PUT", "/sync/assets/" + kSpace + "/a1", json::write(Value{{"protocolVersion", "1.0"}, {"sealed", b64(50)}}),
                        bia.access_token)
                .status,
            403);
  EXPECT_EQ(server.call("PUT", "/sync/assets/" + kSpace + "/a1", json::write(Value{{"protocolVersion", "1.0"}, {"sealed", b64(50)}}),
                        ana.access_token)
                .status,
            200);
  // The request differs from the accepted one in the content's first byte alone, 2 instead of 1,
  // and that is enough for a 400.
  EXPECT_EQ(server.call("PUT", "/sync/assets/" + kSpace + "/a1", json::write(Value{{"protocolVersion", "1.0"}, {"sealed", b64(50, 2)}}),
                        ana.access_token)
                .status,
            400);
}

// After a rotation, changes sealed with the replaced key are refused whole,
// and a push that names no key version counts as sealed with the first.
TEST_F(LinkSpaceServer, APushSealedWithAReplacedKeyOrNamingNoneIsRefused) {
  const auto ana = server.sign_up("ana");
  create(ana);
  // Ana is the sole member, so one delivery is enough to move the space from key version 1 to 2.
  const Value rotation{{"deliveries", Value::array({Value{{"accountId", ana.account["id"]}, {"deliveredKey", b64(105)}}})},
                       {"keyVersion", 2},
                       {"remove", nullptr}};
  ASSERT_EQ(server.call("POST", std::string("/sync/workspaces/") + kSpace + "/rotate", json::write(rotation),
                        ana.access_token)
                .status,
            200);
  struct Case {
    Value key_version;  // null: not sent
    int status;
  };
  int n = 0;
  // The text "2" is refused although the number 2 is right: the version must come as a number. The
  // accepted case is last, after the three refusals.
  for (const Case& c : {Case{nullptr, 409}, Case{1, 409}, Case{"2", 409}, Case{2, 200}}) {
    SCOPED_TRACE(json::write(c.key_version));
    // Gives each case its own mutation and note, so the accepted push cannot be taken for a repeat
    // of a refused one.
    const std::string k = std::to_string(++n);
    Value body{{"deviceId", "d1"},
               {"mutations", Value::array({mutation("k" + k, "NOTE", "n" + k, nullptr, 1)})},
               {"protocolVersion", "1.0"},
               {"workspaceId", kSpace}};
    // Leaves the field out altogether instead of sending it as null.
    if (!c.key_version.is_null()) body["keyVersion"] = c.key_version;
    const auto reply = server.call("POST", "/sync/push", json::write(body), ana.access_token);
    EXPECT_EQ(reply.status, c.status) << reply.text;
    if (c.status == 409) {
      EXPECT_EQ(reply.body["error"]["code"], "STALE_KEY_VERSION");
    }
  }
}

// Adds nothing to the helpers it inherits; it gives the test below a suite name of its own.
class BringSpaceServer : public LinkSpaceServer {};

TEST_F(BringSpaceServer, StateComesInPagesWithTheHeadFirst) {
  const auto ana = server.sign_up("ana");
  create(ana);
  Value batch = Value::array({mutation("w", "WORKSPACE", kSpace, nullptr, 1)});
  // With the space's own item this makes 251, more than the 200 of one page, so the state has to
  // come in two.
  for (int i = 0; i < 250; ++i) batch.push_back(mutation("t" + std::to_string(i), "TAG", item(100 + i), nullptr, 1));
  ASSERT_EQ(push(ana, batch).status, 200);
  // `after` is null for the first page and otherwise the previous page's `next`. The kind and the
  // limit are left out unless asked for, so the server's own page size applies.
  auto state = [&](Value after, std::optional<std::string> kind = {}, bool limited = false) {
    Value body{{"after", after}, {"protocolVersion", "1.0"}, {"workspaceId", kSpace}};
    if (kind) body["entityType"] = *kind;
    if (limited) body["limit"] = 1;
    return server.call("POST", "/sync/state", json::write(body), ana.access_token).body;
  };
  const Value first = state(nullptr);
  // One step for each accepted mutation, the space's item and 250 tags, although the page holds
  // just 200 of them.
  EXPECT_EQ(first["cursor"], 251);
  EXPECT_EQ(first["items"].size(), 200u);
  EXPECT_EQ(first["items"][0]["entityType"], "WORKSPACE");
  ASSERT_FALSE(first["next"].is_null());
  // Hands `next` back unchanged, whatever it contains. The remaining 251 - 200 = 51 items follow,
  // and a null `next` marks the end.
  const Value rest = state(first["next"]);
  EXPECT_EQ(rest["items"].size(), 51u);
  EXPECT_TRUE(rest["next"].is_null());
  // The cursor comes with the first page, so a client has to keep it from there while it reads the
  // rest.
  EXPECT_FALSE(rest.contains("cursor"));

  // Asks for one kind and one item, which fetches the space's own entry without paging through the
  // tags.
  const Value one = state(nullptr, "WORKSPACE", true);
  ASSERT_EQ(one["items"].size(), 1u);
  EXPECT_EQ(one["items"][0]["entityId"], kSpace);
  EXPECT_EQ(one["items"][0]["revision"], 1);
}

}  // namespace
}  // namespace norvo::test
