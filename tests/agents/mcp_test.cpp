/*
 * Drives the JSON-RPC side of the agent server with whole messages and checks the replies, the
 * activity log and the events sent out. A test makes a key, hands its token and a message to send
 * or reply, and these pass the parsed message with the looked-up key to dispatch_jsonrpc_message.
 * Tool calls that are logged are then read back from the database through activity, and
 * events.take gives what was announced. The last test leaves the messages aside and calls the
 * result wrapper and the change announcer directly.
 */
#include "agents/mcp.h"

#include "agent_fixture.h"
#include "agents/activity.h"
#include "core/ids.h"
#include "sync/engine_state.h"

namespace norvo::test {
namespace {

using json::Value;

// Holds the host that answers the messages. It is built anew for each test after the base class
// has set up, and the version given to it is the one the handshake must report.
class AgentMcp : public AgentDb {
 protected:
  void SetUp() override {
    AgentDb::SetUp();
    host = std::make_unique<agents::AppAgentHost>(tool_host(), "1.2.3");
  }
  // An empty optional means that the message gets no reply at all, which is different from a reply
  // with an empty result. The key is looked up again from its token on each call.
  std::optional<Value> send(std::string_view message, const std::string& token) {
    return agents::dispatch_jsonrpc_message(json::parse(message), *host, key_of(token));
  }
  // The marker for no reply is not valid JSON, so it can't be mistaken for something the server
  // wrote.
  std::string reply(std::string_view message, const std::string& token) {
    auto r = send(message, token);
    return r ? json::write(*r) : std::string("<nada>");
  }
  // The newest entry comes first, so a test that wants the latest call reads index 0.
  std::vector<agents::ActivityEntry> activity() {
    return db->with_conn([](sqlite3* c) { return agents::load_agent_activity(c); });
  }
  std::unique_ptr<agents::AppAgentHost> host;
};

TEST_F(AgentMcp, MessagesAndTheirReplies) {
  const std::string reader = make_key();
  struct Case {
    std::string message;
    std::string reply;
  };
  // Whether a reply comes depends on the id being there, not on its value: a null id is answered,
  // a missing one is met with silence even when the method is invalid. The array [1] has no place
  // for an id, so its error carries null. Method and tool names are matched with their case, which
  // is why "Ping" and "List_Spaces" are unknown.
  const std::vector<Case> cases = {
      {R"({"id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":"a","method":"resources/list"})", R"({"id":"a","jsonrpc":"2.0","result":{"resources":[]}})"},
      {R"({"id":2,"method":"resources/templates/list"})",
       R"({"id":2,"jsonrpc":"2.0","result":{"resourceTemplates":[]}})"},
      {R"({"id":3,"method":"prompts/list"})", R"({"id":3,"jsonrpc":"2.0","result":{"prompts":[]}})"},
      {R"({"method":"notifications/initialized"})", "<nada>"},
      {R"({"method":"ping"})", "<nada>"},
      {R"({"id":4,"method":5})", R"({"error":{"code":-32600,"message":"Pedido JSON-RPC inválido."},"id":4,"jsonrpc":"2.0"})"},
      {R"({"method":5})", "<nada>"},
      {R"([1])", R"({"error":{"code":-32600,"message":"Pedido JSON-RPC inválido."},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":5,"method":"Ping"})", R"({"error":{"code":-32601,"message":"Método desconhecido: Ping"},"id":5,"jsonrpc":"2.0"})"},
      {R"({"id":6,"method":"tools/call","params":null})",
       R"({"error":{"code":-32602,"message":"Falta o nome da ferramenta."},"id":6,"jsonrpc":"2.0"})"},
      {R"({"id":7,"method":"tools/call","params":{"name":"List_Spaces"}})",
       R"({"error":{"code":-32602,"message":"Ferramenta desconhecida: List_Spaces"},"id":7,"jsonrpc":"2.0"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(reply(c.message, reader), c.reply) << c.message;
  // None of these leaves a trace, not even the calls to a missing or unknown tool: they are turned
  // down as protocol errors before any tool is involved.
  EXPECT_TRUE(activity().empty());
  EXPECT_TRUE(events.take().empty());
}

TEST_F(AgentMcp, TheHandshakeEchoesAKnownVersion) {
  const std::string k = make_key();
  // A known version comes back as it was sent. An unknown one, a number in place of a string, an
  // empty object or params of the wrong kind all get 2025-06-18, so a client with odd params still
  // gets a handshake and not an error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"}, {R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
      {R"({"protocolVersion":"2099-01-01"})", "2025-06-18"}, {R"({"protocolVersion":20241105})", "2025-06-18"},
      {R"({})", "2025-06-18"},                                {R"([])", "2025-06-18"},
  };
  for (const auto& [params, version] : cases) {
    const Value r = send(R"({"id":1,"method":"initialize","params":)" + params + "}", k).value();
    EXPECT_EQ(r["result"]["protocolVersion"], version) << params;
  }
  const Value r = send(R"({"id":1,"method":"initialize"})", k).value()["result"];
  EXPECT_EQ(json::write(r["capabilities"]), R"({"tools":{"listChanged":false}})");
  EXPECT_EQ(json::write(r["serverInfo"]), R"({"name":"norvo","title":"Norvo","version":"1.2.3"})");
  EXPECT_EQ(r["instructions"], std::string(agents::kInstructions));
}

// Keeps the order of the reply, so the comparisons below check the order of the tools as well as
// their names.
std::vector<std::string> listed(const Value& reply) {
  std::vector<std::string> names;
  for (const auto& t : reply["result"]["tools"]) names.push_back(t["name"]);
  return names;
}

TEST_F(AgentMcp, TheToolListFollowsTheKeysPermissions) {
  const std::string reader = make_key();
  const std::string writer = make_key(perms(true, false, false));
  const std::string full = make_key(perms(true, true, true));
  const std::string list = R"({"id":1,"method":"tools/list"})";
  EXPECT_EQ(listed(send(list, reader).value()),
            (std::vector<std::string>{"list_spaces", "list_notebooks", "list_notes", "read_note", "search_notes",
                                      "list_tags", "list_events", "list_polls", "list_members"}));
  // The counts and positions here hang on the tool table: adding a writing tool changes the 29,
  // and moving rows changes which tool stands at index 0 or 29.
  EXPECT_EQ(listed(send(list, writer).value()).size(), 29u);
  const Value all = send(list, full).value();
  std::vector<std::string> table;
  for (const auto& row : agents::agent_tool_table()) table.push_back(std::string(row.name));
  // With all permissions the list has to be the whole table in the table's own order, so nothing
  // is hidden or sorted on the way.
  EXPECT_EQ(listed(all), table);
  const Value& first = all["result"]["tools"][0];
  EXPECT_EQ(json::write(first["annotations"]), R"({"destructiveHint":false,"readOnlyHint":true,"title":"Espaços"})");
  EXPECT_EQ(json::write(first["inputSchema"]),
            R"({"additionalProperties":false,"properties":{},"required":[],"type":"object"})");
  const Value& forever = all["result"]["tools"][29];
  EXPECT_EQ(forever["name"], "delete_note_forever");
  EXPECT_EQ(forever["annotations"]["destructiveHint"], true);
}

TEST_F(AgentMcp, RefusedAndUnbuiltCallsAreLoggedWithTheirText) {
  const std::string writer = make_key(perms(true, false, false), std::nullopt, "Escritor");
  // No note has this id. The answer still speaks of the permission, so the key is judged before
  // the note is looked for.
  const std::string note_id = new_uuid_v4().to_string();
  const Value refused = send(R"({"id":1,"method":"tools/call","params":{"name":"delete_note_forever",)"
                             R"("arguments":{"space":"Meu espaço","note_id":")" + note_id + R"("}}})",
                             writer)
                            .value();
  const std::string text =
      "Esta chave não tem permissão para apagar de vez. A pessoa pode mudar isso em Configurações → Agentes.";
  EXPECT_EQ(json::write(refused["result"]),
            R"({"content":[{"text":")" + text + R"(","type":"text"}],"isError":true})");
  auto log = activity();
  // A refused call is logged like one that ran, with the space and the note id taken from its
  // arguments, so the person can see what was tried.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].tool, "delete_note_forever");
  EXPECT_EQ(log[0].title, "Apagar de vez");
  EXPECT_EQ(log[0].key_name, "Escritor");
  EXPECT_EQ(log[0].space, "Meu espaço");
  EXPECT_EQ(log[0].detail, note_id);
  EXPECT_FALSE(log[0].ok);
  EXPECT_EQ(log[0].error, text);
  EXPECT_EQ(events.take(), (std::vector<std::string>{"agents://activity null"}));

  // Allowed, but the tool itself refuses: the failure is logged without a space.
  const Value unbuilt =
      send(R"({"id":2,"method":"tools/call","params":{"name":"create_note","arguments":{"space":5}}})", writer).value();
  // The space is the number 5, which counts as missing because it is not a string. That is also
  // why the log entry has no space to show.
  EXPECT_EQ(unbuilt["result"]["content"][0]["text"], "Falta o parâmetro \"space\".");
  log = activity();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].space, std::nullopt);
  // A read tool leaves nothing; a notification still runs the call.
  send(R"({"id":3,"method":"tools/call","params":{"name":"list_spaces"}})", writer);
  // Without an id there is no reply to look at, so the log is the sign that the call ran. The
  // three entries are the refused deletion, create_note and this create_notes; list_spaces adds
  // none.
  send(R"({"method":"tools/call","params":{"name":"create_notes"}})", writer);
  EXPECT_EQ(activity().size(), 3u);
  EXPECT_EQ(activity()[0].tool, "create_notes");
}

