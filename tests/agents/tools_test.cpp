#include "agents/tools.h"

#include "agent_fixture.h"
#include "notebooks/notebooks.h"
#include "store/workspaces.h"

namespace norvo::test {
namespace {

using json::Value;

class AgentTools : public AgentDb {
 protected:
  agents::StoredKey key(std::optional<std::vector<std::string>> spaces = std::nullopt) {
    agents::StoredKey k;
    k.id = "k";
    k.name = "Chave";
    k.spaces = std::move(spaces);
    return k;
  }
  std::string space_named(const std::string& name) {
    return db->with_conn([&](sqlite3* c) { return db::create_workspace(c, name).id; });
  }
  // The space found, or the error text.
  std::string lookup(const agents::StoredKey& k, std::string_view args) {
    agents::ToolHost host = tool_host();
    agents::ToolContext ctx{host, k, {}};
    try {
      const auto w = agents::lookup_space(ctx, json::parse(args));
      return w.id;
    } catch (const agents::ToolError& e) {
      return e.text();
    }
  }
};

TEST(AgentToolTable, RowsNamesAndAccessKinds) {
  const auto table = agents::agent_tool_table();
  ASSERT_EQ(table.size(), 43u);
  int by_access[4] = {};
  for (const auto& row : table) {
    ++by_access[static_cast<int>(row.access)];
    EXPECT_EQ(agents::find_agent_tool(row.name), &row);
    const Value schema = row.schema();
    EXPECT_EQ(json::write(schema).rfind(R"({"additionalProperties":false,"properties":{)", 0), 0u) << row.name;
    for (const auto& required : schema["required"]) EXPECT_TRUE(schema["properties"].contains(required)) << row.name;
  }
  EXPECT_EQ((std::vector<int>{by_access[0], by_access[1], by_access[2], by_access[3]}),
            (std::vector<int>{9, 20, 5, 9}));
  EXPECT_EQ(table[34].name, "list_members");
  EXPECT_EQ(table[34].access, agents::AgentToolAccess::Read);
  EXPECT_EQ(table[36].access, agents::AgentToolAccess::Admin);  // list_invites
  EXPECT_EQ(table[42].access, agents::AgentToolAccess::Delete);  // delete_space
  EXPECT_EQ(agents::find_agent_tool("List_Spaces"), nullptr);
  EXPECT_EQ(json::write(agents::find_agent_tool("search_notes")->schema()),
            R"({"additionalProperties":false,"properties":{"query":{"type":"string"},"space":{"description":"Opcional: só neste espaço (id ou nome). Sem ele, procura em todos.","type":"string"}},"required":["query"],"type":"object"})");
  EXPECT_EQ(json::write(agents::find_agent_tool("set_role")->schema()["properties"]["role"]),
            R"({"description":"ADMIN (Administrador: convida e muda papéis), EDITOR (muda o conteúdo) ou VIEWER (Leitor: só lê).","enum":["ADMIN","EDITOR","VIEWER"],"type":"string"})");
  EXPECT_EQ(json::write(agents::find_agent_tool("update_event")->schema()["required"]), R"(["space","event_id"])");
  EXPECT_EQ(json::write(agents::find_agent_tool("create_event")->schema()["properties"]["repeat"]["type"]),
            R"(["string","null"])");
}

TEST(AgentToolTable, ArgumentReaders) {
  const Value args = json::parse(R"({"a":"  x  ","b":" ","c":5,"tags":["a",1,"b"]})");
  EXPECT_EQ(agents::required_text_argument(args, "a"), "x");
  for (const char* missing : {"b", "c", "d"}) {
    try {
      agents::required_text_argument(args, missing);
      ADD_FAILURE() << missing;
    } catch (const agents::ToolError& e) {
      EXPECT_EQ(e.text(), "Falta o parâmetro \"" + std::string(missing) + "\".");
    }
  }
  EXPECT_EQ(agents::required_text_argument(json::parse(R"({"a":"x"})"), "a"), "x");
  EXPECT_THROW(agents::required_text_argument(json::parse("[1]"), "a"), agents::ToolError);
  EXPECT_EQ(agents::optional_text_argument(args, "a"), "  x  ");
  EXPECT_EQ(agents::optional_text_argument(args, "c"), std::nullopt);
  EXPECT_EQ(agents::tags_argument(args), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(agents::tags_argument(json::parse(R"({"tags":[]})")), std::vector<std::string>{});
  EXPECT_EQ(agents::tags_argument(json::parse(R"({"tags":null})")), std::nullopt);
  try {
    agents::tags_argument(json::parse(R"({"tags":"a"})"));
    ADD_FAILURE();
  } catch (const agents::ToolError& e) {
    EXPECT_EQ(e.text(), "\"tags\" deve ser uma lista de nomes.");
  }
}

TEST_F(AgentTools, TheSpaceLookupReachesOnlyTheKeysSpaces) {
  const std::string mine = space_named("Espaço Épico");
  const std::string mesa = space_named("Mesa");
  const std::string other = space_named("Outro");
  const auto all = key();
  EXPECT_EQ(lookup(all, R"({"space":" espaço épico "})"), mine);
  EXPECT_EQ(lookup(all, R"({"space":"MESA"})"), mesa);
  EXPECT_EQ(lookup(all, R"({"space":")" + other + R"("})"), other);
  EXPECT_EQ(lookup(all, R"({"space":5})"), "Falta o parâmetro \"space\".");
  const auto limited = key(std::vector<std::string>{mine, mesa});
  const std::string not_found = "Espaço \"Outro\" não encontrado (ou esta chave não tem acesso a ele). Use list_spaces.";
  EXPECT_EQ(lookup(limited, R"({"space":"Outro"})"), not_found);
  EXPECT_EQ(lookup(limited, R"({"space":")" + other + R"("})"),
            "Espaço \"" + other + "\" não encontrado (ou esta chave não tem acesso a ele). Use list_spaces.");
  EXPECT_EQ(lookup(limited, R"({"space":"mesa"})"), mesa);
}

TEST_F(AgentTools, TheNotebookLookupAndChanges) {
  agents::ToolHost host = tool_host();
  agents::ToolContext ctx{host, key(), {}};
  db->with_conn([&](sqlite3* c) { db::create_notebook(c, ids.workspace_id, "Meu caderno"); });
  const auto [id, name] = agents::lookup_notebook(ctx, ids.workspace_id, "MEU CADERNO");
  EXPECT_EQ(name, "Meu caderno");
  EXPECT_EQ(agents::lookup_notebook(ctx, ids.workspace_id, id).first, id);
  try {
    agents::lookup_notebook(ctx, ids.workspace_id, "Nada");
    ADD_FAILURE();
  } catch (const agents::ToolError& e) {
    EXPECT_EQ(e.text(), "Caderno \"Nada\" não encontrado neste espaço. Use list_notebooks.");
  }
  agents::record_tool_change(ctx, "s", "NOTE", "n");
  ASSERT_EQ(ctx.changes.size(), 1u);
  EXPECT_EQ(ctx.changes[0].note_id, "n");
}

}  // namespace
}  // namespace norvo::test
