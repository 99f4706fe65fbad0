// A temporary data folder, fake platform pieces installed, and the log read
// back from the file setup opened.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/log.h"
#include "platform/fake/fake_platform.h"
#include "shell_services.h"

namespace norvo::testing {

// Gives each startup test its own folder under /tmp and fake services that live as long as the
// fixture. SetUp must aim the fake paths at the new folder before it calls install, which hands
// over the addresses of the four fakes. TearDown closes the log before it deletes the tree.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/norvo-startup-XXXXXX";
    // mkdtemp replaces the X's in place, so tmpl has to be a writable array.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    paths.app_dir.path = root / "app-data";
    paths.exe.path = "/usr/bin/norvo";
    install();
  }
  void TearDown() override {
    close_log_file();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  void install() { install_platform_services({&env, &paths, &shell, &windows}); }
  std::string log_text() const {
    // A log that can't be opened reads as an empty string, not as an error.
    std::ifstream in(data_dir() / "logs" / "norvo.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::filesystem::path data_dir() const { return *paths.data_dir().path; }

  std::filesystem::path root;
  platform::FakeEnvironment env;
  platform::FakePaths paths;
  platform::RecordingShell shell;
  platform::FakeWindowHost windows;
};

}  // namespace norvo::testing
