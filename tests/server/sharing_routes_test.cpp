// norvo-server's sharing routes, spoken to directly: invitations by user
// name and by e-mail, acceptance and key delivery, members and roles,
// leaving and key rotation.
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "fakes/norvo_server.h"
#include "server/store/database.h"

namespace norvo::test {
namespace {

using json::Value;

// Fills n bytes with 0x07, overwrites the first two with `first` and `second`, and encodes them as
// padded Base64. The result is the same on every call, so a test can build the value it expects
// back. b64(105) gives 35 whole groups, 140 characters and no padding; b64(32) gives 44 characters
// ending in one '='.
std::string b64(std::size_t n, unsigned char first = 0x01, unsigned char second = 0x07) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes(n, '\x07');
  if (n) bytes[0] = static_cast<char>(first);
  if (n > 1) bytes[1] = static_cast<char>(second);
  std::string out;
  for (std::size_t i = 0; i < n; i += 3) {
    // Bytes past the end count as zero here and become '=' below. For n = 1 and the byte 0x01, v
    // is 0x010000, whose first two six-bit groups are 0 and 16, so the text is "AQ==".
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
const std::string kSpacePath = "/sync/workspaces/" + kSpace;

// Gives an empty string when the body is no object or has no error, so a comparison with an
// expected code fails with a readable message instead of an exception from the JSON access.
std::string code_of(const NorvoServer::Answer& a) {
  return a.body.is_object() && a.body.contains("error") ? a.body["error"]["code"].get<std::string>() : "";
}

// GoogleTest builds a new fixture for each test, so every test has its own server. It starts with
// Ana as the administrator and sole member of kSpace at key version 1, and with Beto signed up and
// holding keys but still outside the space.
class SharingServer : public ::testing::Test {
 protected:
  void SetUp() override {
    ana = server.sign_up("ana");
    beto = server.sign_up("beto");
    with_keys(ana, 0x11);
    with_keys(beto, 0x22);
    // A fatal failure here or in with_keys keeps GoogleTest from running the test body, so the
    // tests can take the accounts, their keys and the space for granted.
    ASSERT_EQ(server.call("POST", "/sync/workspaces",
                          json::write(Value{{"deliveredKey", b64(105)}, {"workspaceId", kSpace}}), ana.access_token)
                  .status,
              200);
  }
  // The first byte makes each account's public key different: Beto's is b64(32, 0x22), which the
  // tests later look for in what the server shows. ASSERT macros need a function returning void,
  // hence no result.
  void with_keys(const NorvoServer::Session& s, unsigned char first) {
    ASSERT_EQ(server.call("PUT", "/sync/keys", json::write(Value{{"publicKey", b64(32, first)}, {"recoveryBlob", b64(73)}}),
                          s.access_token)
                  .status,
              200);
  }
  // Without a body the request is sent with none at all. Passing Value() would send the JSON text
  // "null" instead, which is a different request.
  NorvoServer::Answer as(const NorvoServer::Session& s, const std::string& method, const std::string& path,
                         const std::optional<Value>& body = std::nullopt) {
    return server.call(method, path, body ? std::optional<std::string>(json::write(*body)) : std::nullopt,
                       s.access_token);
  }
  // Ana is the one inviting, and the target goes out exactly as given, so tests can pass odd
  // spacing, an e-mail address or a malformed name.
  NorvoServer::Answer invite(const std::string& target, const std::string& role = "EDITOR") {
    return as(ana, "POST", kSpacePath + "/invites", Value{{"role", role}, {"target", target}});
  }
  // Beto invited, accepted and given the key: a member.
  void beto_joins(const std::string& role = "EDITOR") {
    ASSERT_EQ(invite("beto", role).status, 200);
    // Takes the first invitation in the list, so Beto must have no other one open when this runs.
    const std::string id = as(beto, "GET", "/sync/invites").body["invites"][0]["inviteId"];
    ASSERT_EQ(as(beto, "POST", "/sync/invites/" + id + "/accept").status, 200);
    // Names key version 1, so this suits a space that has not been rotated. A delivery naming
    // another version than the space's is answered with 409.
    ASSERT_EQ(as(ana, "POST", "/sync/invites/" + id + "/deliver",
                 Value{{"keyVersion", 1}, {"keys", Value::array({Value{{"deliveredKey", b64(105)}, {"keyVersion", 1}}})}})
                  .status,
              200);
  }
  std::string id_of(const NorvoServer::Session& s) { return s.account["id"]; }

  NorvoServer server;
  NorvoServer::Session ana, beto;
};

TEST_F(SharingServer, AnInviteeAcceptsAndBecomesAMemberOnceTheKeyIsDelivered) {
  // The spaces and the '@' are there on purpose: the server must still find the account beto,
  // while the label shown to Ana further down keeps the text as typed.
  ASSERT_EQ(invite(" @beto ").status, 200);
  const Value received = as(beto, "GET", "/sync/invites").body["invites"];
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["workspaceId"], kSpace);
  EXPECT_EQ(received[0]["inviterName"], "ana");
  EXPECT_EQ(received[0]["role"], "EDITOR");
  const std::string id = received[0]["inviteId"];

  // No key of the invitee is shown before the invitee agreed.
  Value open = as(ana, "GET", kSpacePath + "/invites").body["invites"];
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]["status"], "PENDING");
  EXPECT_EQ(open[0]["label"], " @beto ");
  EXPECT_TRUE(open[0]["accountId"].is_null());
  EXPECT_TRUE(open[0]["publicKey"].is_null());