TEST_F(AgentMcp, ToolResultsAndChangeAnnouncements) {
  // A string is passed on as it is, while other values become JSON text indented by two spaces.
  // Objects also go into structuredContent; an array does not.
  EXPECT_EQ(json::write(agents::mcp_tool_result(Value("ok"))),
            R"({"content":[{"text":"ok","type":"text"}],"isError":false})");
  EXPECT_EQ(json::write(agents::mcp_tool_result(Value::array({1, 2}))),
            R"({"content":[{"text":"[\n  1,\n  2\n]","type":"text"}],"isError":false})");
  EXPECT_EQ(json::write(agents::mcp_tool_result(Value{{"b", 1}, {"a", true}})),
            R"({"content":[{"text":"{\n  \"a\": true,\n  \"b\": 1\n}","type":"text"}],"isError":false,"structuredContent":{"a":true,"b":1}})");

  auto engine = std::make_shared<SyncEngine>();
  // The engine has to be registered before the announcement, which finds it through the shared
  // states; otherwise there would be no wake flag to check at the end.
  states->manage(engine);
  // Five changes become one event per space, ordered by space id, so "aaa" comes first though it
  // was reported second. Within "bbb" the repeated n1 and the repeated NOTE appear once, and the
  // notebook change adds its kind but no note id.
  agents::announce_tool_changes(tool_host(), {{"bbb", "n1", "NOTE"},
                                              {"aaa", std::nullopt, "WORKSPACE"},
                                              {"bbb", "n1", "NOTE"},
                                              {"bbb", "n2", "NOTE"},
                                              {"bbb", std::nullopt, "NOTEBOOK"}});
  EXPECT_EQ(events.take(), (std::vector<std::string>{
                               R"(sync://applied {"workspaceId":"aaa","notes":[],"kinds":["WORKSPACE"]})",
                               R"(sync://applied {"workspaceId":"bbb","notes":["n1","n2"],"kinds":["NOTE","NOTEBOOK"]})",
                               "agents://spaces null",
                           }));
  EXPECT_TRUE(sync::engine_state(*engine).wake_now.load());
}

}  // namespace
}  // namespace norvo::test
