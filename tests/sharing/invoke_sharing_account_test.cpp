// Folders of one account, each a norvo-invoke --stdin run against the real
// norvo-server, through the commands of the page: a third folder gets the
// account key approved by the first, and the first redeems an
// organization's code and leaves it.

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/json.h"
#include "fakes/norvo_server.h"
#include "fixtures/db_fixture.h"
#include "fixtures/invoke_run.h"

namespace norvo::sharing::test {
namespace {

namespace fs = std::filesystem;
using norvo::test::InvokeRun;
using norvo::test::slurp;

// Drives one account from separate program folders that talk to one shared server process, naming
// commands and comparing their JSON answers. The fixture leaves folder A registered and holding
// the account key, so a test starts from a computer that can approve others. Commands build on the
// state earlier ones left in the folder: bootstrap comes before registering or signing in, and
// setup is begun before it is finished. What passes between the folders, such as an approval
// request, goes through the server.
class SharingAccountInvoke : public ::testing::Test {
 protected:
  void SetUp() override {
    a.ok("db_bootstrap_local");
    a.ok("account_register", json::parse(R"({"input":{"username":"ana","email":"ana@example.com",)"
                                         R"("phone":"(11) 98765-4321","password":"segredo123","displayName":"Ana"}})"));
    const json::Value setup = a.ok("sync_begin_setup");
    const std::string key = setup["recoveryKey"];
    json::Value answers = json::Value::array();
    // The asked positions count from 1, and the key is read as groups of four characters with one
    // separator between them, a stride of five. Position 3 gives (3 - 1) * 5 = 10, so characters
    // 10 to 13 are the answer. A position of 0 would wrap the unsigned subtraction, so the server
    // must count from 1.
    for (const auto& p : setup["ask"]) answers.push_back(key.substr((p.get<std::size_t>() - 1) * 5, 4));
    a.ok("sync_finish_setup", {{"answers", answers}});
  }

  // Declared before the folder run because the initializer of `a` calls server.env() and
  // dir.path(); members are built in the order they are declared.
  norvo::test::NorvoServer server;
  testing::TempDir dir;
  InvokeRun a{dir.path() / "A", server.env()};
};

TEST_F(SharingAccountInvoke, AThirdFolderIsApprovedByTheFirstAndHoldsTheKey) {
  InvokeRun c(dir.path() / "C", server.env());
  c.ok("db_bootstrap_local");
  c.ok("account_login", {{"login", "ana"}, {"password", "segredo123"}});
  const json::Value request = c.ok("sync_request_approval");
  const json::Value listed = a.ok("sync_pending_approvals");
  // Fatal, because the next lines index the first entry.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["approvalId"], request["approvalId"]);
  // Both folders must show the same code for the same request.
  EXPECT_EQ(listed[0]["code"], request["code"]);
  EXPECT_EQ(c.ok("sync_check_approval"), "PENDING");

  EXPECT_EQ(a.ok("sync_approve_device", {{"approvalId", request["approvalId"]}}), nullptr);
  EXPECT_EQ(c.ok("sync_check_approval"), "APPROVED");
  // The approval is reported once: the check that answers APPROVED also ends the request, so a
  // repeated check finds none.
  EXPECT_EQ(c.ok("sync_check_approval"), "NONE");
  // Only a computer in NEEDS_RECOVERY asks; this one is READY now.
  EXPECT_NE(c.refused("sync_request_approval").find("Este computador já tem a chave da conta."), std::string::npos);
  EXPECT_EQ(c.ok("sync_remote_workspaces"), json::Value::array());
}

TEST_F(SharingAccountInvoke, ACodeJoinsAnOrganizationWithItsFeaturesAndLeavingEmptiesTheList) {
  const auto made = server.admin({"organizacao", "Guilda do Norte", "--recurso", "registro-de-sessoes"});
  ASSERT_EQ(made.exit_code, 0) << made.last_line;
  // The last line printed by the server's admin command is the code itself, handed on as it is.
  const json::Value joined = a.ok("sync_redeem_code", {{"code", made.last_line}});
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(joined[0]["name"], "Guilda do Norte");
  EXPECT_EQ(joined[0]["features"], json::parse(R"(["registro-de-sessoes"])"));
  EXPECT_EQ(joined[0]["role"], "MEMBRO");
  EXPECT_EQ(a.ok("sync_organizations"), joined);
  EXPECT_NE(a.refused("sync_redeem_code", {{"code", "ZZZZ-ZZZZ"}}).find("Código de organização inválido."),
            std::string::npos);
  // Leaving answers the list that remains, here an empty array rather than null.
  EXPECT_EQ(a.ok("sync_leave_organization", {{"organizationId", joined[0]["organizationId"]}}), json::Value::array());
}

}  // namespace
}  // namespace norvo::sharing::test