  ASSERT_EQ(as(beto, "POST", "/sync/invites/" + id + "/accept").status, 200);
  // Accepting takes the invitation off Beto's list but not off Ana's, since she still has to
  // deliver the key. Her list now shows the account and the public key she needs for that.
  EXPECT_TRUE(as(beto, "GET", "/sync/invites").body["invites"].empty());
  open = as(ana, "GET", kSpacePath + "/invites").body["invites"];
  EXPECT_EQ(open[0]["status"], "ACCEPTED");
  EXPECT_EQ(open[0]["accountId"], id_of(beto));
  EXPECT_EQ(open[0]["publicKey"], b64(32, 0x22));
  // Accepting alone makes no member: the space stays out of Beto's list until the delivery below
  // succeeds.
  EXPECT_TRUE(as(beto, "GET", "/sync/workspaces").body["workspaces"].empty());

  const Value keys = Value::array({Value{{"deliveredKey", b64(105)}, {"keyVersion", 1}}});
  // Only the outer keyVersion is wrong here, 2 where the space is at 1. The refusal must leave the
  // invitation usable, because the next line delivers to the same id.
  EXPECT_EQ(as(ana, "POST", "/sync/invites/" + id + "/deliver", Value{{"keyVersion", 2}, {"keys", keys}}).status, 409);
  ASSERT_EQ(as(ana, "POST", "/sync/invites/" + id + "/deliver", Value{{"keyVersion", 1}, {"keys", keys}}).status, 200);
  // The delivery uses the invitation up, so it leaves the administrator's list as well.
  EXPECT_TRUE(as(ana, "GET", kSpacePath + "/invites").body["invites"].empty());
  const Value spaces = as(beto, "GET", "/sync/workspaces").body["workspaces"];
  ASSERT_EQ(spaces.size(), 1u);
  EXPECT_EQ(spaces[0]["role"], "EDITOR");

  const Value members = as(beto, "GET", kSpacePath + "/members").body["members"];
  // The checks by index rely on this size and on the order of the list, Ana the owner first and
  // Beto after her.
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0]["accountId"], id_of(ana));
  EXPECT_EQ(members[0]["owner"], true);
  EXPECT_EQ(members[1]["username"], "beto");
  EXPECT_EQ(members[1]["role"], "EDITOR");
  EXPECT_EQ(members[1]["owner"], false);
  EXPECT_EQ(members[1]["publicKey"], b64(32, 0x22));
}

