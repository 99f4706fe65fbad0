// The backup commands through norvo-invoke, as a user's run would call them.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "core/json.h"
#include "fixtures/tool_folder.h"

namespace norvo::test {
namespace {

namespace fs = std::filesystem;

class UserBackupTool : public ToolFolder {};

TEST_F(UserBackupTool, SavesTwiceInOneSecondAndWhereTheDialogAnswers) {
  const ToolRun run = invoke({"--data", dir.path().string(), "db_bootstrap_local", "create_user_backup",
                              "{\"chooseLocation\":false}", "create_user_backup", "{\"chooseLocation\":false}",
                              "create_user_backup", "{\"chooseLocation\":true}"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<json::Value> answers;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) answers.push_back(json::parse(line));
  ASSERT_EQ(answers.size(), 4u);
  const std::string first = answers[1]["fileName"].get<std::string>();
  const std::string second = answers[2]["fileName"].get<std::string>();
  const std::regex stamped("Norvo-backup-\\d{4}-\\d{2}-\\d{2}_\\d{6}\\.norvo-backup");
  EXPECT_TRUE(std::regex_match(first, stamped)) << first;
  // The same second, or the next one when the clock ticked between them.
  if (second.find(" (2)") != std::string::npos) {
    EXPECT_EQ(second, first.substr(0, first.size() - 13) + " (2).norvo-backup");
  } else {
    EXPECT_TRUE(std::regex_match(second, stamped)) << second;
  }
  EXPECT_EQ(answers[1]["folder"].get<std::string>(), (dir.path() / "backups-manuais").string());
  EXPECT_TRUE(fs::exists(dir.path() / "backups-manuais" / first));
  EXPECT_EQ(answers[3]["folder"].get<std::string>(), (dir.path() / "salvos").string());
  EXPECT_TRUE(fs::exists(answers[3]["path"].get<std::string>()));
}

TEST_F(UserBackupTool, AnOpenDialogAnswersTheFileInAbrir) {
  ASSERT_EQ(invoke({"--data", dir.path().string(), "db_bootstrap_local", "create_user_backup",
                    "{\"chooseLocation\":false}"})
                .status,
            0);
  fs::create_directories(dir.path() / "abrir");
  for (const auto& e : fs::directory_iterator(dir.path() / "backups-manuais"))
    fs::copy_file(e.path(), dir.path() / "abrir" / "escolhido.norvo-backup");
  const json::Value summary = call("choose_backup_to_restore", "{}");
  EXPECT_EQ(summary["fileName"], "escolhido.norvo-backup");
  EXPECT_EQ(summary["noteCount"], 0);
  EXPECT_EQ(summary["notebookCount"], 0);
  EXPECT_TRUE(summary["savedAt"].get<std::string>().ends_with("+00:00"));

  fs::remove_all(dir.path() / "abrir");
  fs::create_directories(dir.path() / "abrir");
  std::ofstream(dir.path() / "abrir" / "texto.norvo-backup") << "só um texto";
  EXPECT_EQ(refusal("choose_backup_to_restore", "{}"),
            "{\"code\":\"VALIDATION_ERROR\",\"message\":\"Este arquivo não é um backup do Norvo.\"}\n");
  fs::remove_all(dir.path() / "abrir");
  EXPECT_EQ(call("choose_backup_to_restore", "{}"), json::Value());
}

}  // namespace
}  // namespace norvo::test
