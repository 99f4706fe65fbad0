#include <gtest/gtest.h>

#include <sodium.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/json.h"
#include "fakes/norvo_server.h"
#include "server/account/deletion.h"
#include "server/account/sessions.h"

namespace norvo::test {
namespace {

using json::Value;
namespace fs = std::filesystem;

std::string error_code(const NorvoServer::Answer& a) {
  return a.body.is_object() && a.body.contains("error") ? a.body["error"]["code"].get<std::string>() : "";
}

class ServerAccountDeletion : public ::testing::Test {
 protected:
  NorvoServer::Answer remove(const std::string& token, const std::string& confirm, const Value& password) {
    return server.call("POST", "/me/delete", json::write(Value{{"confirm", confirm}, {"password", password}}), token);
  }
  NorvoServer server;
};

TEST_F(ServerAccountDeletion, TheConfirmationIsTheUserNameAndAWrongPasswordIsNever401) {
  auto ana = server.sign_up("ana.silva");
  auto check = server.call("GET", "/me/deletion", std::nullopt, ana.access_token);
  ASSERT_EQ(check.status, 200);
  EXPECT_EQ(check.text, R"({"needsPassword":true,"blockedWorkspaces":[]})");
  struct Case {
    std::string confirm;
    Value password;
    int status;
    const char* code;
  };
  for (const Case& c : std::vector<Case>{
           {"ana", "segredo123", 400, "INVALID_CONFIRMATION"},
           {"", "segredo123", 400, "INVALID_CONFIRMATION"},
           {"@@ana.silva", "segredo123", 400, "INVALID_CONFIRMATION"},
           {"ana.silva", "errada", 403, "WRONG_PASSWORD"},
           {"ana.silva", nullptr, 403, "WRONG_PASSWORD"},
           {"ana.silva", "", 403, "WRONG_PASSWORD"},
       }) {
    SCOPED_TRACE(c.confirm + " " + json::write(c.password));
    auto a = remove(ana.access_token, c.confirm, c.password);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(error_code(a), c.code);
  }
  EXPECT_EQ(server.call("GET", "/me", std::nullopt, ana.access_token).status, 200);
  EXPECT_EQ(error_code(server.call("POST", "/me/delete", R"({"confirm":"ana.silva"})", ana.access_token)), "INVALID_REQUEST");
  // Trimmed, one "@" dropped, case ignored.
  EXPECT_EQ(remove(ana.access_token, "  @Ana.Silva ", "segredo123").status, 200);
}

TEST_F(ServerAccountDeletion, EverySessionEndsTheReportsStayAndAMailGoesOut) {
  auto ana = server.sign_up("ana");
  auto laptop = server.call("POST", "/auth/login",
                            json::write(Value{{"login", "ana"}, {"password", "segredo123"}, {"deviceName", "Note"}}));
  ASSERT_EQ(server.call("POST", "/feedback",
                        R"({"appVersion":"1","images":[],"kind":"problema","text":"Some tudo\nmais"})", ana.access_token)
                .status,
            200);
  ASSERT_EQ(server.admin({"organizacao", "Mesa", "--recurso", "registro-de-sessoes", "--membro", "ana"}).exit_code, 0);
  auto bia = server.sign_up("bia");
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
  EXPECT_EQ(reports.body[0]["autor"]["nome"], "Conta apagada");
  EXPECT_EQ(reports.body[0]["titulo"], "Some tudo");
  // The name is free again, and the new account has no organization.
  auto again = server.sign_up("ana");
  EXPECT_EQ(server.call("GET", "/sync/organizations", std::nullopt, again.access_token).text, R"({"organizations":[]})");
}

// A part of a later area that fails midway leaves the account whole.
TEST(ServerAccountDeletionParts, AFailingPartUndoesEveryWriteOfTheDeletion) {
  std::string tmpl = (fs::temp_directory_path() / "norvo-servidor-apagar-XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  {
    server::Database db(dir / "servidor.db");
    server::ServerClock clock;
    server::Outbox outbox(dir / "correio.jsonl", clock);
    server::AccountContext ctx{db, clock, outbox, 900};
    char hash[crypto_pwhash_STRBYTES];
    ASSERT_EQ(crypto_pwhash_str(hash, "segredo123", 10, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                crypto_pwhash_MEMLIMIT_INTERACTIVE),
              0);
    db.exec("INSERT INTO accounts (id, username, email, email_key, display_name, created_at) "
            "VALUES ('a1', 'ana', 'ana@x.com', 'ana@x.com', 'Ana', '2026-01-01T00:00:00.000Z')");
    db.prepare("UPDATE accounts SET password_hash = ?1").bind(1, std::string(hash)).run();
    db.exec("INSERT INTO organizations VALUES ('o1', 'Mesa', '[]', 'ABCD-EFGH', 0);"
            "INSERT INTO organization_members VALUES ('o1', 'a1', 'MEMBRO', 0)");
    const auto tokens = db.transaction([&] { return server::open_device_session(db, clock.now_ms(), "a1", "Casa", 900); });

    server::Router router;
    server::DeletionPart part;
    part.forget = [](server::Database& d, const std::string& account) {
      d.prepare("DELETE FROM organization_members WHERE account_id = ?1").bind(1, account).run();
      throw std::runtime_error("a tabela da área falhou");
    };
    server::add_deletion_routes(router, ctx, {part});
    httplib::Request req;
    req.method = "POST";
    req.target = "/v1/me/delete";
    req.path = req.target;
    req.body = R"({"confirm":"ana","password":"segredo123"})";
    req.headers.emplace("Authorization", "Bearer " + tokens.access_token);
    EXPECT_THROW(router.dispatch(req), std::runtime_error);

    for (const char* sql : {"SELECT COUNT(*) FROM accounts", "SELECT COUNT(*) FROM devices",
                            "SELECT COUNT(*) FROM organization_members"}) {
      auto st = db.prepare(sql);
      ASSERT_TRUE(st.step());
      EXPECT_EQ(st.integer(0), 1) << sql;
    }
    EXPECT_FALSE(fs::exists(dir / "correio.jsonl"));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace norvo::test