TEST_F(SharingServer, OnlyAnAdministratorManagesTheSpace) {
  beto_joins();
  // Several of these requests would be refused to an administrator too: inviting Ana, who is a
  // member, gives 409, and so does demoting the last administrator. Getting 403 shows that the
  // caller's role is looked at before the content.
  const std::string member = "/members/" + id_of(ana);
  struct Case {
    std::string method, path;
    Value body;
  } cases[] = {
      {"POST", "/invites", Value{{"role", "EDITOR"}, {"target", "ana"}}},
      {"GET", "/invites", Value()},
      {"PUT", member, Value{{"role", "VIEWER"}}},
      {"PUT", "/permissions", Value{{"editorsAddEvents", false}, {"editorsEvents", false}, {"editorsPolls", false}}},
      {"POST", "/rotate", Value{{"deliveries", Value::array()}, {"keyVersion", 2}, {"remove", nullptr}}},
  };
  for (const auto& c : cases) {
    // A null body in the table stands for "send none", so the GET goes out without a body.
    const auto a = as(beto, c.method, kSpacePath + c.path,
                      c.body.is_null() ? std::nullopt : std::optional<Value>(c.body));
    EXPECT_EQ(a.status, 403) << c.method << " " << c.path;
    EXPECT_EQ(code_of(a), "FORBIDDEN");
  }
  // Beto, an editor, may read the member list; an account outside the space gets 403 even for
  // that.
  const auto outsider = server.sign_up("caio");
  EXPECT_EQ(as(outsider, "GET", kSpacePath + "/members").status, 403);
}

TEST_F(SharingServer, InvitationsThatAreRefused) {
  // Makes Beto a member first, otherwise inviting him would succeed and the 409 in the table would
  // not hold.
  beto_joins();
  struct Case {
    std::string target, role;
    int status;
  } cases[] = {
      {"ninguem", "EDITOR", 404},
      {"beto", "EDITOR", 409},  // already a member
      {"ana", "EDITOR", 409},
      {"caio", "DONO", 400},
      {"caio", "editor", 400},
      {"caio@", "EDITOR", 400},
  };
  // The account caio must exist before the loop, so that the 400s for "DONO" and "editor" come
  // from the role and not from an unknown target. Role names are matched exactly, in capitals.
  server.sign_up("caio");
  for (const auto& c : cases) EXPECT_EQ(invite(c.target, c.role).status, c.status) << c.target << " " << c.role;

  // Accepting needs the account's keys on the server.
  const auto caio = server.sign_up("davi");
  ASSERT_EQ(invite("davi").status, 200);
  const std::string id = as(caio, "GET", "/sync/invites").body["invites"][0]["inviteId"];
  // Refused for want of keys, but the invitation stays open: it can still be declined below.
  EXPECT_EQ(as(caio, "POST", "/sync/invites/" + id + "/accept").status, 409);
  // An invitation addressed to someone else is answered with 404, as though it did not exist, even
  // for a member of the space.
  EXPECT_EQ(as(beto, "POST", "/sync/invites/" + id + "/accept").status, 404);
  // With the keys in place, the failed acceptance two lines on can be put down to the decline
  // alone.
  with_keys(caio, 0x33);
  EXPECT_EQ(as(caio, "POST", "/sync/invites/" + id + "/decline").status, 200);
  EXPECT_EQ(as(caio, "POST", "/sync/invites/" + id + "/accept").status, 404);
  EXPECT_TRUE(as(ana, "GET", kSpacePath + "/invites").body["invites"].empty());
}

TEST_F(SharingServer, AnEMailWithoutAnAccountIsMailedAndWaitsForWhoeverConfirmsIt) {
  ASSERT_EQ(invite("Elis@Example.com").status, 200);
  // Read before the next sign-up, so that the invitation is the newest mail and back() finds it.
  const auto mails = server.mails();
  ASSERT_FALSE(mails.empty());
  EXPECT_EQ(mails.back()["para"], "Elis@Example.com");
  EXPECT_NE(mails.back()["texto"].get<std::string>().find("https://"), std::string::npos);

  const auto elis = server.sign_up("elis");  // elis@example.com, not yet confirmed
  // Signing up with an address proves nothing about owning it, so the invitation stays hidden
  // until the address is confirmed.
  EXPECT_TRUE(as(elis, "GET", "/sync/invites").body["invites"].empty());
  const auto code = server.last_code("elis@example.com");
  ASSERT_TRUE(code.has_value());
  // Confirming the address is enough to make the earlier invitation appear; Ana does not invite
  // again.
  ASSERT_EQ(as(elis, "POST", "/me/email/verify", Value{{"code", *code}}).status, 200);
  const Value received = as(elis, "GET", "/sync/invites").body["invites"];
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["workspaceId"], kSpace);
}

