/*
 * Sends workspace and profile commands by name with JSON arguments, as a page would, and checks
 * the JSON that comes back. Most tests bootstrap first, because the commands that need a user are
 * refused until a session exists. Answers are compared as raw text where the exact form matters,
 * and parsed where only the values do. Refusals come in two forms: an object with code and
 * message, or a plain string.
 */
#include <gtest/gtest.h>

#include <set>

#include "fixtures/dispatch_fixture.h"

namespace norvo {
namespace {

// The page's road for a fresh data folder: bootstrap, create, list, through
// the real dispatcher and the registered bodies.
using WorkspaceCommands = test::DispatchTest;

TEST_F(WorkspaceCommands, EveryCommandWaitsForTheBootstrap) {
  const std::string no_session =
      R"({"code":"NO_ACTIVE_SESSION","message":"Nenhuma sessão de usuário ativa encontrada."})";
  // The quotes are part of the value, so it can be joined straight into the JSON arguments.
  const char* id = "\"0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d\"";
  struct Case {
    const char* name;
    std::string args;
  } cases[] = {
      {"db_list_workspaces", "{}"},
      {"db_create_workspace", R"({"payload":{"name":"Mesa"}})"},
      {"db_rename_workspace", std::string(R"({"workspaceId":)") + id + R"(,"payload":{"name":"X"}})"},
      {"db_delete_workspace", std::string(R"({"workspaceId":)") + id + R"(,"confirmName":"X"})"},
      {"profile_get", "{}"},
      {"profile_complete_welcome", R"({"payload":{"displayName":"Ana"}})"},
  };
  for (const Case& c : cases) {
    Answer a = call(c.name, c.args);
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.json, no_session) << c.name;
  }
  // The storage check needs no session, so it already answers before the bootstrap.
  EXPECT_EQ(call("check_local_storage", "{}").json, "true");
}

TEST_F(WorkspaceCommands, BootstrapCreateAndList) {
  json::Value boot = ok("db_bootstrap_local", "{}");
  EXPECT_EQ(boot["isNew"], true);
  EXPECT_EQ(ok("db_bootstrap_local", "{}")["isNew"], false);

  // The spaces around the name are trimmed before the slug is made, and the unknown field "x" is
  // ignored, not refused.
  Answer created = call("db_create_workspace", R"({"payload":{"name":"  Mesa de RPG ","x":1}})");
  ASSERT_TRUE(created.ok) << created.json;
  json::Value w = json::parse(created.json);
  // Seven characters reach exactly through the opening quote of the value, so this holds only when
  // "id" is the first key.
  EXPECT_EQ(created.json.substr(0, 7), R"({"id":")");
  EXPECT_EQ(w["name"], "Mesa de RPG");
  EXPECT_EQ(w["slug"], "mesa-de-rpg");
  EXPECT_EQ(w["role"], "ADMIN");

  json::Value list = ok("db_list_workspaces", "{}");
  ASSERT_EQ(list.size(), 2u);
  // Compared as sets, so the test does not depend on the order of the list.
  std::set<std::string> listed{list[0]["id"].get<std::string>(), list[1]["id"].get<std::string>()};
  EXPECT_EQ(listed, (std::set<std::string>{boot["workspaceId"].get<std::string>(),
                                            w["id"].get<std::string>()}));

  // One outbox row per change: the space and its first notebook.
  auto state = states->find<db::DbState>();
  state->with_conn([&](sqlite3* conn) {
    // Joined in local_sequence order, so the space must be queued before the notebook that belongs
    // to it. The bootstrap adds nothing in front.
    db::Statement st(conn,
                     "SELECT group_concat(entity_type || ':' || operation, ' ') FROM "
                     "(SELECT * FROM sync_outbox ORDER BY local_sequence)");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "WORKSPACE:CREATE NOTEBOOK:CREATE");
    db::Statement nb(conn, "SELECT name FROM notebooks");
    ASSERT_TRUE(nb.step());
    EXPECT_EQ(nb.text(0), "Meu caderno");
  });

  // dump() writes the id with its quotes, so none are added around it here.
  Answer renamed = call("db_rename_workspace", R"({"workspaceId":)" + w["id"].dump() +
                                                    R"(,"payload":{"name":"Campanha"}})");
  ASSERT_TRUE(renamed.ok) << renamed.json;
  EXPECT_EQ(json::parse(renamed.json)["name"], "Campanha");
  // The confirmation is the new name; w still holds "Mesa de RPG" from before the rename.
  Answer deleted = call("db_delete_workspace", R"({"workspaceId":)" + w["id"].dump() +
                                                   R"(,"confirmName":"Campanha"})");
  EXPECT_TRUE(deleted.ok) << deleted.json;
  EXPECT_EQ(deleted.json, "null");
  // Only the personal space from the bootstrap is left.
  EXPECT_EQ(ok("db_list_workspaces", "{}").size(), 1u);
}

TEST_F(WorkspaceCommands, PayloadWithoutNameIsRefusedBeforeTheBody) {
  ok("db_bootstrap_local", "{}");
  Answer a = call("db_create_workspace", R"({"payload":{}})");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json.front(), '"');  // a plain-text refusal, not a CommandErrorDto
  EXPECT_NE(a.json.find("missing field `name`"), std::string::npos) << a.json;
  // Still just the personal space, so the refused call created nothing.
  EXPECT_EQ(ok("db_list_workspaces", "{}").size(), 1u);
}

TEST_F(WorkspaceCommands, ClosedConnectionIsAStorageFailure) {
  ok("db_bootstrap_local", "{}");
  // Moving the connection out leaves the slot in the state empty, while this variable keeps the
  // database open until the test ends. The session rows are still on disk, so the failures come
  // from the missing connection.
  db::Connection taken;
  states->find<db::DbState>()->with_slot([&](db::Connection& slot) { taken = std::move(slot); });
  EXPECT_EQ(call("check_local_storage", "{}").json, R"("Armazenamento local indisponível")");
  EXPECT_EQ(call("db_list_workspaces", "{}").json,
            R"({"code":"STORAGE_ERROR","message":"Falha interna ao acessar o armazenamento local."})");
}

TEST_F(WorkspaceCommands, ProfileCommands) {
  ok("db_bootstrap_local", "{}");
  EXPECT_EQ(call("profile_get", "{}").json, R"({"displayName":"Usuário Local","welcomed":false})");
  // Completing the welcome trims the name, marks the profile as welcomed and also renames the
  // personal space, as the list shows next.
  EXPECT_EQ(call("profile_complete_welcome", R"({"payload":{"displayName":" Ana "}})").json,
            R"({"displayName":"Ana","welcomed":true})");
  EXPECT_EQ(ok("db_list_workspaces", "{}")[0]["name"], "Espaço de Ana");
}

}  // namespace
}  // namespace norvo
