/*
 * Checks the agent tool table, the argument readers, the space and notebook lookups, and how tools
 * treat ids that the given space does not hold. The table and reader tests need no database, while
 * AgentTools calls the lookups on one with keys it builds itself. AgentForeignIds sends its
 * refused calls through the JSON-RPC dispatcher, then compares the error result with the activity
 * log and all rows with a snapshot taken beforehand.
 */
#include "agents/tools.h"

#include <date/tz.h>

#include "agent_fixture.h"
#include "agents/activity.h"
#include "agents/mcp.h"
#include "agents/tool_handlers.h"
#include "core/ids.h"
#include "tool_calls.h"
#include "notebooks/notebooks.h"
#include "store/workspaces.h"

namespace norvo::test {
namespace {

using json::Value;

// Lookups on their own, with no handler run. A key without a list of spaces reaches them all; a
// list limits it to the ids it holds.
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
      // Ids and error texts are both plain strings here, so a test compares either outcome with a
      // single EXPECT_EQ.
      const auto w = agents::lookup_space(ctx, json::parse(args));
      return w.id;
    } catch (const agents::ToolError& e) {
      return e.text();
    }
  }
};

TEST(AgentToolTable, RowsNamesAndAccessKinds) {
  const auto table = agents::agent_tool_table();
  // The checks below index rows up to 42, so a wrong size has to stop the test here.
  ASSERT_EQ(table.size(), 43u);
  int by_access[4] = {};
  for (const auto& row : table) {
    // The access kind serves as the array index, so its values must stay within 0 to 3. The four
    // counts expected below, 9, 20, 5 and 9, add up to the 43 rows.
    ++by_access[static_cast<int>(row.access)];
    // Comparing addresses also catches a duplicate name: a lookup by that name can return only one
    // of the two rows.
    EXPECT_EQ(agents::find_agent_tool(row.name), &row);
    const Value schema = row.schema();
    // rfind from position 0 is a prefix test. The prefix pins that a schema admits no properties
    // beyond those it declares.
    EXPECT_EQ(json::write(schema).rfind(R"({"additionalProperties":false,"properties":{)", 0), 0u) << row.name;
    // A required name that is not declared could never be supplied, since undeclared properties
    // are refused.
    for (const auto& required : schema["required"]) EXPECT_TRUE(schema["properties"].contains(required)) << row.name;
  }
  EXPECT_EQ((std::vector<int>{by_access[0], by_access[1], by_access[2], by_access[3]}),
            (std::vector<int>{9, 20, 5, 9}));
  // Fixed positions pin the order of the table as well as its content, so a row inserted earlier
  // fails here.
  EXPECT_EQ(table[34].name, "list_members");
  EXPECT_EQ(table[34].access, agents::AgentToolAccess::Read);
  EXPECT_EQ(table[36].access, agents::AgentToolAccess::Admin);  // list_invites
  EXPECT_EQ(table[42].access, agents::AgentToolAccess::Delete);  // delete_space
  // Tool names are matched with their exact case.
  EXPECT_EQ(agents::find_agent_tool("List_Spaces"), nullptr);
  // The whole text is compared, so a reworded description fails here just as a changed type does.
  EXPECT_EQ(json::write(agents::find_agent_tool("search_notes")->schema()),
            R"({"additionalProperties":false,"properties":{"query":{"type":"string"},"space":{"description":"Opcional: só neste espaço (id ou nome). Sem ele, procura em todos.","type":"string"}},"required":["query"],"type":"object"})");
  EXPECT_EQ(json::write(agents::find_agent_tool("set_role")->schema()["properties"]["role"]),
            R"({"description":"ADMIN (Administrador: convida e muda papéis), EDITOR (muda o conteúdo) ou VIEWER (Leitor: só lê).","enum":["ADMIN","EDITOR","VIEWER"],"type":"string"})");
  // Only the two ids are required, so an update can name just the fields it changes.
  EXPECT_EQ(json::write(agents::find_agent_tool("update_event")->schema()["required"]), R"(["space","event_id"])");
  EXPECT_EQ(json::write(agents::find_agent_tool("create_event")->schema()["properties"]["repeat"]["type"]),
            R"(["string","null"])");
}

