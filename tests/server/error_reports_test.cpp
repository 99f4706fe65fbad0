// The errors clients send by themselves: kept grouped by kind and text,
// counted per account and version, and the staff's queue over them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "core/json.h"
#include "fakes/norvo_server.h"
#include "server/maintenance/error_reports.h"

namespace norvo::test {
namespace {

using json::Value;

// Builds the body that /erros reads from pairs of text and count. The entries share one kind and
// one fixed time, so a test varies only what it is about.
Value batch(const std::string& version, const std::vector<std::pair<std::string, int>>& texts,
            const std::string& kind = "app") {
  Value list = Value::array();
  for (const auto& [text, times] : texts)
    list.push_back({{"em", "2026-03-10T12:00:00.000Z"}, {"texto", text}, {"tipo", kind}, {"vezes", times}});
  return {{"erros", list}, {"versao", version}};
}

// Each test starts with two accounts: ana, who is on the staff and reads the queue, and bia, who
// is not. Reports are sent by either one through send, and list shows what the server made of
// them.
class ErrorReports : public ::testing::Test {
 protected:
  void SetUp() override {
    ana = server.sign_up("ana").access_token;
    bia = server.sign_up("bia").access_token;
    // The direct write to the database runs only if the admin command fails; either way ana must
    // be staff before the first list.
    ASSERT_EQ(server.admin({"equipe", "ana"}).exit_code == 0 || make_staff("ana"), true);
  }
  bool make_staff(const std::string& username) {
    sqlite3* conn = nullptr;
    if (sqlite3_open((server.data_dir() / "servidor.db").c_str(), &conn) != SQLITE_OK) return false;
    // The running server has the same file open, so a lock it holds is waited for up to 5 seconds
    // instead of failing the update at once.
    sqlite3_busy_timeout(conn, 5000);
    const bool ok = sqlite3_exec(conn, ("UPDATE accounts SET team = 1 WHERE username = '" + username + "'").c_str(),
                                 nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(conn);
    return ok;
  }
  int send(const std::string& token, const Value& body) {
    return server.call("POST", "/erros", json::write(body), token).status;
  }
  Value list(const std::string& state) {
    auto a = server.call("GET", "/moderacao/erros?estado=" + state, std::nullopt, ana);
    EXPECT_EQ(a.status, 200) << a.text;
    return a.body;
  }

  NorvoServer server;
  std::string ana, bia;
};

TEST_F(ErrorReports, SameKindAndTextGroupAcrossAccountsAndVersions) {
  EXPECT_EQ(send(bia, batch("1.0.0", {{"Falha A", 3}, {"Falha B", 1}})), 200);
  EXPECT_EQ(send(ana, batch("1.1.0", {{"Falha A", 2}})), 200);
  EXPECT_EQ(send(ana, batch("1.1.0", {{"Falha A", 1}}, "interface")), 200);
  const Value open = list("aberto");
  // Three groups from four entries: "Falha A" and "Falha B" of kind app, and "Falha A" of kind
  // interface, which stays apart although its text is the same.
  ASSERT_EQ(open.size(), 3u) << open;
  Value a;
  // Searched by kind and text, so the test doesn't depend on the order of the queue. If nothing
  // matches, the value stays null and the next check stops the test.
  for (const auto& e : open)
    if (e["texto"] == "Falha A" && e["tipo"] == "app") a = e;
  ASSERT_TRUE(a.is_object()) << open;
  // Bia's 3 and ana's 2. Ana's single report of kind interface is not added.
  EXPECT_EQ(a["vezes"], 5);
  EXPECT_EQ(a["contas"], 2);
  // The group shows the later of its two versions, while the detail below keeps both.
  EXPECT_EQ(a["versao"], "1.1.0");
  EXPECT_EQ(a["estado"], "aberto");

  const auto detail = server.call("GET", "/moderacao/erros/" + a["id"].get<std::string>(), std::nullopt, ana);
  ASSERT_EQ(detail.status, 200) << detail.text;
  EXPECT_EQ(detail.body["versoes"].size(), 2u);
  EXPECT_EQ(detail.body["pessoas"].size(), 2u);
  EXPECT_TRUE(detail.body["resolvidoEm"].is_null());
}

TEST_F(ErrorReports, AResolvedErrorComesBackOnlyFromALaterVersion) {
  send(bia, batch("1.0.0-teste.3", {{"Falha A", 1}}));
  const std::string id = list("aberto")[0]["id"].get<std::string>();
  auto set = server.call("POST", "/moderacao/erros/" + id + "/estado", R"({"estado":"resolvido"})", ana);
  ASSERT_EQ(set.status, 200) << set.text;
  EXPECT_EQ(set.body["estado"], "resolvido");
  // The version is not in the request: the server takes it from the reports it has, here the
  // single one from bia.
  EXPECT_EQ(set.body["resolvidoNaVersao"], "1.0.0-teste.3");
  EXPECT_EQ(set.body["resolvidoPor"], server.call("GET", "/me", std::nullopt, ana).body["displayName"]);
  // The change is in the staff log like every other.
  const auto log = server.call("GET", "/moderacao/registro", std::nullopt, ana);
  ASSERT_EQ(log.status, 200) << log.text;
  ASSERT_FALSE(log.body.empty());
  EXPECT_EQ(log.body[0]["acao"], "erro.resolver");
  EXPECT_EQ(log.body[0]["alvoNome"], "app: Falha A");
  EXPECT_EQ(log.body[0]["por"], set.body["resolvidoPor"]);

  send(bia, batch("1.0.0-teste.3", {{"Falha A", 1}}));
  // A report from the version it was resolved in doesn't reopen it, since that build can't hold a
  // later correction.
  EXPECT_EQ(list("aberto").size(), 0u);
  send(bia, batch("1.0.0", {{"Falha A", 1}}));
  // 1.0.0 sorts above 1.0.0-teste.3, so this one counts as later. The error moves back to the open
  // list and leaves the resolved one.
  ASSERT_EQ(list("aberto").size(), 1u);
  EXPECT_EQ(list("resolvido").size(), 0u);
}

TEST_F(ErrorReports, RefusesStrangersAndBadBatches) {
  EXPECT_EQ(server.call("GET", "/moderacao/erros?estado=todos", std::nullopt, bia).status, 403);
  // Without a token the answer is 401; bia above is known but not staff, hence 403.
  EXPECT_EQ(server.call("POST", "/erros", json::write(batch("1.0.0", {{"x", 1}}))).status, 401);
  // Each body breaks one rule: a count of zero, an empty text, a kind that clients may not send,
  // an empty version, no list, a time in the wrong form.
  const Value bad[] = {
      batch("1.0.0", {{"x", 0}}),
      batch("1.0.0", {{"", 1}}),
      batch("1.0.0", {{"x", 1}}, "servidor"),
      batch("", {{"x", 1}}),
      Value{{"versao", "1.0.0"}},
      Value{{"erros", {{{"em", "ontem"}, {"texto", "x"}, {"tipo", "app"}, {"vezes", 1}}}}, {"versao", "1.0.0"}},
      // In the record form, on a day that does not exist.
      Value{{"erros", {{{"em", "2026-02-30T12:00:00.000Z"}, {"texto", "x"}, {"tipo", "app"}, {"vezes", 1}}}},
            {"versao", "1.0.0"}},
  };
  for (const auto& b : bad) EXPECT_EQ(send(bia, b), 400) << json::write(b);
  // A refused batch stores nothing of itself.
  Value mixed = batch("1.0.0", {{"fica fora", 1}});
  // The first entry is valid and the second has a bad time, so storing entries as they are read
  // would leave "fica fora" behind.
  mixed["erros"].push_back({{"em", "x"}, {"texto", "y"}, {"tipo", "app"}, {"vezes", 1}});
  EXPECT_EQ(send(bia, mixed), 400);
  EXPECT_EQ(list("todos").size(), 0u);
}

TEST(ServerVersions, TestBuildsSortBelowTheirRelease) {
  const struct {
    const char *a, *b;
    int sign;
  } cases[] = {
      {"1.0.0", "1.0.0", 0},        {"1.0.1", "1.0.0", 1},         {"1.10.0", "1.9.9", 1},
      {"1.0.0-teste.2", "1.0.0", -1}, {"1.0.0-teste.10", "1.0.0-teste.9", 1}, {"0.9.0", "1.0.0-teste.1", -1},
  };
  for (const auto& c : cases) {
    const int r = server::compare_versions(c.a, c.b);
    // Only the sign of the result matters, so it is brought to -1, 0 or 1 first. The parts compare
    // as numbers: 1.10.0 is above 1.9.9 and teste.10 above teste.9, where plain text would say the
    // opposite.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace norvo::test
