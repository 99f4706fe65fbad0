/*
 * Checks the command table against the registered handlers, then drives app commands by name
 * through a real dispatcher. The fixture registers them over a fake clock and a fake random source
 * and opens the log in the data folder, so a test can read back what a command wrote. Arguments
 * and answers travel as JSON text, and answers are compared whole.
 */
#include <chrono>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/app_config.h"
#include "core/build_settings.h"
#include "core/json.h"
#include "dispatch/command_table.h"
#include "dispatch/commands.h"
#include "fixtures/startup_fixture.h"
#include "maintenance/update.h"

namespace norvo {
namespace {

class AppCommands : public testing::StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    CommandRegistry registry;
    register_app_commands(registry, CommandEnv{&clock, &random});
    dispatcher = std::make_unique<Dispatcher>(std::move(registry), states, pool, queue.poster());
    std::filesystem::create_directories(data_dir());
    ASSERT_TRUE(open_log_in_data_dir(data_dir()));
  }
  // The callback writes to a local by reference, so this suits only commands that answer
  // synchronously.
  Answer call(std::string_view name, std::string args) {
    Answer out;
    dispatcher->dispatch(name, std::move(args), [&](Answer a) { out = std::move(a); });
    return out;  // synchronous commands answer before dispatch returns
  }
  std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }

  FakeClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000 - 30))};
  FakeRandom random;
  std::shared_ptr<ManagedStates> states = std::make_shared<ManagedStates>();
  WorkerPool pool{1};
  InterfaceQueue queue;
  std::unique_ptr<Dispatcher> dispatcher;
};

// A name in the table with nothing registered answers "unavailable" at run
// time only: the walk finds it before anyone calls it.
TEST(CommandTableWalk, EveryNameHasARegisteredHandler) {
  CommandRegistry registry;
  register_all_commands(registry, CommandEnv{});
  std::vector<std::string_view> missing;
  for (const CommandInfo& c : command_table()) {
    // Compares addresses, not names: the entry must point at this very row of the table, so the
    // loop has to take rows by reference.
    auto entry = registry.find(c);
    if (!entry || entry->info != &c) missing.push_back(c.name);
  }
  EXPECT_TRUE(missing.empty()) << "no handler registered for: " << fmt::format("{}", fmt::join(missing, ", "));
}

TEST_F(AppCommands, AppInfoDescribesTheDataFolder) {
  // Moved after SetUp has registered the commands, so the expected JSON holds only if app_info
  // looks the folder up when called.
  paths.data.path = root / "outra";
  Answer a = call("app_info", "{}");
  ASSERT_TRUE(a.ok) << a.json;
  const std::string dir = (root / "outra").string();
  EXPECT_EQ(a.json, R"({"version":")" + app_version() + R"(","isTestVersion":false,"dataDir":")" +
                        dir + R"(","logsDir":")" + dir + R"(/logs","backupsDir":")" + dir +
                        R"(/backups","isIsolatedProfile":true,"canInstallUpdates":)" +
                        (can_install_updates(build::kUpdatePublicKey) ? "true" : "false") + "}");
}

TEST_F(AppCommands, FrontendLinesAreLevelCheckedAndLimitedPerClockMinute) {
  Answer bad = call("log_frontend_event", R"({"level":"ERROR","message":"x"})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.json, "\"Nível de log inválido.\"");

  // 1,799,999,970 s is 30 s before a minute boundary.
  for (int i = 0; i < 31; ++i) {
    // The 31st call must also answer ok: a line over the limit is left out of the log without an
    // error to the page.
    ASSERT_TRUE(call("log_frontend_event", R"({"level":"error","message":"falha"})").ok);
  }
  EXPECT_EQ(count(log_text(), "[ERRO] [Interface] falha\n"), 30u);
  // Lands on 1,800,000,000 s = 60 × 30,000,000, a new minute. Only 30 s have passed, so a sliding
  // 60 s window would still hold the earlier lines and drop this one.
  clock.advance(std::chrono::seconds(30));
  ASSERT_TRUE(call("log_frontend_event", R"({"level":"warn","message":"aviso"})").ok);
  EXPECT_EQ(count(log_text(), "[AVISO] [Interface] aviso\n"), 1u);
}

}  // namespace
}  // namespace norvo
