// Redeeming an organization's code and leaving it, against the real
// norvo-server: the list answered and kept, and the server's refusals.
#include <gtest/gtest.h>

#include "sharing/organizations_join.h"
#include "store/rows.h"
#include "sync/sync_world.h"

namespace norvo::sharing::test {
namespace {

using sync::test::Computer;
using sync::test::error_of;

// Checks that the list a redeem or a leave answers is the same list the computer keeps in its
// settings, and that a refused operation writes nothing there. Codes are made by the server's own
// admin command, then redeemed through the signed-in computer's client and database. Both sides
// are compared as JSON text, so key order and feature order count too. Refusals are either the
// real server's or faults set on a path just before the call.
class OrganizationsJoin : public ::testing::Test {
 protected:
  void SetUp() override { ana.sign_up("ana"); }

  // Creates an organization on the server and returns its code, which is the last line the command
  // prints. The option is repeated before each feature, so two features add four words. The exit
  // code is checked with EXPECT because a fatal assertion cannot be used in a function that
  // returns a value.
  std::string made(const std::string& name, const std::vector<std::string>& features) {
    std::vector<std::string> words{"organizacao", name};
    for (const auto& f : features) {
      words.push_back("--recurso");
      words.push_back(f);
    }
    const auto r = server.admin(words);
    EXPECT_EQ(r.exit_code, 0) << r.last_line;
    return r.last_line;
  }
  // Writes a list through the objects' own to_json, in list order, so that it can be compared byte
  // for byte with the stored setting.
  std::string answered(const std::vector<account::OrganizationDto>& list) {
    json::Ordered out = json::Ordered::array();
    for (const auto& o : list) out.push_back(o.to_json());
    return json::write(out);
  }
  // Tells a setting that was never written (nullopt) from one that holds an empty list ("[]"); the
  // refusal tests rely on that difference.
  std::optional<std::string> kept() {
    return ana.conn([](sqlite3* c) -> std::optional<std::string> {
      db::Statement st(c, "SELECT value_json FROM app_settings WHERE key = 'account.organizations'");
      if (!st.step()) return std::nullopt;
      return st.text(0);
    });
  }

  // Must come before the computer, which is built on it.
  norvo::test::NorvoServer server;
  Computer ana{server};
};

TEST_F(OrganizationsJoin, ARedeemedCodeAnswersTheOrganizationAndLeavingEmptiesTheList) {
  const std::string code = made("Guilda do Norte", {"registro-de-sessoes", "calendario"});
  const auto joined = sync_redeem_code(*ana.client, ana.db(), code);
  ASSERT_EQ(joined.size(), 1u);
  const std::string text = answered(joined);
  // The id is generated by the server, so it is taken from the answer; the rest is literal and
  // fixes the key order and the order in which the features were given.
  EXPECT_EQ(text, R"([{"organizationId":")" + joined[0].organization_id +
                      R"(","name":"Guilda do Norte","features":["registro-de-sessoes","calendario"],"role":"MEMBRO"}])");
  EXPECT_EQ(kept(), text);
  // Typed the way people do.
  std::string typed = " " + code + " ";
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char may hold.
  for (char& ch : typed) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // The account is already a member here: a second redeem of the code answers the same single
  // entry instead of adding another.
  EXPECT_EQ(answered(sync_redeem_code(*ana.client, ana.db(), typed)), text);

  EXPECT_TRUE(sync_leave_organization(*ana.client, ana.db(), joined[0].organization_id).empty());
  // After a leave the setting stays in place with an empty list; the row is not deleted.
  EXPECT_EQ(kept(), "[]");
}

TEST_F(OrganizationsJoin, RefusalsAnswerTheServersMessageOrTheOperationsOwn) {
  const std::string code = made("Guilda", {});
  // An error body with a code but no message, which makes the operation fall back on its own text.
  const json::Value wordless = json::parse(R"({"error":{"code":"X"}})");
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::function<void()> call;
    std::string message;
  };
  // The code is captured by value because the reference parameter ends when this outer lambda
  // returns, long before the case is run.
  auto redeem = [&](const std::string& c) { return [&, c] { sync_redeem_code(*ana.client, ana.db(), c); }; };
  auto leave = [&](const std::string& id) { return [&, id] { sync_leave_organization(*ana.client, ana.db(), id); }; };
  // The cases share one server and run in this order. The last one needs its redeem to reach the
  // real server, so the fault set on that path by the second case has to be spent by then. It is
  // also the one that leaves the account a member, which the check after the loop counts.
  const std::vector<Case> cases = {
      {"a wrong code", [] {}, redeem("ZZZZ-ZZZZ"), "Código de organização inválido."},
      {"a refusal without a message", [&] { server.fault_status("/v1/sync/organizations/redeem", 400, wordless); },
       redeem(code), "Não foi possível usar o código."},
      // Sent as two segments, the path would be unknown to the server.
      {"an id with a slash stays one segment", [] {}, leave("o/1"), "Organização não encontrada."},
      {"a leave refused without a message",
       [&] { server.fault_status("/v1/sync/organizations/o1", 500, wordless); }, leave("o1"),
       "Não foi possível sair da organização."},
      {"a list refused after the redeem",
       [&] { server.fault_status("/v1/sync/organizations", 503, json::Value::object()); }, redeem(code),
       "Falha ao buscar as organizações da conta."},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    t.fault();
    const CommandError e = error_of(t.call);
    EXPECT_EQ(e.code, CommandErrorCode::StorageError);
    EXPECT_EQ(e.message, t.message);
    // Nothing may be kept after any refusal, including the case where the redeem went through and
    // the list did not.
    EXPECT_EQ(kept(), std::nullopt);
  }
  // The redeem whose list was refused stays done on the server.
  EXPECT_EQ(account::fetch_account_organizations(*ana.client, ana.db()).size(), 1u);
}

TEST_F(OrganizationsJoin, ASessionEndedOnTheServerAnswersNoActiveSessionAndSignsOut) {
  const std::string code = made("Guilda", {});
  const json::Value ended = json::parse(R"({"error":{"code":"UNAUTHORIZED","message":"Sessão expirada. Entre de novo."}})");
  server.fault_status("/v1/sync/organizations/redeem", 401, ended);
  // The refresh is refused as well; otherwise the client could renew the session after the first
  // 401 and the end of the session would not be reached.
  server.fault_status("/v1/auth/refresh", 401, ended);
  const CommandError e = error_of([&] { sync_redeem_code(*ana.client, ana.db(), code); });
  EXPECT_EQ(e.code, CommandErrorCode::NoActiveSession);
  EXPECT_EQ(e.message, "Sessão expirada. Entre de novo.");
  // The stored session is dropped too, so later calls start as signed out.
  EXPECT_FALSE(ana.client->has_stored_session());
  EXPECT_EQ(kept(), std::nullopt);
}

TEST_F(OrganizationsJoin, WithoutASessionNothingIsAsked) {
  // A second computer that never signs in; the fixture's own is signed in to the same server, so
  // the refusal depends on this computer's state.
  Computer none{server};
  EXPECT_EQ(error_of([&] { sync_redeem_code(*none.client, none.db(), "ABCD-EFGH"); }).message,
            "Entre na sua conta primeiro.");
}

}  // namespace
}  // namespace norvo::sharing::test
