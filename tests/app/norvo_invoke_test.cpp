// Runs the built norvo-invoke as a user would.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ToolRun {
  // Stays -1 when the program did not exit normally, for example when a signal ended it.
  int status = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Output goes to files, not pipes, so the child cannot block on a full pipe while the parent waits
// for it. The arguments are taken by value because execv wants writable char pointers.
ToolRun invoke(std::vector<std::string> args) {
  auto dir = std::filesystem::temp_directory_path() /
             ("norvo-invoke-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto out = dir / "out", err = dir / "err";
  pid_t pid = fork();
  if (pid == 0) {
    std::freopen(out.c_str(), "w", stdout);
    std::freopen(err.c_str(), "w", stderr);
    std::vector<char*> argv;
    std::string exe = NORVO_INVOKE_PATH;
    argv.push_back(exe.data());
    for (auto& a : args) argv.push_back(a.data());
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    // Reached only if execv failed. _exit ends the child without running the test program's exit
    // handlers a second time; 127 is the shell's status for a command not found.
    _exit(127);
  }
  int status = 0;
  // The files are complete only once the child has ended, so the wait comes before reading them.
  waitpid(pid, &status, 0);
  ToolRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
  std::filesystem::remove_all(dir);
  return r;
}

TEST(NorvoInvokeTest, PrintsAnswersAndStopsAtTheFirstFailure) {
  ToolRun unknown = invoke({"no_such_command", "{}"});
  // Status 1 means a command was refused, 2 below means the tool was called wrongly.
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
  // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
  // generated id open.
  EXPECT_EQ(two.out.rfind("true\n{\"deviceId\":", 0), 0u) << two.out;

  // The empty output proves the stop: had check_local_storage still run, it would have printed
  // "true".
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
  // Process ids are reused, so a folder left by an earlier run could carry the same name.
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
