// The sync commands through the real dispatcher against the real server:
// their argument names and the JSON they answer, from turning sync on to
// bringing a space onto the second computer.
#include <gtest/gtest.h>

#include "core/pool.h"
#include "dispatch/commands.h"
#include "dispatch/dispatcher.h"
#include "sync_world.h"

namespace norvo::sync::test {
namespace {

// One computer's dispatcher over its store, client and engine.
class Commands {
 public:
  explicit Commands(Computer& c) {
    auto states = std::make_shared<ManagedStates>();
    states->manage(std::shared_ptr<db::DbState>(&c.db(), [](db::DbState*) {}));
    states->manage(c.client);
    states->manage(c.engine);
    CommandRegistry registry;
    register_all_commands(registry, env);
    dispatcher = std::make_unique<Dispatcher>(std::move(registry), states, pool, queue.poster());
  }
  Answer call(std::string_view name, std::string args = "{}") {
    std::optional<Answer> got;
    dispatcher->dispatch(name, std::move(args), [&](Answer a) { got = std::move(a); });
    for (int spins = 0; spins < 6000 && !got; ++spins) queue.run_one(std::chrono::milliseconds(10));
    if (!got) ADD_FAILURE() << name << " was never answered";
    return got.value_or(Answer{});
  }
  std::string ok(std::string_view name, std::string args = "{}") {
    const Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    return a.json;
  }

 private:
  CommandEnv env;
  WorkerPool pool{2, "norvo-teste"};
  InterfaceQueue queue;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST(RecoveryCommands, FromTurningSyncOnToBringingTheSpace) {
  norvo::test::NorvoServer server;
  Computer a(server), b(server);
  a.sign_up("ana");
  const std::string space = a.new_space("Campanha");
  Commands on_a(a);
  const std::string setup = on_a.ok("sync_begin_setup");
  ASSERT_EQ(setup.rfind(R"({"recoveryKey":")", 0), 0u) << setup;
  const json::Value dto = json::parse(setup);
  const std::string key = dto["recoveryKey"];
  json::Value answers = json::Value::array();
  for (const auto& p : dto["ask"]) answers.push_back(key.substr((p.get<std::size_t>() - 1) * 5, 4));
  EXPECT_EQ(on_a.ok("sync_finish_setup", json::write(json::Value{{"answers", answers}})), "null");
  EXPECT_EQ(on_a.ok("sync_recovery_still_kept"), "null");
  EXPECT_EQ(on_a.ok("sync_link_workspace", R"({"workspaceId":")" + space + R"("})"), "null");

  b.sign_in("ana");
  Commands on_b(b);
  EXPECT_EQ(on_b.ok("sync_remote_workspaces"), "[]");  // no account key yet
  const Answer mistyped = on_b.call("sync_restore_with_recovery", R"({"recoveryKey":"0000"})");
  EXPECT_FALSE(mistyped.ok);
  EXPECT_NE(mistyped.json.find("Confira a chave de recuperação: parece haver um erro de digitação."), std::string::npos);
  EXPECT_EQ(on_b.ok("sync_restore_with_recovery", json::write(json::Value{{"recoveryKey", key}})), "null");
  EXPECT_EQ(on_b.ok("sync_remote_workspaces"),
            R"([{"workspaceId":")" + space + R"(","name":"Campanha","role":"ADMIN"}])");
  EXPECT_EQ(on_b.ok("sync_bring_workspace", R"({"workspaceId":")" + space + R"("})"), "1");
  const Answer again = on_b.call("sync_bring_workspace", R"({"workspaceId":")" + space + R"("})");
  EXPECT_NE(again.json.find("Este espaço já está neste computador."), std::string::npos);
}

}  // namespace
}  // namespace norvo::sync::test
