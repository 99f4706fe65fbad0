// The account's organizations through sync_organizations against the real
// server, and how the server's list is read.
#include <gtest/gtest.h>

#include "account/organizations.h"
#include "server_world.h"

namespace norvo::account::test {
namespace {

class AccountOrganizations : public ServerWorld {};

TEST_F(AccountOrganizations, AnOrganizationWithTheSessionFeatureIsAnsweredAndKept) {
  sign_up("ana");
  EXPECT_EQ(call("sync_organizations").json, "[]");
  // An empty list is stored as "[]", which differs from having no row, the state of a computer
  // that never synchronized.
  EXPECT_EQ(setting(kOrganizationsKey), "[]");
  const auto made = server.admin({"organizacao", "Mesa de Quinta", "--recurso", "registro-de-sessoes", "--membro", "ana"});
  ASSERT_EQ(made.exit_code, 0) << made.last_line;
  EXPECT_EQ(made.last_line.size(), 9u);
  const Answer a = call("sync_organizations");
  ASSERT_TRUE(a.ok) << a.json;
  const json::Value list = json::parse(a.json);
  ASSERT_EQ(list.size(), 1u);
  // The server makes up the id, so it is read back from the answer. The rest is compared as text,
  // which also fixes the order of the fields.
  EXPECT_EQ(a.json, R"([{"organizationId":")" + list[0]["organizationId"].get<std::string>() +
                        R"(","name":"Mesa de Quinta","features":["registro-de-sessoes"],"role":"MEMBRO"}])");
  EXPECT_EQ(setting(kOrganizationsKey), a.json);
}

TEST_F(AccountOrganizations, ARefusalKeepsTheListThatWasThere) {
  sign_up("ana");
  ASSERT_TRUE(call("sync_organizations").ok);
  // Value and time are joined so that rewriting the same list under a new time would show up too.
  const auto before = tdb.text("SELECT value_json || updated_at FROM app_settings WHERE key = 'account.organizations'");
  // The server's own message is passed on, but its code is not: FORBIDDEN arrives at the page as
  // STORAGE_ERROR.
  server.fault_status("/v1/sync/organizations", 403, json::parse(R"({"error":{"code":"FORBIDDEN","message":"Não pode."}})"));
  json::Value e = refused("sync_organizations");
  EXPECT_EQ(e["code"], "STORAGE_ERROR");
  EXPECT_EQ(e["message"], "Não pode.");
  // This reply is not JSON and carries no message to pass on, so the command falls back to its own
  // text.
  server.fault_status_text("/v1/sync/organizations", 502, "fora");
  EXPECT_EQ(refused("sync_organizations")["message"], "Falha ao buscar as organizações da conta.");
  EXPECT_EQ(tdb.text("SELECT value_json || updated_at FROM app_settings WHERE key = 'account.organizations'"), before);
  server.kill_now();
  clock.advance(std::chrono::seconds(900));
  EXPECT_EQ(refused("sync_organizations")["message"], "Sem conexão com o servidor do Norvo. Confira a internet e tente de novo.");
}

TEST_F(AccountOrganizations, WithoutASessionNothingIsSent) {
  EXPECT_EQ(refused("sync_organizations")["message"], "Entre na sua conta do Norvo para sincronizar.");
  // The missing session is noticed locally. No row is written either, not even an empty list.
  EXPECT_TRUE(transport->sent().empty());
  EXPECT_EQ(setting(kOrganizationsKey), std::nullopt);
}

// One bad element empties the whole result: in the fourth row the good "o1" is lost because its
// neighbour has no role. Missing features count as an empty list, but null or a number inside them
// is an error. Unknown fields are ignored, and an element may also be an array in the order id,
// name, features, role.
TEST(AccountOrganizationsReading, AListWithAnUnreadableElementIsEmpty) {
  const std::string one = R"({"organizationId":"o1","name":"Mesa","features":["a"],"role":"MEMBRO"})";
  struct Case {
    std::string reply;
    std::string kept;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"organizations":[)" + one + "]}", "[" + one + "]"},
           {R"({"organizations":[{"role":"DONO","x":1,"name":"B","organizationId":"o2"}]})",
            R"([{"organizationId":"o2","name":"B","features":[],"role":"DONO"}])"},
           {R"({"organizations":[["o3","C",["f"],"MEMBRO"]]})", R"([{"organizationId":"o3","name":"C","features":["f"],"role":"MEMBRO"}])"},
           {R"({"organizations":[)" + one + R"(,{"organizationId":"o2","name":"B","features":[]}]})", "[]"},
           {R"({"organizations":[{"organizationId":"o2","name":"B","features":null,"role":"M"}]})", "[]"},
           {R"({"organizations":[{"organizationId":"o2","name":"B","features":[1],"role":"M"}]})", "[]"},
           {R"({"organizations":{}})", "[]"},
           {R"({})", "[]"},
           {"null", "[]"},
       }) {
    // The ordered kind of JSON keeps the fields as to_json adds them, which the text comparison
    // needs.
    json::Ordered kept = json::Ordered::array();
    for (const auto& o : organizations_of_reply(json::parse(c.reply))) kept.push_back(o.to_json());
    EXPECT_EQ(json::write(kept), c.kept) << c.reply;
  }
}

}  // namespace
}  // namespace norvo::account::test