TEST_F(SharingServer, RotationNeedsTheNextVersionAndADeliveryForEveryRemainingMember) {
  beto_joins();
  auto rotate = [&](const Value& deliveries, std::int64_t version, const Value& remove) {
    return as(ana, "POST", kSpacePath + "/rotate",
              Value{{"deliveries", deliveries}, {"keyVersion", version}, {"remove", remove}});
  };
  // The size can be changed so that a case can send a delivery of the wrong length, 40 bytes
  // instead of 105.
  auto to = [&](const NorvoServer::Session& s, std::size_t size = 105) {
    return Value{{"accountId", id_of(s)}, {"deliveredKey", b64(size)}};
  };
  // Each case departs in one respect from a rotation that would pass, which is version 2 with one
  // delivery for each member who stays. Well-formed requests that do not fit the space's state get
  // 409; a malformed delivery gets 400.
  struct Case {
    const char* what;
    Value deliveries;
    std::int64_t version;
    Value remove;
    int status;
  } refused[] = {
      {"same version", Value::array({to(ana), to(beto)}), 1, nullptr, 409},
      {"two ahead", Value::array({to(ana), to(beto)}), 3, nullptr, 409},
      {"a member left out", Value::array({to(ana)}), 2, nullptr, 409},
      {"the removed one given", Value::array({to(ana), to(beto)}), 2, Value(id_of(beto)), 409},
      {"one twice", Value::array({to(ana), to(beto), to(beto)}), 2, nullptr, 409},
      {"a short delivery", Value::array({to(ana), to(beto, 40)}), 2, nullptr, 400},
  };
  // Every refusal must leave the space at version 1 with both members. If one went through, the
  // later cases and the rotation to version 2 below would no longer start from the state they
  // expect.
  for (const auto& c : refused) EXPECT_EQ(rotate(c.deliveries, c.version, c.remove).status, c.status) << c.what;

  // Removing Beto from {ana, beto} leaves {ana}, so exactly one delivery is due. The same removal
  // with a delivery for Beto as well was refused above.
  ASSERT_EQ(rotate(Value::array({to(ana)}), 2, Value(id_of(beto))).status, 200);
  EXPECT_EQ(as(beto, "GET", kSpacePath + "/members").status, 403);
  EXPECT_TRUE(as(beto, "GET", "/sync/workspaces").body["workspaces"].empty());
  const Value mine = as(ana, "GET", "/sync/workspaces").body["workspaces"][0];
  EXPECT_EQ(mine["keyVersion"], 2);
  // The space has had two key versions by now, yet Ana's list holds a single entry.
  EXPECT_EQ(mine["keys"].size(), 1u);
}

TEST_F(SharingServer, LeavingAsksForANewKeyAndTheLastAdministratorStays) {
  beto_joins();
  // Beto is still a member here, but as an editor. What counts is that an administrator remains,
  // not that anyone does.
  EXPECT_EQ(as(ana, "DELETE", kSpacePath + "/members/me").status, 409);
  // Someone who leaves still knows the current key, so the server marks the space as needing a new
  // one, and an administrator has to supply it.
  ASSERT_EQ(as(beto, "DELETE", kSpacePath + "/members/me").status, 200);
  EXPECT_EQ(as(ana, "GET", "/sync/workspaces").body["workspaces"][0]["needsRotation"], true);
  // Beto is already out, so `remove` is null and Ana's delivery is the only one due. A successful
  // rotation clears the mark.
  ASSERT_EQ(as(ana, "POST", kSpacePath + "/rotate",
               Value{{"deliveries", Value::array({Value{{"accountId", id_of(ana)}, {"deliveredKey", b64(105)}}})},
                     {"keyVersion", 2},
                     {"remove", nullptr}})
                .status,
            200);
  EXPECT_EQ(as(ana, "GET", "/sync/workspaces").body["workspaces"][0]["needsRotation"], false);
}

