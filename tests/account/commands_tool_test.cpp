// The account commands through the built norvo-invoke, as a developer runs
// them against a norvo-server: the session lives in the run's data folder
// (readable by its owner only) and survives from one run to the next.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/json.h"
#include "fakes/norvo_server.h"
#include "fixtures/db_fixture.h"
#include "fixtures/tool_run.h"

namespace norvo::test {
namespace {

TEST(AccountCommandsTool, SignedInRunsFollowEachOtherThroughTheDataFolder) {
  NorvoServer server;
  testing::TempDir folder;
  std::map<std::string, std::string> env;
  for (const auto& [k, v] : server.env()) env[k] = v;
  const std::string dir = folder.path().string();

  const ToolRun signed_up = invoke(
      {"--data", dir, "account_register",
       R"({"input":{"username":"ana.silva","email":"ana@example.com","phone":"(11) 98765-4321","password":"segredo123","displayName":"Ana"}})"},
      env);
  ASSERT_EQ(signed_up.status, 0) << signed_up.err;
  struct stat st {};
  ASSERT_EQ(::stat((folder.path() / "sessao-conta.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const ToolRun status = invoke({"--data", dir, "account_status"}, env);
  ASSERT_EQ(status.status, 0) << status.err;
  const json::Value s = json::parse(status.out);
  EXPECT_TRUE(s["signedIn"].get<bool>());
  EXPECT_FALSE(s["offline"].get<bool>());
  EXPECT_EQ(s["account"]["username"], "ana.silva");
  // The run after a start renews its access token first.
  EXPECT_EQ(server.requests("/v1/auth/refresh"), 1);
  const std::string log = slurp(folder.path() / "logs" / "norvo.log");
  // One entry: the session of this data folder's own profile.
  const json::Value kept = json::parse(slurp(folder.path() / "sessao-conta.json"));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept.begin().key().rfind("Norvo/conta/teste-", 0), 0u);
  const std::string token = kept.begin()->get<std::string>();
  ASSERT_FALSE(token.empty());
  EXPECT_EQ(log.find(token), std::string::npos);

  const ToolRun out = invoke({"--data", dir, "account_logout", "account_status"}, env);
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "null\n{\"signedIn\":false,\"account\":null,\"offline\":false}\n");
}

}  // namespace
}  // namespace norvo::test
