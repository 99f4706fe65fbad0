// The account's sharing commands through the real dispatcher: an approval
// that arrives tells the page once.
#include <gtest/gtest.h>

#include <algorithm>

#include "account/server_world.h"
#include "platform/fake/fake_platform.h"
#include "sharing/device_approval.h"
#include "sync/keys/recovery.h"
#include "sync/sync_world.h"

namespace norvo::sharing::test {
namespace {

// Commands go through the dispatcher with a fake window host in place, which records broadcasts
// for the tests to count. A second computer of the same account plays the approver and must finish
// its recovery setup before it approves anything.
class SharingAccountCommands : public account::test::ServerWorld {
 protected:
  void SetUp() override {
    ServerWorld::SetUp();
    install_platform_services({.windows = &host, .dialogs = &dialogs, .secrets = &keyring});
  }

  // Counts exact matches of the whole entry, event name and payload joined by a colon, so another
  // payload would not be counted.
  std::size_t broadcasts(const std::string& entry) const {
    return static_cast<std::size_t>(std::count(host.broadcasts.begin(), host.broadcasts.end(), entry));
  }

  platform::FakeWindowHost host;
};

TEST_F(SharingAccountCommands, AnApprovalThatArrivesTellsThePageOnce) {
  sync::test::Computer approver{server};
  approver.sign_up("ana");
  const sync::RecoverySetupDto dto = sync::sync_begin_setup(*approver.engine);
  std::vector<std::string> answers;
  for (int p : dto.ask) answers.push_back(dto.recovery_key.substr(static_cast<std::size_t>(p - 1) * 5, 4));
  sync::sync_finish_setup(*approver.engine, approver.db(), answers);

  ok("account_login", R"({"login":"ana","password":"segredo123"})");
  const json::Value request = ok("sync_request_approval");
  EXPECT_EQ(ok("sync_check_approval"), "PENDING");
  sync_approve_device(*approver.engine, request["approvalId"]);
  // Approving on the other computer sends nothing here. The broadcast comes with the check that
  // finds APPROVED; the next check answers NONE and adds no second one, so the total stays 1.
  EXPECT_EQ(broadcasts("sync://changed:null"), 0u);
  EXPECT_EQ(ok("sync_check_approval"), "APPROVED");
  EXPECT_EQ(ok("sync_check_approval"), "NONE");
  EXPECT_EQ(broadcasts("sync://changed:null"), 1u);
}

}  // namespace
}  // namespace norvo::sharing::test
