/*
 * Deletes accounts on a test server and checks what is refused, what disappears and what other
 * people keep. The first tests cover the confirmation, the password, sessions, reports and the
 * mail. The tests with spaces build shared workspaces by inviting, accepting and delivering a key,
 * then open the server's database file to look for rows left behind. The last test does without
 * that server: it hands the deletion routes a database of its own and a part that throws, to see
 * the whole deletion rolled back.
 */
#include <gtest/gtest.h>

#include <sodium.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/json.h"
#include "fakes/norvo_server.h"
#include "server/account/deletion.h"
#include "server/account/sessions.h"
#include "server/store/database.h"

namespace norvo::test {
namespace {

using json::Value;
namespace fs = std::filesystem;

// Returns "" when the answer is no object or has no error, so a test that expected a code fails on
// the comparison and not on a missing key.
std::string error_code(const NorvoServer::Answer& a) {
  return a.body.is_object() && a.body.contains("error") ? a.body["error"]["code"].get<std::string>() : "";
}

// Base64 of n bytes, the first one given (envelopes start with 0x01).
std::string b64(std::size_t n, unsigned char first = 0x01) {
  std::string bytes(n, '\x07');
  if (n) bytes[0] = static_cast<char>(first);
  // The length macro counts the closing zero byte that sodium_bin2base64 writes: 32 bytes need 44
  // characters plus one.
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), n,
                    sodium_base64_VARIANT_ORIGINAL);
  // Drops that zero byte, which would otherwise travel inside the JSON text.
  out.resize(out.size() - 1);
  return out;
}

class ServerAccountDeletion : public ::testing::Test {
 protected:
  // The password is a JSON value so that a test can send null as well as a text.
  NorvoServer::Answer remove(const std::string& token, const std::string& confirm, const Value& password) {
    return server.call("POST", "/me/delete", json::write(Value{{"confirm", confirm}, {"password", password}}), token);
  }
  NorvoServer server;
};

TEST_F(ServerAccountDeletion, TheConfirmationIsTheUserNameAndAWrongPasswordIsNever401) {
  auto ana = server.sign_up("ana.silva");
  // The check that precedes a deletion says whether a password is needed and which workspaces
  // stand in the way; this account is in none.
  auto check = server.call("GET", "/me/deletion", std::nullopt, ana.access_token);
  ASSERT_EQ(check.status, 200);
  EXPECT_EQ(check.text, R"({"needsPassword":true,"blockedWorkspaces":[]})");
  struct Case {
    std::string confirm;
    Value password;
    int status;
    const char* code;
  };
  // The name must match in full, and just one "@" is dropped, so "@@ana.silva" fails. A wrong,
  // null or empty password gives 403, which stays distinct from the 401 of an ended session.
  for (const Case& c : std::vector<Case>{
           {"ana", "segredo123", 400, "INVALID_CONFIRMATION"},
           {"", "segredo123", 400, "INVALID_CONFIRMATION"},
           {"@@ana.silva", "segredo123", 400, "INVALID_CONFIRMATION"},
           {"ana.silva", "errada", 403, "WRONG_PASSWORD"},
           {"ana.silva", nullptr, 403, "WRONG_PASSWORD"},
           {"ana.silva", "", 403, "WRONG_PASSWORD"},
       }) {
    // Written as JSON, a null password and an empty one look different in the trace.
    SCOPED_TRACE(c.confirm + " " + json::write(c.password));
    auto a = remove(ana.access_token, c.confirm, c.password);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(error_code(a), c.code);
  }
  // After six refusals the account and its session still work.
  EXPECT_EQ(server.call("GET", "/me", std::nullopt, ana.access_token).status, 200);
  // Leaving the password out altogether is a malformed request, unlike sending null, which counts
  // as a wrong password.
  EXPECT_EQ(error_code(server.call("POST", "/me/delete", R"({"confirm":"ana.silva"})", ana.access_token)), "INVALID_REQUEST");
  // Trimmed, one "@" dropped, case ignored.
  EXPECT_EQ(remove(ana.access_token, "  @Ana.Silva ", "segredo123").status, 200);
}