// What each role may push, with real members' sessions: a viewer and a
// commenter only vote; an editor changes the space's content, but session
// records only by deleting them and calendars, events and polls only while
// the administrator's switches allow.
TEST_F(SharingServer, EachRolePushesOnlyWhatItsRoleAllows) {
  const auto caio = server.sign_up("caio"), duda = server.sign_up("duda");
  with_keys(caio, 0x33);
  with_keys(duda, 0x44);
  // Does what beto_joins does for any session and role. Each account has a single open invitation
  // when its turn comes, so index 0 is the right one.
  const auto join = [&](const NorvoServer::Session& s, const std::string& name, const std::string& role) {
    ASSERT_EQ(invite(name, role).status, 200);
    const std::string id = as(s, "GET", "/sync/invites").body["invites"][0]["inviteId"];
    ASSERT_EQ(as(s, "POST", "/sync/invites/" + id + "/accept").status, 200);
    ASSERT_EQ(as(ana, "POST", "/sync/invites/" + id + "/deliver",
                 Value{{"keyVersion", 1}, {"keys", Value::array({Value{{"deliveredKey", b64(105)}, {"keyVersion", 1}}})}})
                  .status,
              200);
  };
  join(beto, "beto", "VIEWER");
  join(caio, "caio", "COMMENTER");
  join(duda, "duda", "EDITOR");
  // Every kind and operation once, from a fresh entity of its own.
  int n = 0;
  // Pushes one mutation and returns one word for the outcome. The counter runs on across calls, so
  // no entity or mutation id comes back, and the second pass over the table is not taken for a
  // repeat of the first.
  const auto status_of = [&](const NorvoServer::Session& s, const std::string& kind, const std::string& op) {
    const std::string number = std::to_string(++n);
    // Pads the number to the twelve digits of an id's last group: call 7 works on
    // 00000000-0000-4000-8000-000000000007.
    const std::string entity = "00000000-0000-4000-8000-" + std::string(12 - number.size(), '0') + number;
    Value m{{"baseRevision", nullptr}, {"entityId", entity},        {"entityType", kind},   {"mutationId", "m" + entity},
            {"operation", op},         {"resultingRevision", 1},    {"sealed", b64(60)}};
    // An UPDATE or DELETE needs a revision to build on. Ana creates the entity as revision 1 under
    // a mutation id starting with "a" instead of "m", so the two ids differ; the tested mutation
    // then goes from 1 to 2.
    if (op != "CREATE") {
      // The entity exists first, made by the administrator.
      Value first = m;
      first["mutationId"] = "a" + entity;
      first["operation"] = "CREATE";
      const auto made = as(ana, "POST", "/sync/push",
                           Value{{"deviceId", "d"}, {"mutations", Value::array({first})}, {"protocolVersion", "1.0"},
                                 {"workspaceId", kSpace}});
      // Were this creation refused, the mutation under test would fail for a reason other than the
      // role. It is an EXPECT because ASSERT cannot be used in a lambda that returns a value.
      EXPECT_EQ(made.body["results"][0]["status"], "ACKNOWLEDGED") << kind;
      m["baseRevision"] = 1;
      m["resultingRevision"] = 2;
    }
    const auto a = as(s, "POST", "/sync/push",
                      Value{{"deviceId", "d"}, {"mutations", Value::array({m})}, {"protocolVersion", "1.0"},
                            {"workspaceId", kSpace}});
    // A role's refusal is reported for the single mutation inside a 200 answer, so the status
    // alone says nothing about what was allowed.
    EXPECT_EQ(a.status, 200);
    const Value& r = a.body["results"][0];
    // A rejection gives its error code and anything else its status. An unexpected CONFLICT
    // therefore shows up by name in the failure message.
    return r["status"] == "REJECTED" ? r["error"]["code"].get<std::string>() : r["status"].get<std::string>();
  };
  struct Case {
    const char* kind;
    const char* op;
    const char* viewer;
    const char* commenter;
    const char* editor;
    const char* editor_switched_off;
  };
  const char* ok = "ACKNOWLEDGED";
  const char* no = "FORBIDDEN";
  // The last column repeats the editor's pushes with the switches off. Calendars, events,
  // overrides and polls turn to refusals there, while POLL_VOTE stays open: closing polls to
  // editors does not stop them voting.
  const std::vector<Case> cases = {
      {"WORKSPACE", "UPDATE", no, no, no, no},
      {"NOTEBOOK", "CREATE", no, no, ok, ok},
      {"TAG", "UPDATE", no, no, ok, ok},
      {"NOTE", "CREATE", no, no, ok, ok},
      {"NOTE", "DELETE", no, no, ok, ok},
      {"ASSET", "CREATE", no, no, ok, ok},
      {"CALENDAR", "UPDATE", no, no, ok, no},
      {"EVENT", "CREATE", no, no, ok, no},
      {"EVENT", "UPDATE", no, no, ok, no},
      {"EVENT_OVERRIDE", "CREATE", no, no, ok, no},
      {"SESSION_RECORD", "CREATE", no, no, no, no},
      {"SESSION_RECORD", "UPDATE", no, no, no, no},
      {"SESSION_RECORD", "DELETE", no, no, ok, ok},
      {"POLL", "CREATE", no, no, ok, no},
      {"POLL_VOTE", "CREATE", ok, ok, ok, ok},
  };
  // Runs before the switches are touched, so the editor column also pins what a new space allows
  // by default.
  for (const auto& c : cases) {
    EXPECT_EQ(status_of(beto, c.kind, c.op), c.viewer) << "VIEWER " << c.kind << " " << c.op;
    EXPECT_EQ(status_of(caio, c.kind, c.op), c.commenter) << "COMMENTER " << c.kind << " " << c.op;
    EXPECT_EQ(status_of(duda, c.kind, c.op), c.editor) << "EDITOR " << c.kind << " " << c.op;
  }
  // The three switches go off together, so the last column shows their joint effect, not which
  // switch covers which kind.
  ASSERT_EQ(as(ana, "PUT", kSpacePath + "/permissions",
               Value{{"editorsAddEvents", false}, {"editorsEvents", false}, {"editorsPolls", false}})
                .status,
            200);
  for (const auto& c : cases)
    EXPECT_EQ(status_of(duda, c.kind, c.op), c.editor_switched_off) << "EDITOR, switches off, " << c.kind << " " << c.op;
}

