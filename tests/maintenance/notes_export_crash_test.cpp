// A process killed while it writes an export, after each of its steps in
// turn and at random moments, leaves no folder under a final name or a
// whole one.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "crash_export.h"
#include "export_fixture.h"
#include "fixtures/db_fixture.h"
#include "fixtures/killed_child.h"

namespace norvo::test {
namespace {

std::vector<std::string> steps_of_one_export(const fs::path& dest) {
  const std::string cmd = std::string("'") + NORVO_NOTES_EXPORT_CRASH_CHILD + "' '" + dest.string() + "' steps";
  std::vector<std::string> steps;
  FILE* out = popen(cmd.c_str(), "r");
  char line[256];
  while (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    steps.push_back(s);
  }
  if (out != nullptr) {
    EXPECT_EQ(pclose(out), 0);
  }
  return steps;
}

// The folders under a final name (the hidden temporaries aside), each of
// which must be whole.
std::size_t whole_folders(const fs::path& dest, const std::map<std::string, std::string>& whole) {
  std::size_t n = 0;
  for (const auto& name : names_in(dest)) {
    if (name.starts_with(".")) continue;
    EXPECT_TRUE(name.starts_with(kCrashExportName)) << name;
    EXPECT_EQ(tree(dest / name), whole) << name;
    ++n;
  }
  return n;
}

// Where the children write: a memory file system when this run may mount
// one, so the flushes of a shared disk do not slow every round.
class Scratch {
 public:
  Scratch() { mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=256m") == 0; }
  ~Scratch() {
    if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  fs::path fresh() {
    const fs::path p = dir_.path() / std::to_string(next_++);
    fs::create_directories(p);
    return p;
  }

 private:
  norvo::testing::TempDir dir_;
  bool mounted_ = false;
  int next_ = 0;
};

TEST(NotesExportCrash, KilledAfterEachStepLeavesNoFolderOrAWholeOne) {
  Scratch scratch;
  const auto whole = crash_export_tree(crash_export(12));
  const fs::path counting = scratch.fresh();
  const auto steps = steps_of_one_export(counting);
  ASSERT_EQ(whole_folders(counting, whole), 1u);
  const auto renamed = std::find(steps.begin(), steps.end(), "nome final");
  ASSERT_NE(renamed, steps.end());
  for (std::size_t k = 1; k <= steps.size(); ++k) {
    SCOPED_TRACE(std::to_string(k) + ": " + steps[k - 1]);
    const fs::path dest = scratch.fresh();
    const pid_t pid = fork();
    if (pid == 0) {
      execl(NORVO_NOTES_EXPORT_CRASH_CHILD, NORVO_NOTES_EXPORT_CRASH_CHILD, dest.c_str(), "kill",
            std::to_string(k).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    const bool after_rename = k > static_cast<std::size_t>(renamed - steps.begin());
    EXPECT_EQ(whole_folders(dest, whole), after_rename ? 1u : 0u);
  }
}

TEST(NotesExportCrash, KilledAtRandomMomentsWhileWriting) {
  const auto whole = crash_export_tree(crash_export(400));
  Scratch scratch;
  std::mt19937 random(20250305);
  std::size_t finished = 0;
  for (int round = 0; round < 12; ++round) {
    const fs::path dest = scratch.fresh();
    norvo::testing::Child child = norvo::testing::spawn_child({NORVO_NOTES_EXPORT_CRASH_CHILD, dest.string(), "loop"});
    ASSERT_GT(child.pid, 0);
    std::int64_t done = 0;
    const auto at = norvo::testing::SteadyClock::now() + std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 150)(random));
    ASSERT_TRUE(norvo::testing::run_and_kill(child, done, at));
    // Every export it reported is there whole; one more may have been
    // renamed before the kill.
    const std::size_t seen = whole_folders(dest, whole);
    EXPECT_GE(seen, static_cast<std::size_t>(done));
    EXPECT_LE(seen, static_cast<std::size_t>(done) + 1);
    finished += seen;
    fs::remove_all(dest);
  }
  EXPECT_GT(finished, 0u);
}

}  // namespace
}  // namespace norvo::test