TEST_F(ServerAccountDeletion, EverySessionEndsTheReportsStayAndAMailGoesOut) {
  auto ana = server.sign_up("ana");
  // A second session of the same account, to see that the deletion ends it too and not just the
  // one that asks for it.
  auto laptop = server.call("POST", "/auth/login",
                            json::write(Value{{"login", "ana"}, {"password", "segredo123"}, {"deviceName", "Note"}}));
  // The text has two lines; the title checked further down is the first of them.
  ASSERT_EQ(server.call("POST", "/feedback",
                        R"({"appVersion":"1","images":[],"kind":"problema","text":"Some tudo\nmais"})", ana.access_token)
                .status,
            200);
  // Puts Ana into an organization, so that the empty list at the end of the test means something.
  ASSERT_EQ(server.admin({"organizacao", "Mesa", "--recurso", "registro-de-sessoes", "--membro", "ana"}).exit_code, 0);
  auto bia = server.sign_up("bia");
  // Bia needs this role to read the reports once Ana is gone.
  ASSERT_EQ(server.admin({"equipe", "bia"}).exit_code, 0);

  ASSERT_EQ(remove(ana.access_token, "ana", "segredo123").status, 200);
  EXPECT_EQ(server.call("GET", "/me", std::nullopt, ana.access_token).status, 401);
  // The other computer is simply signed out: no disconnect order.
  auto r = server.call("POST", "/auth/refresh", json::write(Value{{"refreshToken", laptop.body["refreshToken"]}}));
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(error_code(r), "INVALID_REFRESH_TOKEN");
  EXPECT_EQ(server.mails().back()["para"], "ana@example.com");
  EXPECT_EQ(server.mails().back()["assunto"], "A sua conta do Norvo foi apagada");
  auto reports = server.call("GET", "/moderacao/relatos?estado=aberto", std::nullopt, bia.access_token);
  ASSERT_EQ(reports.body.size(), 1u);
  // The report outlives its author, but no longer carries her name.
  EXPECT_EQ(reports.body[0]["autor"]["nome"], "Conta apagada");
  EXPECT_EQ(reports.body[0]["titulo"], "Some tudo");
  // The name is free again, and the new account has no organization.
  auto again = server.sign_up("ana");
  EXPECT_EQ(server.call("GET", "/sync/organizations", std::nullopt, again.access_token).text, R"({"organizations":[]})");
}

// Ana deletes her account. Her own space goes whole; the shared ones lose
// her and need a new key; the one she alone administers holds the deletion
// back until she hands it over.
class ServerAccountDeletionSpaces : public ::testing::Test {
 protected:
  // Four situations: Ana alone, Ana administering with Beto as editor, both administering, and
  // Beto's own space with Ana as editor. Of these, just the second blocks her deletion.
  static constexpr const char* kAlone = "11111111-1111-4111-8111-111111111111";
  static constexpr const char* kHers = "22222222-2222-4222-8222-222222222222";
  static constexpr const char* kTwoAdmins = "33333333-3333-4333-8333-333333333333";
  static constexpr const char* kBetos = "44444444-4444-4444-8444-444444444444";