TEST_F(SharingServer, RolesAndSwitchesChange) {
  beto_joins();
  EXPECT_EQ(as(ana, "PUT", kSpacePath + "/members/" + id_of(beto), Value{{"role", "VIEWER"}}).status, 200);
  EXPECT_EQ(as(beto, "GET", "/sync/workspaces").body["workspaces"][0]["role"], "VIEWER");
  // Role names must match in capitals here too, as they do when inviting.
  EXPECT_EQ(as(ana, "PUT", kSpacePath + "/members/" + id_of(beto), Value{{"role", "viewer"}}).status, 400);
  // A well-formed id that belongs to no member, so the answer is 404 and not 400.
  EXPECT_EQ(as(ana, "PUT", kSpacePath + "/members/3f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a50", Value{{"role", "VIEWER"}})
                .status,
            404);
  // One switch stays on while two go off, so an answer that mixed them up or set them all alike
  // would not match.
  const auto put = as(ana, "PUT", kSpacePath + "/permissions",
                      Value{{"editorsAddEvents", false}, {"editorsEvents", true}, {"editorsPolls", false}});
  ASSERT_EQ(put.status, 200);
  // Compares the raw text, which also fixes the order of the fields and the absence of spaces.
  EXPECT_EQ(put.text, R"({"editorsAddEvents":false,"editorsEvents":true,"editorsPolls":false})");
  // Beto is a viewer by now and cannot change the switches, but he must still see them as they
  // were stored.
  EXPECT_EQ(as(beto, "GET", "/sync/workspaces").body["workspaces"][0]["permissions"], put.body);
}

