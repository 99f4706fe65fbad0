/*
 * Starts the whole application twice on the same data folder to check that the agents' server
 * follows the stored switch. The first run finds it off and turns it on; the second must open the
 * port, write agentes.json and undo both on exit.
 */
#include <filesystem>

#include "agents/http_server.h"
#include "agents/keys.h"
#include "app/app.h"
#include "app/managed_states.h"
#include "fixtures/startup_fixture.h"
#include "store/mod.h"

namespace norvo {
namespace {

using AgentStartup = testing::StartupTest;

TEST_F(AgentStartup, TheStoredSwitchStartsTheServerAndTheExitStopsIt) {
  windows.add("main");
  {
    App first(build_context(), {&env, &paths, &shell, &windows});
    ASSERT_EQ(first.setup(), std::nullopt);
    first.start_after_first_answer();
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "agentes.json")) << "switched off by default";
    auto db = first.states()->require<db::DbState>();
    db->with_conn([](sqlite3* c) { agents::set_agents_enabled(c, true); });
    first.handle_exit();
  }
  App app(build_context(), {&env, &paths, &shell, &windows});
  ASSERT_EQ(app.setup(), std::nullopt);
  const auto server = app.states()->require<AgentServer>();
  // Setup alone must not open the port, even with the switch on.
  EXPECT_EQ(agents::running_agent_port(*server), std::nullopt) << "opened after the first answer";
  app.start_after_first_answer();
  const std::optional<std::uint16_t> port = agents::running_agent_port(*server);
  ASSERT_TRUE(port.has_value());
  EXPECT_NE(log_text().find("[INFO] [Norvo Agentes] Porta aberta em 127.0.0.1:" + std::to_string(*port) + "."),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(data_dir() / "agentes.json"));
  // The file goes away with the port, so it never announces a closed one.
  app.handle_exit();
  EXPECT_EQ(agents::running_agent_port(*server), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "agentes.json"));
}

}  // namespace
}  // namespace norvo
