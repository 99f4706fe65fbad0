// Fake desktop pieces installed for one test, the commands behind a real
// dispatcher, and the log read back from a temporary data folder.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "commands.h"
#include "core/log.h"
#include "managed_states.h"
#include "platform/fake/fake_platform.h"
#include "reminders.h"
#include "shell_services.h"
#include "sync_engine.h"
#include "tray.h"

namespace norvo::testing {

// The fakes are members and are installed by address, so TearDown withdraws them before they are
// destroyed with the test object.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/norvo-desktop-XXXXXX";
    // mkdtemp replaces the X's in place, so the template must be a writable array and root is
    // taken from it only afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    paths.app_dir.path = root / "dados";
    paths.exe.path = "/opt/norvo/bin/norvo";
    paths.documents.path = root / "Documentos";
    install_platform_services({.env = &env,
                               .paths = &paths,
                               .shell = &shell,
                               .windows = &windows,
                               .tray = &trays,
                               .notifier = &notifier,
                               .autostart = &autostart});
    std::filesystem::create_directories(root / "dados");
    ASSERT_TRUE(open_log_in_data_dir(root / "dados"));
    states->manage(std::make_shared<LastExport>());
    states->manage(std::make_shared<SyncEngine>());
    // These three are also held as members, so a test can set or inspect the same objects the
    // commands find in states. LastExport and SyncEngine are reachable through states alone.
    states->manage(scheduler);
    states->manage(minimize);
    states->manage(close);
    CommandRegistry registry;
    register_all_commands(registry, CommandEnv{&clock, &random});
    dispatcher = std::make_unique<Dispatcher>(std::move(registry), states, pool, queue.poster());
  }
  void TearDown() override {
    // The tray goes while the fake hosts are still installed, and the log is closed before its
    // folder is deleted.
    install_main_tray(nullptr);
    install_platform_services({});
    close_log_file();
    // With an error code, a failed removal neither throws nor fails the test.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  // Does not run the queue: an answer posted there would not have arrived by the return, and the
  // caller would see a default Answer.
  Answer call(std::string_view name, std::string args = "{}", std::string_view window = "main") {
    Answer out;
    dispatcher->dispatch(name, std::move(args), [&](Answer a) { out = std::move(a); }, window);
    return out;  // synchronous commands answer before dispatch returns
  }
  // Reads the file afresh on each call. A log that cannot be opened gives an empty string, so
  // count finds 0 in it.
  std::string log_text() const {
    std::ifstream in(root / "dados" / "logs" / "norvo.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }
  // A tray icon that a host shows.
  platform::FakeTrayIcon& give_tray() {
    // EXPECT, because ASSERT returns without a value and cannot stand in a function that returns a
    // reference.
    EXPECT_TRUE(build_tray(&trays, &windows, *states));
    return *trays.last;
  }

  std::filesystem::path root;
  platform::FakeEnvironment env;
  platform::FakePaths paths;
  platform::RecordingShell shell;
  platform::FakeWindowHost windows;
  platform::FakeTrayHost trays;
  platform::RecordingNotifier notifier;
  platform::FakeAutostart autostart;
  // A whole minute, 60 × 30,000,000 s: advancing 59 s stays inside it, 60 s enters the next.
  FakeClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
  FakeRandom random;
  std::shared_ptr<ReminderScheduler> scheduler = std::make_shared<ReminderScheduler>();
  std::shared_ptr<MinimizeToTray> minimize = std::make_shared<MinimizeToTray>();
  std::shared_ptr<CloseState> close = std::make_shared<CloseState>();
  std::shared_ptr<ManagedStates> states = std::make_shared<ManagedStates>();
  WorkerPool pool{1};
  InterfaceQueue queue;
  // Declared last, so it is destroyed first, before the pool, queue, clock and random source it
  // was built over.
  std::unique_ptr<Dispatcher> dispatcher;
};

}  // namespace norvo::testing
