// Runs the built norvo-invoke as a user would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/json.h"
#include "fixtures/db_fixture.h"
#include "fixtures/tool_run.h"

namespace {

using norvo::test::invoke;
using norvo::test::ToolRun;

// The two kinds of failure have different statuses: a command that runs and is refused gives 1
// with its JSON on standard error, while a command line with no call in it gives 2 and the usage
// text.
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
  // "db_bootstrap_local" does not look like JSON, so the tool reads it as the next name and the
  // first call gets "{}".
  EXPECT_EQ(two.status, 0) << two.err;
  // rfind from position 0 matches only at the very start, so this pins the order too: the first
  // answer, a line break, then the bootstrap's object.
  EXPECT_EQ(two.out.rfind("true\n{\"deviceId\":", 0), 0u) << two.out;

  // Without --data each run gets a new folder, so the user bootstrapped by the run above is gone
  // and the listing finds no session. The storage check after it would print "true"; the empty
  // output shows it was not reached.
  ToolRun stopped = invoke({"db_list_workspaces", "{}", "check_local_storage"});
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(stopped.out, "");
  EXPECT_EQ(stopped.err,
            "{\"code\":\"NO_ACTIVE_SESSION\",\"message\":\"Nenhuma sessão de usuário ativa "
            "encontrada.\"}\n");
}

TEST(NorvoInvokeTest, KeepsTheDataFolderItWasGiven) {
  // The process id keeps test processes running at once out of each other's folder. Clearing it
  // first matters because ids are reused and a run that died may have left a database there.
  auto data = std::filesystem::temp_directory_path() /
              ("norvo-invoke-data-" + std::to_string(getpid()));
  std::filesystem::remove_all(data);
  ToolRun first = invoke({"--data", data.string(), "db_bootstrap_local"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(data / "norvo.db"));
  EXPECT_TRUE(std::filesystem::is_directory(data / "logs"));
  // The second run finds the first run's user.
  ToolRun second = invoke({"--data=" + data.string(), "db_bootstrap_local"});
  // Both spellings, "--data DIR" and "--data=DIR", must lead to the same folder, or this run would
  // create a new user.
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(second.out.find("\"isNew\":false"), std::string::npos) << second.out;
  std::filesystem::remove_all(data);
}

// Everything under `dir` with its kind, size and change time: a file made
// and removed again still leaves its folder's time changed.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  auto add = [&](const std::filesystem::path& p) {
    struct stat st {};
    // lstat describes a symbolic link itself instead of its target. A path that cannot be read is
    // left out, so it shows up as a difference only if the other snapshot has it.
    if (lstat(p.c_str(), &st) != 0) return;
    // The mode carries both file kind and permissions. The status-change time also catches edits
    // that keep the size or put the modification time back.
    out[p.string()] = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                      std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) +
                      " " + std::to_string(st.st_ctim.tv_nsec);
  };
  // The recursive iterator yields only what lies below the folder, so the folder itself is added
  // by hand; without it, a file made and removed directly in it would go unnoticed.
  add(dir);
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) add(e.path());
  return out;
}

TEST(NorvoInvokeTest, NeverTouchesTheUsersRealProfile) {
  norvo::testing::TempDir root;
  const auto home = root.path() / "home";
  const auto tmp = root.path() / "tmp";
  const auto data = root.path() / "dados";
  std::filesystem::create_directories(home / ".config");
  std::filesystem::create_directories(home / ".local" / "share");
  std::filesystem::create_directories(home / "Documentos");
  std::filesystem::create_directories(tmp);
  // Names a documents folder inside the fake home, so a command that looks it up there and writes
  // to it would change the snapshot.
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Documentos\"\n";
  const std::map<std::string, std::string> env = {
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_DATA_HOME", (home / ".local" / "share").string()},
      {"TMPDIR", tmp.string()},
  };
  // Must come after the last setup write and before the first run, since anything created in
  // between would count as a change.
  const auto before = snapshot(home);

  // Each of these reaches the data folder, the documents folder, the
  // autostart entry or the desktop.
  const std::vector<std::string> desktop = {
      "app_info", "open_data_folder", "open_user_backups_folder", "autostart_set",
      R"({"enabled":true})", "autostart_get", "app_notify", R"({"title":"Sessão","body":"Hoje"})",
      "calendar_import_open_google_export", "open_notice_link", R"({"url":"https://norvo.app/aviso"})",
      "reminders_test", "db_bootstrap_local"};
  // The same commands run twice, once on a named folder and once on a temporary one, because both
  // ways must leave the home alone.
  std::vector<std::string> with_data = {"--data", data.string()};
  with_data.insert(with_data.end(), desktop.begin(), desktop.end());
  ToolRun given = invoke(with_data, env);
  ASSERT_EQ(given.status, 0) << given.err;
  ToolRun temporary = invoke(desktop, env);
  ASSERT_EQ(temporary.status, 0) << temporary.err;

  EXPECT_EQ(snapshot(home), before);
  // TMPDIR points here, so the second run made its data folder inside it and must have removed it
  // on exit.
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the temporary data folder was left behind";

  // app_info is the first command and each answer is one line, so the text up to the first line
  // break is its answer.
  const auto info = norvo::json::parse(given.out.substr(0, given.out.find('\n')));
  EXPECT_EQ(info["dataDir"], data.string());
  EXPECT_EQ(info["backupsDir"], (data / "backups").string());
  EXPECT_EQ(info["isIsolatedProfile"], true);
  EXPECT_TRUE(std::filesystem::is_directory(data / "backups-manuais"));
  // The autostart entry was really written, but under the "casa" home inside the data folder.
  EXPECT_TRUE(std::filesystem::is_regular_file(data / "casa" / ".config" / "autostart" /
                                               "com.zentharovilmanex.norvo.desktop"));
  const std::string log = norvo::test::slurp(data / "logs" / "norvo.log");
  // The last two literals are wrapped in std::string because all elements of a braced list must
  // have one type for the loop to deduce it.
  for (const std::string& line :
       {"[norvo-invoke] Abrir pasta: " + data.string() + "\n",
        "[norvo-invoke] Abrir pasta: " + (data / "backups-manuais").string() + "\n",
        std::string("[norvo-invoke] Notificação: Sessão — Hoje\n"),
        std::string("[norvo-invoke] Abrir endereço: https://norvo.app/aviso\n")})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

}  // namespace
