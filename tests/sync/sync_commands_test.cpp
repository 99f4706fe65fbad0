// The sync commands through the real dispatcher against the real server:
// their argument names and the JSON they answer, from turning sync on to
// bringing a space onto the second computer.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "core/pool.h"
#include "dispatch/commands.h"
#include "dispatch/dispatcher.h"
#include "sync/keys/recovery.h"
#include "sync_world.h"

namespace norvo::sync::test {
namespace {

// One computer's dispatcher over its store, client and engine.
class Commands {
 public:
  // Registers the full command set over the computer's own store, client and engine, so a
  // command's effects are visible through `c` too. The computer must outlive this object, which
  // holds its store without owning it.
  explicit Commands(Computer& c) {
    auto states = std::make_shared<ManagedStates>();
    states->manage(std::shared_ptr<db::DbState>(&c.db(), [](db::DbState*) {}));
    states->manage(c.client);
    states->manage(c.engine);
    CommandRegistry registry;
    register_all_commands(registry, env);
    dispatcher = std::make_unique<Dispatcher>(std::move(registry), states, pool, queue.poster());
  }
  // Runs the queue on the calling thread until the answer arrives, so commands of one test follow
  // each other strictly. A command with no answer after 6000 turns is reported as a failure and
  // yields an empty Answer.
  Answer call(std::string_view name, std::string args = "{}") {
    std::optional<Answer> got;
    dispatcher->dispatch(name, std::move(args), [&](Answer a) { got = std::move(a); });
    for (int spins = 0; spins < 6000 && !got; ++spins) queue.run_one(std::chrono::milliseconds(10));
    if (!got) ADD_FAILURE() << name << " was never answered";
    return got.value_or(Answer{});
  }
  // For calls that must succeed. It uses EXPECT, so after a refusal the test goes on with the
  // error's JSON as the returned text.
  std::string ok(std::string_view name, std::string args = "{}") {
    const Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    return a.json;
  }