TEST(AgentToolTable, ArgumentReaders) {
  const Value args = json::parse(R"({"a":"  x  ","b":" ","c":5,"tags":["a",1,"b"]})");
  EXPECT_EQ(agents::required_text_argument(args, "a"), "x");
  // A blank text, a number and an absent name all end in the same "missing" error.
  for (const char* missing : {"b", "c", "d"}) {
    try {
      agents::required_text_argument(args, missing);
      ADD_FAILURE() << missing;
    } catch (const agents::ToolError& e) {
      EXPECT_EQ(e.text(), "Falta o parâmetro \"" + std::string(missing) + "\".");
    }
  }
  EXPECT_EQ(agents::required_text_argument(json::parse(R"({"a":"x"})"), "a"), "x");
  // Arguments that are no object at all must also end in a ToolError, not in some other exception.
  EXPECT_THROW(agents::required_text_argument(json::parse("[1]"), "a"), agents::ToolError);
  // Unlike the required reader, the optional one keeps the surrounding blanks; a value of the
  // wrong type counts as absent.
  EXPECT_EQ(agents::optional_text_argument(args, "a"), "  x  ");
  EXPECT_EQ(agents::optional_text_argument(args, "c"), std::nullopt);
  // Entries that are not text are dropped without an error: ["a",1,"b"] gives a and b.
  EXPECT_EQ(agents::tags_argument(args), (std::vector<std::string>{"a", "b"}));
  // An empty list and null are different answers: [] gives a list with no names, null gives no
  // list at all.
  EXPECT_EQ(agents::tags_argument(json::parse(R"({"tags":[]})")), std::vector<std::string>{});
  EXPECT_EQ(agents::tags_argument(json::parse(R"({"tags":null})")), std::nullopt);
  // A single text is not taken as a list of one name; it is refused.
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
  // Names match without regard to case, accented letters included, and blanks around the argument
  // are trimmed. An id works in place of the name.
  EXPECT_EQ(lookup(all, R"({"space":" espaço épico "})"), mine);
  EXPECT_EQ(lookup(all, R"({"space":"MESA"})"), mesa);
  EXPECT_EQ(lookup(all, R"({"space":")" + other + R"("})"), other);
  EXPECT_EQ(lookup(all, R"({"space":5})"), "Falta o parâmetro \"space\".");
  const auto limited = key(std::vector<std::string>{mine, mesa});
  // The text gives both possible causes, so it does not say whether the space exists. It repeats
  // what the caller typed, be it a name or an id.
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
  // The lookup returns the id with the stored name, so the caller gets "Meu caderno" and not its
  // own spelling.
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


// Every tool that takes the id of a note, event, poll or notebook, given an
// id that names nothing and one of another space's items: the call is
// refused, logged as refused (read tools log nothing), announces no change
// and leaves every row of the database as it was.
class AgentForeignIds : public AgentToolCalls {
 protected:
  void SetUp() override {
    AgentToolCalls::SetUp();
    // Events below are given as bare dates such as 2026-03-10; a fixed zone keeps them from
    // depending on the machine's own.
    agents::set_computer_zone_for_tests(date::locate_zone("America/Sao_Paulo"));
  }
  void TearDown() override {
    // The zone is set for the whole process, so it is put back before the next test runs.
    agents::set_computer_zone_for_tests(nullptr);
    AgentToolCalls::TearDown();
  }

  // Every row of every table but the settings (the activity log lives there).
  std::string rows() {
    return db->with_conn([](sqlite3* c) {
      std::vector<std::string> tables;
      {
        // The names are collected first, in a fixed order, so that two snapshots can be compared
        // as plain text. The inner scope ends this statement before the tables are read.
        db::Statement st(c, "SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'app_settings' ORDER BY name");
        while (st.step()) tables.push_back(st.optional_text(0).value_or(""));
      }
      std::string out;
      for (const auto& t : tables) {
        sqlite3_stmt* st = nullptr;
        // SQLite cannot bind a table name as a parameter, so it goes into the text as a quoted
        // identifier.
        sqlite3_prepare_v2(c, ("SELECT * FROM \"" + t + "\"").c_str(), -1, &st, nullptr);
        out += t + ":\n";
        while (sqlite3_step(st) == SQLITE_ROW) {
          for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const auto* v = sqlite3_column_text(st, i);
            // NULL gets a mark of its own, otherwise a change between NULL and an empty text would
            // not show.
            out += v ? reinterpret_cast<const char*>(v) : "∅";
            out += '|';
          }
          out += '\n';
        }
        sqlite3_finalize(st);
      }
      return out;
    });
  }

  Value mcp_call(std::string_view tool, const Value& arguments) {
    agents::AppAgentHost host(tool_host(), "1.2.3");
    const Value message = {{"id", 1}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", arguments}}}};
    // The message carries an id, so it is a request that must be answered; value() throws if the
    // dispatcher returns nothing.
    return agents::dispatch_jsonrpc_message(message, host, key).value()["result"];
  }
  std::vector<agents::ActivityEntry> activity() {
    return db->with_conn([](sqlite3* c) { return agents::load_agent_activity(c); });
  }
};

TEST_F(AgentForeignIds, EveryIdTakingToolRefusesWhatItsSpaceLacks) {
  const std::string other = new_space("Outro");
  const std::string other_note = ok("create_note", Value{{"space", other}, {"notebook", "Caderno"}, {"title", "Nota de lá"}})["created"]["id"];
  const std::string other_event = ok("create_event", Value{{"space", other}, {"title", "Evento de lá"}, {"start", "2026-03-10"}})["created"]["id"];
  const Value poll = ok("create_poll", Value{{"space", other}, {"title", "Enquete de lá"}, {"options", Value::array({"2026-03-10", "2026-03-11"})}})["created"];
  const std::string other_poll = poll["id"];
  const std::string other_notebook = db->with_conn([&](sqlite3* c) { return db::list_notebooks(c, other).at(0).id; });
  const std::string here_note = ok("create_note", Value{{"space", space()}, {"notebook", notebook()}, {"title", "Nota daqui"}})["created"]["id"];
  const std::string here_notebook = notebook();
  // The space's calendar is made with its first event, not by a refusal.
  ok("create_event", Value{{"space", space()}, {"title", "Evento daqui"}, {"start", "2026-03-10"}});

  // The order matters: the kind is the index into foreign[] below, so both must list note, event,
  // poll and notebook alike.
  enum Kind { Note, Event, Poll, Notebook };
  struct Case {
    const char* tool;
    Kind kind;
    // Builds the arguments around the id under test. The loop adds the space, so no case has to
    // name it.
    std::function<Value(const std::string&)> args;
  };
  // move_note stands here twice, once with a foreign note and once with a foreign notebook. The
  // other id is valid for the space each time, so that the refusal comes from the id under test.
  const std::vector<Case> cases = {
      {"read_note", Note, [](const std::string& id) { return Value{{"note_id", id}}; }},
      {"update_note", Note, [](const std::string& id) { return Value{{"note_id", id}, {"title", "Novo"}}; }},
      {"append_to_note", Note, [](const std::string& id) { return Value{{"note_id", id}, {"markdown", "mais"}}; }},
      {"edit_block", Note, [](const std::string& id) { return Value{{"note_id", id}, {"block_id", "blk_1"}, {"action", "delete"}}; }},
      {"move_note", Note, [&](const std::string& id) { return Value{{"note_id", id}, {"notebook", here_notebook}}; }},
      {"set_favorite", Note, [](const std::string& id) { return Value{{"note_id", id}, {"favorite", true}}; }},
      {"trash_note", Note, [](const std::string& id) { return Value{{"note_id", id}}; }},
      {"restore_note", Note, [](const std::string& id) { return Value{{"note_id", id}}; }},
      {"delete_note_forever", Note, [](const std::string& id) { return Value{{"note_id", id}}; }},
      {"set_note_access", Note, [](const std::string& id) { return Value{{"note_id", id}, {"access", "VISIBLE"}}; }},
      {"update_event", Event, [](const std::string& id) { return Value{{"event_id", id}, {"title", "Novo"}}; }},
      {"cancel_occurrence", Event, [](const std::string& id) { return Value{{"event_id", id}, {"occurrence", "2026-03-10"}}; }},
      {"trash_event", Event, [](const std::string& id) { return Value{{"event_id", id}}; }},
      {"delete_event_forever", Event, [](const std::string& id) { return Value{{"event_id", id}}; }},
      {"vote_poll", Poll, [](const std::string& id) { return Value{{"poll_id", id}, {"option_ids", Value::array()}}; }},
      {"close_poll", Poll, [](const std::string& id) { return Value{{"poll_id", id}}; }},
      {"delete_poll", Poll, [](const std::string& id) { return Value{{"poll_id", id}}; }},
      {"create_note", Notebook, [](const std::string& id) { return Value{{"notebook", id}, {"title", "T"}}; }},
      {"create_notes", Notebook, [](const std::string& id) { return Value{{"notebook", id}, {"titles", Value::array({"T"})}}; }},
      {"move_note", Notebook, [&](const std::string& id) { return Value{{"note_id", here_note}, {"notebook", id}}; }},
      {"rename_notebook", Notebook, [](const std::string& id) { return Value{{"notebook", id}, {"name", "Novo"}}; }},
      {"trash_notebook", Notebook, [](const std::string& id) { return Value{{"notebook", id}}; }},
  };
  const std::string foreign[] = {other_note, other_event, other_poll, other_notebook};
  // Taken once all items exist. No call in the loop may change a row, so the same snapshot serves
  // for every case.
  const std::string before = rows();
  // Throws away the events announced while the items were made; later takes then see only what one
  // call announced.
  events.take();
  for (const auto& c : cases) {
    // The new UUID is well formed but names no row, while the other id names a real row of the
    // wrong space.
    for (const std::string& id : {new_uuid_v4().to_string(), foreign[c.kind]}) {
      const bool foreign_id = id == foreign[c.kind];
      const std::string label = std::string(c.tool) + (foreign_id ? " with another space's id" : " with an unknown id");
      Value args = c.args(id);
      args["space"] = space();
      const std::size_t logged = activity().size();
      const Value result = mcp_call(c.tool, args);
      // A refusal comes back as a normal result with isError set, its text in the first content
      // entry.
      EXPECT_EQ(result["isError"], true) << label << ": " << json::write(result);
      const std::string text = result["content"][0]["text"];
      // An unknown poll and another space's poll get the same words, so the text does not tell
      // that the id exists elsewhere.
      if (c.kind == Poll) {
        EXPECT_EQ(text, "Enquete não encontrada.") << label;
      }
      const auto log = activity();
      const bool read = agents::find_agent_tool(c.tool)->access == agents::AgentToolAccess::Read;
      // Must stop the test on a mismatch, because log[0], the newest entry, is read next.
      ASSERT_EQ(log.size(), logged + (read ? 0 : 1)) << label;
      if (!read) {
        EXPECT_EQ(log[0].tool, c.tool) << label;
        EXPECT_FALSE(log[0].ok) << label;
        EXPECT_EQ(log[0].error, text) << label;
      }
      // A new log entry announces itself with this event. Anything else would mean that the
      // refused call told the page of a change.
      for (const auto& e : events.take()) EXPECT_EQ(e, "agents://activity null") << label;
      const std::string after = rows();
      if (after != before) {
        std::string added;
        std::stringstream a(after);
        for (std::string l; std::getline(a, l);) {
          // Only for the failure message: it collects lines the snapshot lacked. A deleted row
          // leaves this list empty, but the comparison above still fails.
          if (before.find(l) == std::string::npos) added += l + "\n";
        }
        ADD_FAILURE() << label << " changed rows:\n" << added;
      }
    }
  }
  // The other space's items are all still there, unchanged.
  EXPECT_EQ(ok("read_note", Value{{"space", other}, {"note_id", other_note}})["title"], "Nota de lá");
  EXPECT_EQ(ok("list_polls", Value{{"space", other}})["polls"][0]["title"], "Enquete de lá");
  // The same tool and id work once the space is right, which shows that the refusal above came
  // from the space. A second delete then finds nothing.
  EXPECT_EQ(ok("delete_poll", Value{{"space", other}, {"poll_id", other_poll}})["deletedForever"], other_poll);
  EXPECT_EQ(fails("delete_poll", Value{{"space", other}, {"poll_id", other_poll}}), "Enquete não encontrada.");
  EXPECT_EQ(ok("list_events", Value{{"space", other}, {"from", "2026-03-01"}, {"to", "2026-03-31"}})["events"][0]["id"],
            other_event);
}

}  // namespace
}  // namespace norvo::test