  // Calls the server as the given person; without a body none is sent, which is different from
  // sending null.
  NorvoServer::Answer as(const NorvoServer::Session& s, const std::string& method, const std::string& path,
                         const std::optional<Value>& body = std::nullopt) {
    return server.call(method, path, body ? std::optional<std::string>(json::write(*body)) : std::nullopt,
                       s.access_token);
  }
  // Publishes the account's public key. A different first byte per person keeps the three keys
  // apart.
  void keys(const NorvoServer::Session& s, unsigned char first) {
    ASSERT_EQ(as(s, "PUT", "/sync/keys", Value{{"publicKey", b64(32, first)}, {"recoveryBlob", b64(73)}}).status, 200);
  }
  // Creates a workspace and puts one entity and one image in it, so that later counts can tell
  // deleted content from kept content. The workspace id doubles as mutation id, which keeps it
  // different in each space.
  void space(const NorvoServer::Session& owner, const std::string& id) {
    ASSERT_EQ(as(owner, "POST", "/sync/workspaces", Value{{"deliveredKey", b64(105)}, {"workspaceId", id}}).status, 200);
    const Value mutation{{"baseRevision", nullptr}, {"entityId", "00000000-0000-4000-8000-000000000001"}, {"entityType", "NOTE"},
                         {"mutationId", id},        {"operation", "CREATE"},    {"resultingRevision", 1},
                         {"sealed", b64(60)}};
    ASSERT_EQ(as(owner, "POST", "/sync/push",
                 Value{{"deviceId", "d1"}, {"mutations", Value::array({mutation})}, {"protocolVersion", "1.0"},
                       {"workspaceId", id}})
                  .status,
              200);
    ASSERT_EQ(as(owner, "PUT", "/sync/assets/" + id + "/a1", Value{{"protocolVersion", "1.0"}, {"sealed", b64(50)}})
                  .status,
              200);
  }
  // Membership takes four calls in this order: the administrator invites, the other person finds
  // the invitation, accepts it, and the administrator delivers the key.
  void joins(const NorvoServer::Session& admin, const NorvoServer::Session& who, const std::string& id,
             const std::string& role) {
    ASSERT_EQ(as(admin, "POST", "/sync/workspaces/" + id + "/invites",
                 Value{{"role", role}, {"target", who.account["username"]}})
                  .status,
              200);
    const Value invites = as(who, "GET", "/sync/invites").body["invites"];
    // The first entry is taken as the right one, so the person must have no other invitation open
    // when this runs.
    ASSERT_EQ(invites.size(), 1u);
    const std::string invite = invites[0]["inviteId"];
    ASSERT_EQ(as(who, "POST", "/sync/invites/" + invite + "/accept").status, 200);
    ASSERT_EQ(as(admin, "POST", "/sync/invites/" + invite + "/deliver",
                 Value{{"keyVersion", 1}, {"keys", Value::array({Value{{"deliveredKey", b64(105)}, {"keyVersion", 1}}})}})
                  .status,
              200);
  }
  // Opens its own connection to the server's database file, since no answer of the server would
  // show leftover rows. The query must return one number and use ?1 for its argument, which may
  // appear more than once.
  std::int64_t count(const std::string& sql, const std::string& arg) {
    server::Database db(server.data_dir() / "servidor.db");
    auto st = db.prepare(sql);
    st.bind(1, arg);
    EXPECT_TRUE(st.step());
    return st.integer(0);
  }
  // Turns the list into an object keyed by workspace id, so tests can pick a space without relying
  // on the order of the answer.
  Value spaces_of(const NorvoServer::Session& s) {
    const auto listed = as(s, "GET", "/sync/workspaces");
    Value by_id = Value::object();
    for (const auto& w : listed.body["workspaces"]) by_id[w["workspaceId"].get<std::string>()] = w;
    return by_id;
  }
  NorvoServer::Answer remove(const NorvoServer::Session& s) {
    return as(s, "POST", "/me/delete", Value{{"confirm", s.account["username"]}, {"password", "segredo123"}});
  }

  NorvoServer server;
};