TEST_F(SharingServer, NoChangeOfRoleOrRemovalLeavesTheMembersWithoutAnAdministrator) {
  beto_joins();
  const auto leave = as(beto, "DELETE", kSpacePath + "/members/me");
  ASSERT_EQ(leave.status, 200);
  // A former member can be invited again and join with key version 1, because no rotation took
  // place after he left. The count of two members at the end shows that rejoining left no second
  // entry.
  beto_joins();
  // `by` is the one who acts, `of` the one whose role changes.
  auto role = [&](const NorvoServer::Session& by, const NorvoServer::Session& of, const char* r) {
    return as(by, "PUT", kSpacePath + "/members/" + id_of(of), Value{{"role", r}});
  };
  // The last administrator cannot step down, with the words leaving gives.
  const auto alone = role(ana, ana, "VIEWER");
  EXPECT_EQ(alone.status, 409);
  EXPECT_EQ(code_of(alone), "SPACE_NEEDS_ADMIN");
  const auto left = as(ana, "DELETE", kSpacePath + "/members/me");
  ASSERT_EQ(left.status, 409);
  // Compares the two routes' messages with each other rather than with fixed words, so the wording
  // may change as long as both change together.
  EXPECT_EQ(alone.body["error"]["message"], left.body["error"]["message"]);
  // Setting the last administrator to ADMIN again takes nothing away, so it is not refused.
  EXPECT_EQ(role(ana, ana, "ADMIN").status, 200);

  // With a second administrator the owner may be made a reader, but then
  // the one left cannot demote itself nor leave the space by a rotation.
  ASSERT_EQ(role(ana, beto, "ADMIN").status, 200);
  EXPECT_EQ(role(beto, ana, "VIEWER").status, 200);
  EXPECT_EQ(code_of(role(beto, beto, "EDITOR")), "SPACE_NEEDS_ADMIN");
  // The version and the deliveries are right for a removal of Beto, so the one thing left to
  // refuse is that Ana, now a viewer, would remain without an administrator.
  const auto removal = as(beto, "POST", kSpacePath + "/rotate",
                          Value{{"deliveries", Value::array({Value{{"accountId", id_of(ana)}, {"deliveredKey", b64(105)}}})},
                                {"keyVersion", 2},
                                {"remove", id_of(beto)}});
  EXPECT_EQ(removal.status, 409);
  EXPECT_EQ(code_of(removal), "SPACE_NEEDS_ADMIN");
  // The refused rotation must have changed nothing: Beto is still there as administrator, and the
  // key version is still 1.
  const Value members = as(ana, "GET", kSpacePath + "/members").body["members"];
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[1]["role"], "ADMIN");
  EXPECT_EQ(as(ana, "GET", "/sync/workspaces").body["workspaces"][0]["keyVersion"], 1);
}

TEST_F(SharingServer, AnItemSealedPrivateStaysItsAuthorsOnPush) {
  beto_joins();
  const std::string note = "5a1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
  auto push = [&](const NorvoServer::Session& s, const char* op, const Value& base, int resulting,
                  const std::string& sealed) {
    // The mutation id ends in the resulting revision and the operation's first letter, as in 2U or
    // 2D. Beto's refused updates and Ana's accepted one all use 2U, so a refused id must not block
    // a later push.
    const Value m{{"baseRevision", base}, {"entityId", note}, {"entityType", "NOTE"},
                  {"mutationId", "01890000-0000-7000-8000-00000000000" + std::to_string(resulting) + std::string(op).substr(0, 1)},
                  {"operation", op}, {"resultingRevision", resulting}, {"sealed", sealed}};
    const auto a = as(s, "POST", "/sync/push",
                      Value{{"deviceId", "d"}, {"mutations", Value::array({m})}, {"protocolVersion", "1.0"},
                            {"workspaceId", kSpace}});
    EXPECT_EQ(a.status, 200);
    return a.body["results"][0];
  };
  // The private mark followed by an envelope.
  const std::string private_sealed = b64(60, 0x50, 0x01);
  ASSERT_EQ(push(ana, "CREATE", nullptr, 1, private_sealed)["status"], "ACKNOWLEDGED");
  // An editor's role allows both operations on a note, and base revision 1 is current, so the
  // refusals come from the private mark on the stored item. They hold whether the new content is
  // itself marked or not.
  for (const char* op : {"UPDATE", "DELETE"}) {
    for (const std::string& sealed : {b64(60), private_sealed}) {
      const Value r = push(beto, op, 1, 2, sealed);
      EXPECT_EQ(r["status"], "REJECTED") << op;
      EXPECT_EQ(r["error"]["code"], "FORBIDDEN") << op;
    }
  }
  // Its author changes it, also out of the private seal; then it is open.
  EXPECT_EQ(push(ana, "UPDATE", 1, 2, b64(60))["status"], "ACKNOWLEDGED");
  EXPECT_EQ(push(beto, "UPDATE", 2, 3, b64(60))["status"], "ACKNOWLEDGED");
}

