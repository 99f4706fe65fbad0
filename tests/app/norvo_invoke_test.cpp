// Runs the built norvo-invoke as a user would.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tool_run.h"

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

TEST(NorvoInvokeTest, KeepsTheDataFolderItWasGiven) {
  auto data = std::filesystem::temp_directory_path() /
              ("norvo-invoke-data-" + std::to_string(getpid()));
  std::filesystem::remove_all(data);
  ToolRun r = invoke({"--data", data.string(), "agents_create_key"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\"Comando indisponível nesta versão: agents_create_key\"\n");
  EXPECT_TRUE(std::filesystem::is_directory(data / "logs"));
  std::filesystem::remove_all(data);
}

}  // namespace
