/*
 * Checks the space tools on a local database, including what they refuse when a space isn't
 * synchronised or no sync engine is present. Role parsing and member lookup run on plain tables of
 * cases, without a fixture. The fixture tests mostly call tools by name and compare whole answers
 * or exact refusal texts. The last test goes through the JSON-RPC dispatcher instead, so that each
 * key's permissions and space list, and the activity log, take part.
 */
#include "agents/activity.h"
#include "agents/mcp.h"
#include "agents/tool_handlers.h"
#include "notes/notes.h"
#include "tool_calls.h"

namespace norvo::test {
namespace {

using json::Value;

class AgentToolSpaces : public AgentToolCalls {
 protected:
  // Writes the link row directly, which makes a space count as shared while there is still no
  // engine. That combination is what separates the "not synchronised" refusal from the "sync
  // unavailable" one.
  void link(const std::string& space_id) {
    sql("INSERT INTO sync_links (workspace_id, account_id, delivered_key, linked_at, updated_at) VALUES ('" +
        space_id + "', '00000000-0000-4000-8000-000000000001', randomblob(80), 'x', 'x')");
  }
};

TEST(AgentToolPeople, RolesAndMembers) {
  struct RoleCase {
    const char* given;
    // Empty when the argument must be refused.
    const char* role;
  };
  const std::vector<RoleCase> roles = {
      {"ADMIN", "ADMIN"},   {"Administradora", "ADMIN"}, {"editora", "EDITOR"}, {" Leitora ", "VIEWER"},
      {"viewer", "VIEWER"}, {"COMMENTER", ""},           {"dono", ""},
  };
  for (const auto& c : roles) {
    // Both outcomes are checked against the same column: a value wrongly accepted is compared with
    // "" and fails, and a valid one wrongly refused fails in the catch.
    try {
      EXPECT_EQ(agents::parse_role_argument(Value{{"role", c.given}}), c.role) << c.given;
    } catch (const agents::ToolError& e) {
      EXPECT_EQ(std::string(c.role), "") << c.given;
      EXPECT_EQ(e.text(), "Papel inválido: use Administrador (ADMIN), Editor (EDITOR) ou Leitor (VIEWER).");
    }
  }
  // COMMENTER can't be given as an argument, yet it still has a label, so a member holding that
  // role is shown as "Leitor".
  EXPECT_EQ(agents::role_label("COMMENTER"), "Leitor");
  EXPECT_EQ(agents::role_label("EDITOR"), "Editor");

  // Two members share the display name "Bia", and one account id is in capitals; the cases below
  // rely on both.
  const std::vector<agents::SpaceMember> members = {
      {"acc-1", "Ana Souza", "ana", "ADMIN", false, ""},
      {"acc-2", "Bia", "bia.r", "EDITOR", false, ""},
      {"acc-3", "Bia", "bia2", "VIEWER", false, ""},
      {"ACC-4", "Caio", "caio", "VIEWER", false, ""},
  };
  struct MemberCase {
    const char* person;
    const char* account;  // "" when refused
  };
  // Usernames and display names ignore case, outer spaces and leading at signs, so "@@BIA.R" finds
  // acc-2. Account ids must match exactly, so "acc-4" misses "ACC-4". "Bia" fits two people and is
  // refused rather than resolved to the first.
  const std::vector<MemberCase> cases = {
      {"acc-2", "acc-2"}, {"@@BIA.R", "acc-2"}, {" ana souza ", "acc-1"}, {"Bia", ""},
      {"acc-4", ""},      {"ACC-4", "ACC-4"},   {"@caio", "ACC-4"},        {"Zé", ""},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(agents::find_space_member(members, c.person).account_id, c.account) << c.person;
    } catch (const agents::ToolError& e) {
      EXPECT_EQ(std::string(c.account), "") << c.person;
      EXPECT_NE(e.text().find("não está no espaço (ou o nome é de mais de uma pessoa)"), std::string::npos);
    }
  }
}

TEST_F(AgentToolSpaces, LocalSpaceTools) {
  const Value created = ok("create_space", Value{{"name", "Campanha"}});
  EXPECT_EQ(created["name"], "Campanha");
  EXPECT_EQ(change_kinds(), std::vector<std::string>{"WORKSPACE"});
  // A new space already has a notebook, and spaces can be named in any case.
  EXPECT_EQ(ok("list_notebooks", Value{{"space", "campanha"}})["notebooks"][0]["name"], "Meu caderno");

  EXPECT_EQ(ok("rename_space", Value{{"space", "campanha"}, {"name", "Arco"}}), (Value{{"id", created["id"]}, {"name", "Arco"}}));
  // Confirmation is stricter than lookup: "arco" is refused for its case, while " Arco " passes
  // below because outer spaces are trimmed.
  EXPECT_EQ(fails("delete_space", Value{{"space", "Arco"}, {"confirm_name", "arco"}}),
            "Para apagar, escreva o nome do espaço exatamente como ele está.");
  EXPECT_EQ(ok("delete_space", Value{{"space", "Arco"}, {"confirm_name", " Arco "}}), (Value{{"deleted", "Arco"}}));
  // Deleting a space must leave something in the backups folder.
  EXPECT_FALSE(std::filesystem::is_empty(dir.path() / "backups"));

  const std::string note = db->with_conn([&](sqlite3* c) {
    db::CreateNotePayloadDto p;
    p.title = "N";
    return db::create_note_in_default_notebook(c, space(), p).id;
  });
  // Portuguese labels are accepted in either gender, in any case and without accents, and the
  // answer gives the fixed code.
  for (const auto& [given, access] : std::vector<std::pair<const char*, const char*>>{
           {"Visível", "VISIBLE"}, {"privada", "PRIVATE"}, {"EDITAVEL", "EDITABLE"}}) {
    EXPECT_EQ(ok("set_note_access", Value{{"space", space()}, {"note_id", note}, {"access", given}}),
              (Value{{"access", access}, {"note", note}}));
  }
  EXPECT_EQ(fails("set_note_access", Value{{"space", space()}, {"note_id", note}, {"access", "todos"}}),
            "\"access\" deve ser PRIVATE, VISIBLE ou EDITABLE.");
}

// A key limited to certain spaces would otherwise be unable to reach the space it has just
// created.
TEST_F(AgentToolSpaces, ACreatedSpaceJoinsTheKeysList) {
  const std::string token = make_key(perms(true, true, true), std::vector<std::string>{space()});
  key = key_of(token);
  ok("create_space", Value{{"name", "Nova"}});
  // The key is read again by its token because the new space is added to the stored list; the
  // count goes from one to two.
  key = key_of(token);
  ASSERT_TRUE(key.spaces.has_value());
  EXPECT_EQ(key.spaces->size(), 2u);
  EXPECT_EQ(ok("list_spaces", Value::object())["spaces"].size(), 2u);
}

TEST_F(AgentToolSpaces, ServerToolsNeedASynchronisedSpace) {
  const std::string not_synced =
      "\"Meu Espaço\" ainda não sincroniza: só você está nele. Para chamar alguém, use invite (o espaço passa a "
      "sincronizar).";
  // Listing the members of a local space is an answer with a note, not a failure, unlike the tools
  // that change something.
  EXPECT_EQ(ok("list_members", Value{{"space", space()}}),
            (Value{{"members", Value::array()}, {"note", not_synced}, {"shared", false}}));
  EXPECT_EQ(ok("list_invites", Value{{"space", space()}}), (Value{{"invites", Value::array()}}));
  // One argument set serves all three tools; "person" matters only to those that read it.
  for (const char* tool : {"remove_member", "set_space_permissions", "leave_space"}) {
    EXPECT_EQ(fails(tool, Value{{"space", space()}, {"person", "ana"}}), not_synced) << tool;
  }
  // The role is checked before the link, so an invalid role gets its own message even on a local
  // space.
  EXPECT_EQ(fails("set_role", Value{{"space", space()}, {"person", "ana"}, {"role", "COMMENTER"}}),
            "Papel inválido: use Administrador (ADMIN), Editor (EDITOR) ou Leitor (VIEWER).");
  EXPECT_EQ(fails("set_role", Value{{"space", space()}, {"person", "ana"}, {"role", "Leitora"}}), not_synced);

  // Without a sync engine nothing reaches the server.
  const std::string no_sync = "A sincronização não está disponível agora.";
  EXPECT_EQ(fails("invite", Value{{"space", space()}, {"who", "@ana"}, {"role", "editora"}}), no_sync);
  // Here too the role is checked first, ahead of the missing engine.
  EXPECT_EQ(fails("invite", Value{{"space", space()}, {"who", "@ana"}, {"role", "dono"}}),
            "Papel inválido: use Administrador (ADMIN), Editor (EDITOR) ou Leitor (VIEWER).");
  EXPECT_EQ(fails("cancel_invite", Value{{"space", space()}, {"invite_id", "i"}}), no_sync);
  // From here the space counts as shared, so the same tools get past the first refusal and stop at
  // the missing engine.
  link(space());
  EXPECT_EQ(ok("list_spaces", Value::object())["spaces"][0]["shared"], true);
  for (const char* tool : {"list_members", "list_invites", "remove_member", "set_space_permissions", "leave_space"}) {
    EXPECT_EQ(fails(tool, Value{{"space", space()}, {"person", "ana"}}), no_sync) << tool;
  }
}

TEST_F(AgentToolSpaces, OverTheEndpointKeysKeepTheirLimits) {
  agents::AppAgentHost host(tool_host(), "1.0");
  const std::string other = new_space("Outro");
  // Looks the key up from its token on each call, as stored at that moment. The message has an id,
  // so a reply is expected and value() can be used.
  auto call_with = [&](const std::string& token, const std::string& tool, const Value& args) {
    Value message{{"id", 1}, {"method", "tools/call"}, {"params", Value{{"name", tool}, {"arguments", args}}}};
    return agents::dispatch_jsonrpc_message(message, host, key_of(token)).value()["result"];
  };
  const std::string writer = make_key(perms(true, false, false), std::nullopt, "Escritor");
  const std::string full = make_key(perms(true, true, true), std::nullopt, "Tudo");
  const std::string kept = make_key(perms(false, false, false), std::vector<std::string>{other}, "Só um");

  const Value made = call_with(writer, "create_note", Value{{"space", space()}, {"notebook", notebook()}, {"title", "Mapa"}});
  const std::string note = made["structuredContent"]["created"]["id"].get<std::string>();
  const Value refused = call_with(writer, "delete_note_forever", Value{{"space", space()}, {"note_id", note}});
  // A missing permission comes back as a tool result marked isError, with a text for the agent to
  // read.
  EXPECT_EQ(refused["isError"], true);
  EXPECT_NE(refused["content"][0]["text"].get<std::string>().find("apagar de vez"), std::string::npos);

  // The note goes to the trash first and is then deleted for good, which gives two log entries in
  // a known order.
  call_with(full, "trash_note", Value{{"space", space()}, {"note_id", note}});
  call_with(full, "delete_note_forever", Value{{"space", space()}, {"note_id", note}});
  const auto log = db->with_conn([](sqlite3* c) { return agents::load_agent_activity(c); });
  ASSERT_GE(log.size(), 2u);
  // The log is newest first. Its detail holds the title even for the deleted note, so the title
  // must be taken before the note is gone.
  EXPECT_EQ(log[0].tool, "delete_note_forever");
  EXPECT_EQ(log[0].detail, "Mapa");
  EXPECT_EQ(log[1].tool, "trash_note");
  EXPECT_EQ(log[1].detail, "Mapa");

  const Value spaces = call_with(kept, "list_spaces", Value::object())["structuredContent"]["spaces"];
  ASSERT_EQ(spaces.size(), 1u);
  EXPECT_EQ(spaces[0]["id"], other);
  // The space exists, but it is outside this key's list, so reading it is refused.
  EXPECT_EQ(call_with(kept, "list_notes", Value{{"space", space()}})["isError"], true);
}

}  // namespace
}  // namespace norvo::test
