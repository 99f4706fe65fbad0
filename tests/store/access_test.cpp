/*
 * Checks the rules that decide who may read, write or administer a space, and the small
 * conversions next to them. The first tests call pure helpers, while the AccessRules tests run
 * against a database: boot() sets up the user and workspace in ids, then SQL or the fixture's
 * helpers change roles and links before the same check is asked again. Steps inside a test build
 * on each other, so their order matters. Refusals are compared by their exact Portuguese text, so
 * rewording a message breaks tests here.
 */
#include "store/access.h"

#include <limits>

#include "fixtures/space_fixture.h"

namespace norvo::test {
namespace {

using db::AccessMode;
using db::SpaceRole;

// Serves as a second user's id in the role table and as a space id that doesn't match in the
// notebook test.
constexpr const char* kOther = "6f1c2a34-5b6d-4e7f-8a9b-0c1d2e3f4a5b";
constexpr const char* kReader =
    "Você só pode ler este espaço: quem administra deu a você o papel de Leitor.";

TEST(SpaceRoleText, OnlyExactUpperCaseTextsAreRoles) {
  EXPECT_EQ(db::parse_space_role("ADMIN"), SpaceRole::Admin);
  EXPECT_EQ(db::parse_space_role("EDITOR"), SpaceRole::Editor);
  EXPECT_EQ(db::parse_space_role("COMMENTER"), SpaceRole::Commenter);
  EXPECT_EQ(db::parse_space_role("VIEWER"), SpaceRole::Viewer);
  for (const char* bad : {"admin", "Admin", " ADMIN", "ADMIN ", "", "OWNER"}) {
    EXPECT_FALSE(db::parse_space_role(bad).has_value()) << bad;
  }
}

TEST(NextSyncRevision, StopsAtTheSafeIntegerLimit) {
  EXPECT_EQ(db::next_sync_revision(0), 1);
  // The result may reach 2^53 - 1 but not pass it: 9007199254740990 is the last input accepted,
  // and one more is refused.
  EXPECT_EQ(db::next_sync_revision(9007199254740990), 9007199254740991);
  auto safe = error_of([] { db::next_sync_revision(9007199254740991); });
  EXPECT_EQ(safe.code, CommandErrorCode::ValidationError);
  EXPECT_EQ(safe.message,
            "Overflow na revisão de sincronização: excede o limite seguro do JavaScript.");
  // The largest int64 has its own message, so this case must be told apart from the safe limit,
  // which it also exceeds.
  auto max = error_of([] { db::next_sync_revision(std::numeric_limits<std::int64_t>::max()); });
  EXPECT_EQ(max.message, "Overflow na revisão de sincronização: limite máximo atingido.");
}

TEST(JsonBoolField, OnlyJsonBooleansCount) {
  // The text "true" and the number 1 are not converted. They give no value, just like null or a
  // missing key, which keeps a stored false distinct from "not a boolean".
  json::Value v = json::parse(R"({"a":true,"b":false,"c":"true","d":1,"e":null})");
  EXPECT_EQ(db::json_bool_field(v, "a"), true);
  EXPECT_EQ(db::json_bool_field(v, "b"), false);
  for (const char* key : {"c", "d", "e", "missing"}) {
    EXPECT_FALSE(db::json_bool_field(v, key).has_value()) << key;
  }
}

TEST(EditorPermissionsForm, KeysInDeclarationOrderInBothForms) {
  // The values are positional. The middle one differs from both neighbours, so swapping it with
  // either would change the text.
  db::EditorPermissions p{true, false, true};
  EXPECT_EQ(json::write(p.to_json()),
            R"({"editorsAddEvents":true,"editorsEvents":false,"editorsPolls":true})");
  EXPECT_EQ(json::write(p.to_value()), json::write(p.to_json()));
}

using AccessRules = SpaceDb;

// Leaves out boot() on purpose: the connection works, but there is no user to find yet.
TEST_F(AccessRules, NoSessionBeforeTheBootstrap) {
  auto e = error_of([&] { db::current_user_id(conn); });
  EXPECT_EQ(e.code, CommandErrorCode::NoActiveSession);
  EXPECT_EQ(e.message, "Nenhuma sessão de usuário ativa encontrada.");
}

// Runs each stored role against an access mode. Commenter and Viewer pass for Read and share one
// refusal for Write, while a missing row or an unknown role text is refused in both modes.
TEST_F(AccessRules, RoleChecksByStoredRoleAndMode) {
  boot();
  add_user(kOther);
  struct Case {
    const char* stored;  // nullptr: no membership row
    AccessMode mode;
    const char* refusal;  // nullptr: passes
  } cases[] = {
      {"ADMIN", AccessMode::Write, nullptr},
      {"EDITOR", AccessMode::Write, nullptr},
      {"COMMENTER", AccessMode::Read, nullptr},
      {"VIEWER", AccessMode::Read, nullptr},
      {"COMMENTER", AccessMode::Write, kReader},
      {"VIEWER", AccessMode::Write, kReader},
      {"admin", AccessMode::Read, "Papel de usuário inválido encontrado no workspace."},
      {"admin", AccessMode::Write, "Papel de usuário inválido encontrado no workspace."},
      {nullptr, AccessMode::Read, "Acesso negado: usuário não possui acesso ao workspace."},
      {nullptr, AccessMode::Write, "Acesso negado: usuário não possui acesso ao workspace."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored ? c.stored : "<none>") +
                 (c.mode == AccessMode::Write ? " write" : " read"));
    // The stored role bypasses the CHECK to reach the reader's refusal.
    sql("PRAGMA ignore_check_constraints = ON");
    // Clears the row left by the previous case. Without this, the nullptr cases would still find a
    // membership.
    sql(std::string("DELETE FROM workspace_members WHERE user_id = '") + kOther + "'");
    if (c.stored) set_member(ids.workspace_id, kOther, c.stored);
    sql("PRAGMA ignore_check_constraints = OFF");
    if (!c.refusal) {
      // A passing check returns the role it found, so turning it back into text must give the
      // stored string.
      EXPECT_EQ(db::space_role_text(db::require_space_role(conn, kOther, ids.workspace_id, c.mode)),
                c.stored);
    } else {
      auto e = error_of([&] { db::require_space_role(conn, kOther, ids.workspace_id, c.mode); });
      EXPECT_EQ(e.code, CommandErrorCode::WorkspaceAccessDenied);
      EXPECT_EQ(e.message, c.refusal);
    }
  }
}

TEST_F(AccessRules, AdminOnlyOperationsRefuseEditorsAndReaders) {
  boot();
  // No user is passed in: the check works on the session's user and returns that id.
  EXPECT_EQ(db::require_space_admin(conn, ids.workspace_id), ids.user_id);
  set_member(ids.workspace_id, ids.user_id, "EDITOR");
  EXPECT_EQ(error_of([&] { db::require_space_admin(conn, ids.workspace_id); }).message,
            "Só quem administra o espaço pode renomeá-lo ou apagá-lo.");
  set_member(ids.workspace_id, ids.user_id, "VIEWER");
  // A Viewer gets the reader's refusal instead of the admin-only one, so the message depends on
  // which requirement fails first.
  EXPECT_EQ(error_of([&] { db::require_space_admin(conn, ids.workspace_id); }).message, kReader);
}

TEST_F(AccessRules, WriteContextCarriesUserDeviceAndTime) {
  boot();
  db::SpaceWriteContext ctx = db::authorize_space_write(conn, ids.workspace_id);
  EXPECT_EQ(ctx.user_id, ids.user_id);
  EXPECT_EQ(ctx.device_id, ids.device_id);
  // A time such as 2026-01-01T00:00:00.000Z has 24 characters, milliseconds and Z included.
  EXPECT_EQ(ctx.now.size(), 24u);
  EXPECT_EQ(ctx.now.back(), 'Z');
}

TEST_F(AccessRules, CreatorComesFromTheSyncLink) {
  boot();
  // Not linked: anyone on this computer is the creator, every switch on.
  EXPECT_TRUE(db::is_space_owner(conn, ids.workspace_id, "whoever"));
  db::EditorPermissions open = db::space_editor_permissions(conn, ids.workspace_id);
  EXPECT_TRUE(open.editors_add_events && open.editors_events && open.editors_polls);

  // A link without an owner account still counts anyone as creator. Only a stored owner id narrows
  // it.
  link_space(ids.workspace_id, nullptr);
  EXPECT_TRUE(db::is_space_owner(conn, ids.workspace_id, "whoever"));

  sql("UPDATE sync_links SET owner_account_id = 'Conta-A'");
  EXPECT_TRUE(db::is_space_owner(conn, ids.workspace_id, "Conta-A"));
  // Account ids are compared with case: conta-a is not Conta-A.
  EXPECT_FALSE(db::is_space_owner(conn, ids.workspace_id, "conta-a"));
  auto e = error_of([&] { db::require_space_creator(conn, ids.workspace_id, "conta-a"); });
  EXPECT_EQ(e.code, CommandErrorCode::WorkspaceAccessDenied);
  EXPECT_EQ(e.message, "Só quem criou este espaço cria cadernos e notas nele.");
}

TEST_F(AccessRules, RoleTestsReadTheSwitchesOnlyForEditors) {
  boot();
  // All three switches start off, so the Admin checks that follow pass on the role alone.
  link_space(ids.workspace_id, nullptr, 0, 0, 0);
  const std::string& s = ids.workspace_id;
  EXPECT_TRUE(db::role_may_add_events(conn, s, SpaceRole::Admin));
  EXPECT_TRUE(db::role_may_edit_events(conn, s, SpaceRole::Admin));
  EXPECT_TRUE(db::role_may_manage_polls(conn, s, SpaceRole::Admin));
  EXPECT_FALSE(db::role_may_add_events(conn, s, SpaceRole::Editor));
  EXPECT_FALSE(db::role_may_edit_events(conn, s, SpaceRole::Editor));
  EXPECT_FALSE(db::role_may_manage_polls(conn, s, SpaceRole::Editor));

  // Adding events is a switch of its own.
  sql("UPDATE sync_links SET editors_add_events = 1");
  EXPECT_TRUE(db::role_may_add_events(conn, s, SpaceRole::Editor));
  EXPECT_FALSE(db::role_may_edit_events(conn, s, SpaceRole::Editor));
  // editors_add_events is still 1 from the step above, so every switch is now on and Commenter and
  // Viewer are refused because of their role.
  sql("UPDATE sync_links SET editors_events = 1, editors_polls = 1");
  for (SpaceRole r : {SpaceRole::Commenter, SpaceRole::Viewer}) {
    EXPECT_FALSE(db::role_may_add_events(conn, s, r));
    EXPECT_FALSE(db::role_may_edit_events(conn, s, r));
    EXPECT_FALSE(db::role_may_manage_polls(conn, s, r));
  }
}

TEST_F(AccessRules, NotebookOwnerIsAbsentOutsideItsSpace) {
  boot();
  sql("INSERT INTO notebooks (id, workspace_id, name, created_at, updated_at, owner_id) VALUES "
      "('7a7a7a7a-7a7a-4a7a-8a7a-7a7a7a7a7a7a', '" + ids.workspace_id +
      "', 'C', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z', 'dono'), "
      "('7b7b7b7b-7b7b-4b7b-8b7b-7b7b7b7b7b7b', '" + ids.workspace_id +
      "', 'D', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z', NULL)");
  EXPECT_EQ(db::notebook_owner_id(conn, ids.workspace_id, "7a7a7a7a-7a7a-4a7a-8a7a-7a7a7a7a7a7a"),
            "dono");
  // A NULL owner gives the same empty result as a notebook that isn't found in the space.
  EXPECT_FALSE(
      db::notebook_owner_id(conn, ids.workspace_id, "7b7b7b7b-7b7b-4b7b-8b7b-7b7b7b7b7b7b"));
  // This notebook exists and has an owner, but the space id doesn't match, so the lookup must use
  // both ids.
  EXPECT_FALSE(db::notebook_owner_id(conn, kOther, "7a7a7a7a-7a7a-4a7a-8a7a-7a7a7a7a7a7a"));
}

TEST_F(AccessRules, IdRevisionQueryKeepsRowOrder) {
  boot();
  // B goes in first with sort_order 1 and A second with 0, so insertion order and query order
  // differ. The revisions must come back as 3, then 5.
  sql("INSERT INTO notebooks (id, workspace_id, name, sort_order, created_at, updated_at, "
      "sync_revision) VALUES "
      "('b1b1b1b1-b1b1-4b1b-8b1b-b1b1b1b1b1b1', '" + ids.workspace_id +
      "', 'B', 1, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z', 5), "
      "('a1a1a1a1-a1a1-4a1a-8a1a-a1a1a1a1a1a1', '" + ids.workspace_id +
      "', 'A', 0, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z', 3)");
  auto rows = db::query_id_revisions(
      conn, "SELECT id, sync_revision FROM notebooks WHERE workspace_id = ?1 ORDER BY sort_order",
      {ids.workspace_id});
  // Stops the test here on a wrong count, since the lines below index both rows.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], std::make_pair(std::string("a1a1a1a1-a1a1-4a1a-8a1a-a1a1a1a1a1a1"),
                                    std::int64_t{3}));
  EXPECT_EQ(rows[1].second, 5);
}

}  // namespace
}  // namespace norvo::test