 private:
  CommandEnv env;
  WorkerPool pool{2, "norvo-teste"};
  InterfaceQueue queue;
  // Last member, hence destroyed before the queue and pool it uses.
  std::unique_ptr<Dispatcher> dispatcher;
};

// Each step needs the one before it: computer A makes the key and links the space, then B, on the
// same account, can neither list nor bring spaces until that key is restored there.
TEST(RecoveryCommands, FromTurningSyncOnToBringingTheSpace) {
  norvo::test::NorvoServer server;
  Computer a(server), b(server);
  a.sign_up("ana");
  const std::string space = a.new_space("Campanha");
  Commands on_a(a);
  const std::string setup = on_a.ok("sync_begin_setup");
  // rfind with position 0 tests for a prefix. The assertion stops the test before a refused setup
  // is parsed as if it held a key.
  ASSERT_EQ(setup.rfind(R"({"recoveryKey":")", 0), 0u) << setup;
  const json::Value dto = json::parse(setup);
  const std::string key = dto["recoveryKey"];
  json::Value answers = json::Value::array();
  // Group p, counted from 1, starts at (p - 1) * 5 and has four characters: p = 2 takes characters
  // 5 to 8.
  for (const auto& p : dto["ask"]) answers.push_back(key.substr((p.get<std::size_t>() - 1) * 5, 4));
  EXPECT_EQ(on_a.ok("sync_finish_setup", json::write(json::Value{{"answers", answers}})), "null");
  EXPECT_EQ(on_a.ok("sync_recovery_still_kept"), "null");
  EXPECT_EQ(on_a.ok("sync_link_workspace", R"({"workspaceId":")" + space + R"("})"), "null");

  b.sign_in("ana");
  Commands on_b(b);
  EXPECT_FALSE(on_b.call("sync_remote_workspaces").ok);  // no account key yet
  // A malformed key gets the typing-error message, and the attempt must not hinder the correct key
  // that follows.
  const Answer mistyped = on_b.call("sync_restore_with_recovery", R"({"recoveryKey":"0000"})");
  EXPECT_FALSE(mistyped.ok);
  EXPECT_NE(mistyped.json.find("Confira a chave de recuperação: parece haver um erro de digitação."), std::string::npos);
  EXPECT_EQ(on_b.ok("sync_restore_with_recovery", json::write(json::Value{{"recoveryKey", key}})), "null");
  EXPECT_EQ(on_b.ok("sync_remote_workspaces"),
            R"([{"workspaceId":")" + space + R"(","name":"Campanha","role":"ADMIN"}])");
  EXPECT_EQ(on_b.ok("sync_bring_workspace", R"({"workspaceId":")" + space + R"("})"), "1");
  // Bringing the same space twice is refused with its own message. Only the text is checked, which
  // a successful answer would not contain.
  const Answer again = on_b.call("sync_bring_workspace", R"({"workspaceId":")" + space + R"("})");
  EXPECT_NE(again.json.find("Este espaço já está neste computador."), std::string::npos);
}

// Each state that keeps a command from running has one text, whichever
// sync or sharing command meets it.
TEST(SyncStateWords, EveryCommandAnswersEachStateInItsOwnWords) {
  norvo::test::NorvoServer server;
  // `elsewhere` serves to give the account "bia" its key; `lacking` then signs in to that account
  // without holding the key. `missing` is signed in to an account where no key was set up, and
  // `out` has no session.
  Computer out(server), missing(server), elsewhere(server), lacking(server);
  missing.sign_up("ana");
  elsewhere.sign_up("bia");
  const RecoverySetupDto dto = sync_begin_setup(*elsewhere.engine);
  std::vector<std::string> answers;
  for (int p : dto.ask) answers.push_back(dto.recovery_key.substr(static_cast<std::size_t>(p - 1) * 5, 4));
  sync_finish_setup(*elsewhere.engine, elsewhere.db(), answers);
  lacking.sign_in("bia");

  // One bit for each state, so a row can name several: kOut | kLacking is 5, which matches 1 and 4
  // but not 2.
  enum : unsigned { kOut = 1, kMissing = 2, kLacking = 4 };
  // No space, invite or device has this id. The expected words can appear only if the state is
  // checked before the id is looked up.
  const std::string id = "3f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
  const json::Value space{{"workspaceId", id}};
  struct Row {
    const char* name;
    json::Value args;
    unsigned refused;  // the states that stop it
  };
  // Commands that lead out of a state leave its bit unset: setup may run with the key missing,
  // while restoring and asking for approval may run where the computer lacks it. Arguments are
  // complete, so no refusal comes from a missing name.
  const std::vector<Row> rows = {
      {"sync_begin_setup", json::Value::object(), kOut | kLacking},
      {"sync_restore_with_recovery", {{"recoveryKey", dto.recovery_key}}, kOut | kMissing},
      {"sync_link_workspace", space, kOut | kMissing | kLacking},
      {"sync_remote_workspaces", json::Value::object(), kOut | kMissing | kLacking},
      {"sync_bring_workspace", space, kOut | kMissing | kLacking},
      {"sync_request_approval", json::Value::object(), kOut | kMissing},
      {"sync_approve_device", {{"approvalId", id}}, kOut},
      {"sync_decline_device", {{"approvalId", id}}, kOut},
      {"sync_invite", {{"workspaceId", id}, {"target", "carla"}, {"role", "EDITOR"}}, kOut},
      {"sync_workspace_invites", space, kOut},
      {"sync_cancel_invite", {{"workspaceId", id}, {"inviteId", id}}, kOut},
      {"sync_received_invites", json::Value::object(), kOut},
      {"sync_accept_invite", {{"inviteId", id}}, kOut},
      {"sync_decline_invite", {{"inviteId", id}}, kOut},
      {"sync_members", space, kOut},
      {"sync_set_role", {{"workspaceId", id}, {"accountId", id}, {"role", "EDITOR"}}, kOut},
      {"sync_remove_member", {{"workspaceId", id}, {"accountId", id}}, kOut},
      {"sync_leave", space, kOut},
      {"sync_set_space_permissions",
       {{"workspaceId", id}, {"editorsAddEvents", true}, {"editorsEvents", true}, {"editorsPolls", true}},
       kOut},
      {"sync_share_calendar", {{"workspaceId", id}, {"target", "carla"}}, kOut},
      {"sync_calendar_shares", json::Value::object(), kOut},
      {"sync_stop_calendar_share", {{"shareId", id}, {"removeEvents", false}}, kOut},
      {"sync_accept_calendar_share", {{"shareId", id}, {"workspaceId", id}, {"calendarId", id}, {"color", nullptr}},
       kOut},
      {"sync_decline_calendar_share", {{"shareId", id}}, kOut},
      {"sync_redeem_code", {{"code", "MESA-1234"}}, kOut},
      {"sync_leave_organization", {{"organizationId", id}}, kOut},
      {"sync_organizations", json::Value::object(), kOut},
  };
  const std::vector<std::tuple<unsigned, Computer*, const char*>> states = {
      {kOut, &out, "Entre na sua conta do Norvo para sincronizar."},
      {kMissing, &missing, "Ligue a sincronização da conta antes (chave de recuperação)."},
      {kLacking, &lacking, "Este computador ainda não tem a chave da conta. Use a chave de recuperação."},
  };
  for (const auto& [state, computer, words] : states) {
    Commands on(*computer);
    for (const Row& row : rows) {
      // A pair outside the mask is skipped, not expected to succeed: the table says nothing about
      // what a command does there.
      if (!(row.refused & state)) continue;
      const Answer a = on.call(row.name, json::write(row.args));
      EXPECT_FALSE(a.ok) << row.name << " " << words;
      const json::Value error = json::parse(a.json);
      EXPECT_EQ(error["message"], words) << row.name << ": " << a.json;
      // All three states share this code, so the message compared above is what tells them apart.
      EXPECT_EQ(error["code"], "VALIDATION_ERROR") << row.name;
    }
  }
}

}  // namespace
}  // namespace norvo::sync::test