TEST_F(ServerAccountDeletionSpaces, WhatTheAccountHeldGoesAndTheOthersNeedANewKey) {
  auto ana = server.sign_up("ana");
  auto beto = server.sign_up("beto");
  auto caio = server.sign_up("caio");
  // The accounts publish their keys before any workspace is shared between them.
  keys(ana, 0x11);
  keys(beto, 0x22);
  keys(caio, 0x33);
  space(ana, kAlone);
  space(ana, kHers);
  joins(ana, beto, kHers, "EDITOR");
  space(ana, kTwoAdmins);
  joins(ana, beto, kTwoAdmins, "ADMIN");
  space(beto, kBetos);
  joins(beto, ana, kBetos, "EDITOR");
  // An invitation still open, a calendar share, an approval request and
  // account data of hers.
  ASSERT_EQ(as(ana, "POST", std::string("/sync/workspaces/") + kHers + "/invites", Value{{"role", "VIEWER"}, {"target", "caio"}})
                .status,
            200);
  ASSERT_EQ(as(ana, "POST", "/sync/calendar-shares", Value{{"target", "beto"}}).status, 200);
  ASSERT_EQ(as(ana, "POST", "/sync/approvals", Value{{"deviceName", "Notebook"}, {"publicKey", b64(32, 0x44)}}).status, 200);
  ASSERT_EQ(as(ana, "PUT", "/sync/account-data/reminders", Value{{"baseRevision", 0}, {"sealed", b64(60)}}).status, 200);

  // Only the space she alone administers, with someone else in it, holds
  // the deletion back, and the refusal changes nothing.
  EXPECT_EQ(as(ana, "GET", "/me/deletion").text,
            std::string(R"({"needsPassword":true,"blockedWorkspaces":[")") + kHers + R"("]})");
  const auto refused = remove(ana);
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(error_code(refused), "SPACES_NEED_ADMIN");
  EXPECT_EQ(refused.body["error"]["message"], "Antes, torne outra pessoa administradora dos seus espaços compartilhados.");
  EXPECT_EQ(as(ana, "GET", "/me").status, 200);
  // The flag would be set if the refused deletion had already taken Ana out of the space.
  EXPECT_EQ(spaces_of(beto)[kHers]["needsRotation"], false);

  // Handed over, it goes.
  ASSERT_EQ(as(ana, "PUT", std::string("/sync/workspaces/") + kHers + "/members/" + beto.account["id"].get<std::string>(),
               Value{{"role", "ADMIN"}})
                .status,
            200);
  // With Beto as a second administrator nothing blocks the deletion any more.
  EXPECT_EQ(as(ana, "GET", "/me/deletion").body["blockedWorkspaces"], Value::array());
  ASSERT_EQ(remove(ana).status, 200);

  // Taken from the sign-up answer, because the server can no longer be asked for it.
  const std::string id = ana.account["id"];
  struct Left {
    const char* what;
    std::string sql;
    std::string arg;
  };
  // The first four rows look at the space that was Ana's alone, the others for her account id.
  // Invitations and calendar shares are searched on both sides, as sender and as receiver.
  for (const Left& c : std::vector<Left>{
           {"her own space", "SELECT count(*) FROM sync_spaces WHERE id = ?1", kAlone},
           {"its items", "SELECT count(*) FROM sync_entities WHERE space_id = ?1", kAlone},
           {"its images", "SELECT count(*) FROM sync_assets WHERE space_id = ?1", kAlone},
           {"its mutation ids", "SELECT count(*) FROM sync_mutations WHERE space_id = ?1", kAlone},
           {"memberships", "SELECT count(*) FROM sync_members WHERE account_id = ?1", id},
           {"key deliveries", "SELECT count(*) FROM sync_deliveries WHERE account_id = ?1", id},
           {"invitations", "SELECT count(*) FROM sync_invites WHERE inviter_account_id = ?1 OR target_account_id = ?1", id},
           {"calendar shares", "SELECT count(*) FROM calendar_shares WHERE owner_account_id = ?1 OR recipient_account_id = ?1", id},
           {"approvals", "SELECT count(*) FROM sync_approvals WHERE account_id = ?1", id},
           {"account data", "SELECT count(*) FROM sync_account_data WHERE account_id = ?1", id},
           {"account keys", "SELECT count(*) FROM sync_account_keys WHERE account_id = ?1", id},
           {"change counter", "SELECT count(*) FROM sync_ticks WHERE account_id = ?1", id},
       }) {
    EXPECT_EQ(count(c.sql, c.arg), 0) << c.what;
  }
  // The shared spaces keep what was written there.
  EXPECT_EQ(count("SELECT count(*) FROM sync_entities WHERE space_id = ?1", kHers), 1);

  const Value betos = spaces_of(beto);
  // The two spaces Ana had created and shared, and his own; he never belonged to kAlone.
  ASSERT_EQ(betos.size(), 3u);
  for (const char* space : {kHers, kTwoAdmins, kBetos}) {
    SCOPED_TRACE(space);
    // True in his own space as well: Ana was a member there and had been given its key.
    EXPECT_EQ(betos[space]["needsRotation"], true);
    const Value members = as(beto, "GET", std::string("/sync/workspaces/") + space + "/members").body["members"];
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0]["username"], "beto");
  }
  // Beto loses the calendar share Ana sent him, and Caio the invitation he had not answered.
  EXPECT_EQ(as(beto, "GET", "/sync/calendar-shares").body["incoming"], Value::array());
  EXPECT_EQ(as(caio, "GET", "/sync/invites").body["invites"], Value::array());

  // The remaining administrator replaces the key.
  ASSERT_EQ(as(beto, "POST", std::string("/sync/workspaces/") + kHers + "/rotate",
               Value{{"deliveries", Value::array({Value{{"accountId", beto.account["id"]}, {"deliveredKey", b64(105)}}})},
                     {"keyVersion", 2},
                     {"remove", nullptr}})
                .status,
            200);
  // The rotation went from key version 1 to 2 with a delivery for Beto, the one member left, and
  // that clears the flag.
  EXPECT_EQ(spaces_of(beto)[kHers]["needsRotation"], false);
}

