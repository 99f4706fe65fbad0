// Runs the built norvo-invoke as a user would: arguments in, exit status,
// standard output and standard error out.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace norvo::test {

// `status` is the exit code, or -1 when the program did not exit by itself, for example when a
// signal ended it.
struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Blocks until the program ends and only then reads its output, which goes to files and not pipes,
// so a long output cannot fill a pipe and stall the child.
inline ToolRun invoke(std::vector<std::string> args) {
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
    // `argv` only borrows these buffers; `exe` and `args` must outlive the `execv` call.
    argv.push_back(exe.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    // Reached only if `execv` fails. `_exit` leaves without running the exit handlers the child
    // inherited from the test process, and 127 is the shell's usual status for a command not
    // found.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ToolRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
  std::filesystem::remove_all(dir);
  return r;
}

}  // namespace norvo::test