TEST_F(SharingServer, OnlyAnItemsFirstAuthorMayMarkItPrivate) {
  // As a viewer Beto may push votes and nothing else used here, which is why the vote is the item
  // he tries to take over.
  beto_joins("VIEWER");
  int n = 0;
  auto push = [&](const NorvoServer::Session& s, const std::string& kind, const std::string& entity, const Value& base,
                  int resulting, const std::string& sealed) {
    // The operation follows from the base: null means CREATE, a number UPDATE. The counter starts
    // at 10 so that the id keeps its length, ending in 0110 for the first push and 0111 for the
    // second.
    const Value m{{"baseRevision", base}, {"entityId", entity}, {"entityType", kind},
                  {"mutationId", "01890000-0000-7000-8000-0000000001" + std::to_string(10 + n++)},
                  {"operation", base.is_null() ? "CREATE" : "UPDATE"}, {"resultingRevision", resulting},
                  {"sealed", sealed}};
    const auto a = as(s, "POST", "/sync/push",
                      Value{{"deviceId", "d"}, {"mutations", Value::array({m})}, {"protocolVersion", "1.0"},
                            {"workspaceId", kSpace}});
    EXPECT_EQ(a.status, 200);
    return a.body["results"][0];
  };
  const std::string private_sealed = b64(60, 0x50, 0x01);
  const std::string note = "6a1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b", vote = "7a1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
  ASSERT_EQ(push(ana, "NOTE", note, nullptr, 1, b64(60))["status"], "ACKNOWLEDGED");
  ASSERT_EQ(push(ana, "POLL_VOTE", vote, nullptr, 1, b64(60))["status"], "ACKNOWLEDGED");
  // Ana's vote, which any member's role may push over, marked by Beto.
  const Value taken = push(beto, "POLL_VOTE", vote, 1, 2, private_sealed);
  EXPECT_EQ(taken["status"], "REJECTED");
  EXPECT_EQ(taken["error"]["code"], "FORBIDDEN");
  EXPECT_EQ(push(beto, "POLL_VOTE", vote, 1, 2, b64(60))["status"], "ACKNOWLEDGED");
  // Ana marks her own note and her vote, and takes them back out of the mark.
  EXPECT_EQ(push(ana, "NOTE", note, 1, 2, private_sealed)["status"], "ACKNOWLEDGED");
  // Beto wrote the vote last, in revision 2, and still Ana may mark it: the right goes by who
  // created the item, not by who changed it last.
  EXPECT_EQ(push(ana, "POLL_VOTE", vote, 2, 3, private_sealed)["status"], "ACKNOWLEDGED");
  // Revision 3 is current, so this is no conflict. While Ana's mark stands, Beto cannot even put
  // unmarked content over it.
  EXPECT_EQ(push(beto, "POLL_VOTE", vote, 3, 4, b64(60))["status"], "REJECTED");
  EXPECT_EQ(push(ana, "NOTE", note, 2, 3, b64(60))["status"], "ACKNOWLEDGED");

  // A vote of Ana's that Beto marked before the server kept this rule:
  // it stays out of his reach, and Ana's next change settles it.
  const std::string taken_vote = "8a1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
  ASSERT_EQ(push(ana, "POLL_VOTE", taken_vote, nullptr, 1, b64(60))["status"], "ACKNOWLEDGED");
  {
    // Writes to the server's own database file, because the push route refuses to bring about this
    // state. The block closes the connection before the next push.
    server::Database db(server.data_dir() / "servidor.db");
    // Leaves the revision at 1, so both pushes below can build on it, and makes Beto the recorded
    // author.
    db.prepare("UPDATE sync_entities SET sealed = ?1, author_account_id = ?2 WHERE entity_id = ?3")
        .bind(1, private_sealed)
        .bind(2, id_of(beto))
        .bind(3, taken_vote)
        .run();
  }
  // Being the recorded author does not help Beto: Ana created the vote, and her push on the same
  // revision is the one accepted.
  EXPECT_EQ(push(beto, "POLL_VOTE", taken_vote, 1, 2, b64(60))["status"], "REJECTED");
  EXPECT_EQ(push(ana, "POLL_VOTE", taken_vote, 1, 2, b64(60))["status"], "ACKNOWLEDGED");
}

}  // namespace
}  // namespace norvo::test