// A part of a later area that fails midway leaves the account whole.
TEST(ServerAccountDeletionParts, AFailingPartUndoesEveryWriteOfTheDeletion) {
  // mkdtemp writes the final name over the XXXXXX, so it needs a writable string and not a
  // literal.
  std::string tmpl = (fs::temp_directory_path() / "norvo-servidor-apagar-XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  {
    // The inner block closes the database and the outbox before the directory is removed at the
    // end.
    server::Database db(dir / "servidor.db");
    server::ServerClock clock;
    server::Outbox outbox(dir / "correio.jsonl", clock);
    server::AccountContext ctx{db, clock, outbox, 900, {}};
    char hash[crypto_pwhash_STRBYTES];
    // A real hash is needed, or the request would be refused for its password before the failing
    // part is reached. The 10 is the length of "segredo123".
    ASSERT_EQ(crypto_pwhash_str(hash, "segredo123", 10, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                crypto_pwhash_MEMLIMIT_INTERACTIVE),
              0);
    db.exec("INSERT INTO accounts (id, username, email, email_key, display_name, created_at) "
            "VALUES ('a1', 'ana', 'ana@x.com', 'ana@x.com', 'Ana', '2026-01-01T00:00:00.000Z')");
    // No WHERE is needed, as the table holds a single account.
    db.prepare("UPDATE accounts SET password_hash = ?1").bind(1, std::string(hash)).run();
    db.exec("INSERT INTO organizations VALUES ('o1', 'Mesa', '[]', 'ABCD-EFGH', 0);"
            "INSERT INTO organization_members VALUES ('o1', 'a1', 'MEMBRO', 0)");
    // Supplies the access token for the request and the device row that is counted afterwards.
    const auto tokens = db.transaction([&] { return server::open_device_session(db, clock.now_ms(), "a1", "Casa", 900); });

    server::Router router;
    server::DeletionPart part;
    // Deletes first and throws afterwards, so there is a write of its own to undo and not just
    // those of the deletion around it.
    part.forget = [](server::Database& d, const std::string& account) {
      d.prepare("DELETE FROM organization_members WHERE account_id = ?1").bind(1, account).run();
      throw std::runtime_error("a tabela da área falhou");
    };
    server::add_deletion_routes(router, ctx, {part});
    // The request is built by hand and given straight to the router, so no network is involved and
    // the exception reaches the test.
    httplib::Request req;
    req.method = "POST";
    req.target = "/v1/me/delete";
    req.path = req.target;
    req.body = R"({"confirm":"ana","password":"segredo123"})";
    req.headers.emplace("Authorization", "Bearer " + tokens.access_token);
    EXPECT_THROW(router.dispatch(req), std::runtime_error);

    // Each table held one row before the request. A count of 1 in all three means that the
    // deletion was undone as a whole, including the membership the part had already removed.
    for (const char* sql : {"SELECT COUNT(*) FROM accounts", "SELECT COUNT(*) FROM devices",
                            "SELECT COUNT(*) FROM organization_members"}) {
      auto st = db.prepare(sql);
      ASSERT_TRUE(st.step());
      EXPECT_EQ(st.integer(0), 1) << sql;
    }
    // No mail was written either: nobody is told of a deletion that did not happen.
    EXPECT_FALSE(fs::exists(dir / "correio.jsonl"));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace norvo::test
