/*
 * Drives the agents_ commands through the dispatcher with JSON text, as the page would, and checks
 * the answers and their effect on the server, the discovery file and the activity log. The fixture
 * registers its own AgentServer among the managed states, and bootstraps the database by command
 * before each test.
 */
#include <filesystem>

#include "agents/activity.h"
#include "agents/agent_server.h"
#include "agents/http_server.h"
#include "fixtures/dispatch_fixture.h"

namespace norvo::test {
namespace {

class AgentCommands : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    server->states = states;
    server->first_port = 0;
    server->data_folder = [d = dir] { return DataFolder{d, true}; };
    states->manage(server);
    ok("db_bootstrap_local", "{}");
  }
  // The server goes first, while the states it uses are still set up.
  void TearDown() override {
    agents::stop_agent_server(*server);
    DispatchTest::TearDown();
  }
  std::shared_ptr<AgentServer> server = std::make_shared<AgentServer>();
};

TEST_F(AgentCommands, ArgumentsThatDoNotDecodeAreRefusedFirst) {
  // In order: no permissions, no name, admin missing, write as text, and spaces as text instead of
  // a list.
  const std::vector<std::string> bad = {
      R"({"input":{"name":"x"}})",
      R"({"input":{"permissions":{"write":true,"delete":false,"admin":false}}})",
      R"({"input":{"name":"x","permissions":{"write":true,"delete":false}}})",
      R"({"input":{"name":"x","permissions":{"write":"sim","delete":false,"admin":false}}})",
      R"({"input":{"name":"x","spaces":"todos","permissions":{"write":true,"delete":false,"admin":false}}})",
  };
  for (const auto& args : bad) {
    const json::Value r = refused("agents_create_key", args);
    EXPECT_TRUE(r.is_string()) << args << " " << json::write(r);
  }
  // None of the refused calls left a key behind.
  EXPECT_EQ(ok("agents_status", "{}")["keys"].size(), 0u);
  // A null spaces is accepted, unlike the text above.
  const json::Value made = ok("agents_create_key", R"({"input":{"name":"x","spaces":null,"permissions":{"write":true,"delete":false,"admin":false}}})");
  EXPECT_EQ(json::write(made["key"]["permissions"]), R"({"admin":false,"delete":false,"write":true})");
}

TEST_F(AgentCommands, TheSwitchStartsAndStopsTheServer) {
  const json::Value off = ok("agents_status", "{}");
  EXPECT_EQ(off["allowed"], true);
  EXPECT_EQ(off["enabled"], false);
  EXPECT_TRUE(off["port"].is_null());
  // The path is told even while the server is off and no file exists there.
  EXPECT_EQ(off["infoFile"], (dir / "agentes.json").string());
  const json::Value on = ok("agents_set_enabled", R"({"enabled":true})");
  EXPECT_EQ(on["enabled"], true);
  ASSERT_TRUE(on["port"].is_number());
  EXPECT_TRUE(std::filesystem::exists(dir / "agentes.json"));
  // Switching on twice keeps the running server and its port.
  EXPECT_EQ(ok("agents_set_enabled", R"({"enabled":true})")["port"], on["port"]);
  const json::Value again_off = ok("agents_set_enabled", R"({"enabled":false})");
  EXPECT_TRUE(again_off["port"].is_null());
  EXPECT_FALSE(std::filesystem::exists(dir / "agentes.json"));
  // Clearing empties a log that holds entries.
  states->find<db::DbState>()->with_conn([](sqlite3* c) {
    for (const char* tool : {"create_note", "trash_note"}) {
      agents::ActivityEntry e;
      e.key_id = "k";
      e.key_name = "Chave";
      e.tool = tool;
      e.title = "T";
      agents::append_agent_activity(c, e);
    }
  });
  ASSERT_EQ(ok("agents_status", "{}")["activity"].size(), 2u);
  EXPECT_EQ(ok("agents_clear_activity", "{}")["activity"].size(), 0u);
  EXPECT_EQ(ok("agents_status", "{}")["activity"].size(), 0u);
  // The text keys keep their declared order.
  const Answer status = call("agents_status", "{}");
  // The raw text is compared because parsed values lose the key order. rfind from position 0 tests
  // for a prefix, which stops before the executable path, as that differs between machines.
  EXPECT_EQ(status.json.rfind(R"({"allowed":true,"enabled":false,"port":null,"keys":[],"exePath":)", 0), 0u) << status.json;
}

}  // namespace
}  // namespace norvo::test
