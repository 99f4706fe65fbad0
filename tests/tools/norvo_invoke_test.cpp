// Runs the built norvo-invoke as a user would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fixtures/tool_run.h"

namespace {

using norvo::test::invoke;
using norvo::test::ToolRun;

TEST(NorvoInvokeTest, PrintsAnswersAndStopsAtTheFirstFailure) {
  ToolRun unknown = invoke({"no_such_command", "{}"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "\"Comando não encontrado: no_such_command\"\n");

  ToolRun usage = invoke({});
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("uso: norvo-invoke"), std::string::npos);
}

TEST(NorvoInvokeTest, RunsSeveralCommandsOnARealDatabase) {
  ToolRun check = invoke({"check_local_storage", "{}"});
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out, "true\n");

  // Arguments may be left out; each answer is one line.
  ToolRun two = invoke({"check_local_storage", "db_bootstrap_local"});
  EXPECT_EQ(two.status, 0) << two.err;
  EXPECT_EQ(two.out.rfind("true\n{\"deviceId\":", 0), 0u) << two.out;

  ToolRun stopped = invoke({"db_list_workspaces", "{}", "check_local_storage"});
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(stopped.out, "");
  EXPECT_EQ(stopped.err,
            "{\"code\":\"NO_ACTIVE_SESSION\",\"message\":\"Nenhuma sessão de usuário ativa "
            "encontrada.\"}\n");
}

TEST(NorvoInvokeTest, KeepsTheDataFolderItWasGiven) {
  auto data = std::filesystem::temp_directory_path() /
              ("norvo-invoke-data-" + std::to_string(getpid()));
  std::filesystem::remove_all(data);
  ToolRun first = invoke({"--data", data.string(), "db_bootstrap_local"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(data / "norvo.db"));
  EXPECT_TRUE(std::filesystem::is_directory(data / "logs"));
  // The second run finds the first run's user.
  ToolRun second = invoke({"--data=" + data.string(), "db_bootstrap_local"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("\"isNew\":false"), std::string::npos) << second.out;
  std::filesystem::remove_all(data);
}

}  // namespace
