/*
 * Checks the two things that keep the program to one instance per data folder: a bus name derived
 * from the folder, and a lock file inside it. Each test works on real folders in a new directory
 * under /tmp, because symbolic links and locks need a file system to act on.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "platform/linux/linux_platform.h"

namespace norvo::platform {
namespace {

constexpr const char* kId = "com.zentharovilmanex.norvo";

class InstanceFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/norvo-instance-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    std::filesystem::create_directories(root / "a");
    std::filesystem::create_directories(root / "b");
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::filesystem::path root;
};

TEST_F(InstanceFolder, NameIsOnePerFolderHoweverItIsWritten) {
  const std::string a = single_instance_name(kId, root / "a");
  // A bus name: dot-separated elements that do not begin with a digit.
  EXPECT_TRUE(std::regex_match(a, std::regex(R"([A-Za-z_][A-Za-z0-9_]*(\.[A-Za-z_][A-Za-z0-9_]*)+)")))
      << a;
  EXPECT_LE(a.size(), 255u);
  // A letter right after the dot keeps the last element valid even when what follows it begins
  // with a digit.
  EXPECT_TRUE(a.starts_with(std::string(kId) + ".p")) << a;
  std::filesystem::create_directory_symlink(root / "a", root / "link");
  // A trailing slash, a detour through b and a symbolic link all lead to the same folder, so they
  // must give the same name.
  for (const auto& same : {root / "a/", root / "b/../a", root / "link"}) {
    EXPECT_EQ(single_instance_name(kId, same), a) << same;
  }
  EXPECT_NE(single_instance_name(kId, root / "b"), a);
  EXPECT_NE(single_instance_name(kId, root / "nova"), a) << "a folder not created yet";
}

TEST_F(InstanceFolder, LockIsHeldOncePerFolderUntilReleased) {
  std::unique_ptr<InstanceLock> first, second, other;
  std::string error;
  ASSERT_EQ(InstanceLock::acquire(root / "a", first, error), InstanceLock::Result::Held) << error;
  // This second attempt comes from the same process. A POSIX record lock belongs to the process
  // and would let it through, so the lock has to be of a kind that also excludes its own holder.
  EXPECT_EQ(InstanceLock::acquire(root / "a", second, error), InstanceLock::Result::Busy);
  EXPECT_FALSE(second);
  EXPECT_NE(error.find("norvo.lock"), std::string::npos) << error;
  EXPECT_EQ(InstanceLock::acquire(root / "b", other, error), InstanceLock::Result::Held) << error;

  // Programs started later (the web processes, xdg-open) must not inherit it.
  bool cloexec_everywhere = true;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // Entries here are links to the open files. One that cannot be read gives an empty path
    // through ec instead of throwing, and is skipped.
    if (std::filesystem::read_symlink(e.path(), ec) != root / "a" / "norvo.lock") continue;
    const int fd = std::stoi(e.path().filename().string());
    cloexec_everywhere = cloexec_everywhere && (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
  }
  EXPECT_TRUE(cloexec_everywhere);

  // Destroying the object is what releases the lock.
  first.reset();
  EXPECT_EQ(InstanceLock::acquire(root / "a", second, error), InstanceLock::Result::Held) << error;

  // A missing folder is reported as Failed, not Busy, and is not created.
  EXPECT_EQ(InstanceLock::acquire(root / "sem-pasta", other, error), InstanceLock::Result::Failed);
}

}  // namespace
}  // namespace norvo::platform
