// The real dispatcher with every registered command over a fresh migrated
// database in a temporary folder, for tests that call commands by name.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "commands.h"
#include "core/ids.h"
#include "core/json.h"
#include "db/mod.h"

namespace norvo::test {

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh UUID for each test keeps tests running at the same time out of each other's
    // database.
    dir = std::filesystem::temp_directory_path() / ("norvo-cmd-" + new_uuid_v4().to_string());
    std::filesystem::create_directories(dir);
    db::Connection conn = db::open_database(dir / "norvo.db");
    // Migrations run before the connection is moved into DbState, since conn no longer owns it
    // after that.
    db::run_migrations(conn.get(), dir / "backups");
    states->manage(std::make_shared<db::DbState>(dir / "norvo.db", dir / "backups", std::move(conn)));
    CommandRegistry registry;
    register_all_commands(registry, env);
    dispatcher = std::make_unique<Dispatcher>(std::move(registry), states, pool, queue.poster());
  }
  void TearDown() override {
    // The dispatcher shares states, so both references are dropped before the folder holding the
    // database is removed.
    dispatcher.reset();
    states.reset();
    std::filesystem::remove_all(dir);
  }

  Answer call(std::string_view name, std::string args, std::string_view window = "main") {
    std::optional<Answer> got;
    dispatcher->dispatch(name, std::move(args), [&](Answer a) { got = std::move(a); }, window);
    // Answers from the worker pool arrive through this queue, so the test thread must run it. A
    // synchronous answer skips the loop; otherwise 3000 rounds of 10 ms bound the wait to about 30
    // s.
    for (int spins = 0; spins < 3000 && !got; ++spins) queue.run_one(std::chrono::milliseconds(10));
    if (!got) ADD_FAILURE() << name << " was never answered";
    return got.value_or(Answer{});
  }

  json::Value ok(std::string_view name, std::string args) {
    Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    // EXPECT lets the test go on, so a refusal yields a default Value instead of the error's JSON.
    return a.ok ? json::parse(a.json) : json::Value();
  }

  // The CommandErrorDto (or plain-text refusal) of a call that must fail.
  json::Value refused(std::string_view name, std::string args) {
    Answer a = call(name, std::move(args));
    EXPECT_FALSE(a.ok) << name << ": " << a.json;
    // A plain-text refusal parses too, because it is sent as a quoted JSON string.
    return json::parse(a.json);
  }

  CommandEnv env;
  std::filesystem::path dir;
  std::shared_ptr<ManagedStates> states = std::make_shared<ManagedStates>();
  WorkerPool pool{2};
  InterfaceQueue queue;
  std::unique_ptr<Dispatcher> dispatcher;
};

}  // namespace norvo::test
