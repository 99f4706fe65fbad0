// Calling agent tools straight through the table, as the MCP layer does,
// with a key that may do everything unless a test says otherwise.
#pragma once

#include <string>
#include <variant>

#include "agent_fixture.h"
#include "agents/tools.h"
#include "notebooks/notebooks.h"
#include "store/workspaces.h"

namespace norvo::test {

// Runs tool handlers straight from the table against a database that SetUp gives a default
// notebook. call() finds the row, runs it with the fixture's key and copies the change list out on
// both paths; ok() and fails() wrap it and turn the unexpected outcome into a test failure. The
// key and the last call's changes are members, so a test can narrow the key before a call and read
// change_kinds() after it.
class AgentToolCalls : public AgentDb {
 protected:
  void SetUp() override {
    AgentDb::SetUp();
    db->with_conn([&](sqlite3* c) { db::create_notebook(c, ids.workspace_id, db::kDefaultNotebookName); });
  }
  agents::StoredKey full_key(std::optional<std::vector<std::string>> spaces = std::nullopt) {
    agents::StoredKey k;
    k.id = "k";
    k.name = "Chave";
    k.spaces = std::move(spaces);
    k.permissions = perms(true, true, true);
    return k;
  }

  // The answer, or the error text.
  std::variant<json::Value, std::string> call(std::string_view tool, const json::Value& args) {
    agents::ToolHost host = tool_host();
    agents::ToolContext ctx{host, key, {}};
    const auto* row = agents::find_agent_tool(tool);
    EXPECT_NE(row, nullptr) << tool;
    try {
      auto answer = row->handler(ctx, args);
      changes = ctx.changes;
      return answer;
    } catch (const agents::ToolError& e) {
      // A handler may have recorded changes before it threw. Without this copy, `changes` would
      // still hold the list of the call before.
      changes = ctx.changes;
      return e.text();
    }
  }
  json::Value ok(std::string_view tool, const json::Value& args) {
    auto r = call(tool, args);
    if (auto* e = std::get_if<std::string>(&r)) {
      ADD_FAILURE() << tool << ": " << *e;
      // ADD_FAILURE does not end the test, so the caller goes on with a null value.
      return nullptr;
    }
    return std::get<json::Value>(r);
  }
  std::string fails(std::string_view tool, const json::Value& args) {
    auto r = call(tool, args);
    if (auto* v = std::get_if<json::Value>(&r)) {
      ADD_FAILURE() << tool << " answered " << json::write(*v);
      return {};
    }
    return std::get<std::string>(r);
  }
  // "kind" or "kind:note" per change of the last call.
  std::vector<std::string> change_kinds() const {
    std::vector<std::string> out;
    for (const auto& c : changes) out.push_back(c.kind + (c.note_id ? ":" + *c.note_id : ""));
    return out;
  }

  std::string space() const { return ids.workspace_id; }
  std::string notebook() {
    // at(0) throws for a space without notebooks; SetUp and new_space each make one first.
    return db->with_conn([&](sqlite3* c) { return db::list_notebooks(c, ids.workspace_id).at(0).id; });
  }
  std::string new_space(const std::string& name) {
    return db->with_conn([&](sqlite3* c) {
      auto w = db::create_workspace(c, name);
      db::create_notebook(c, w.id, "Caderno");
      return w.id;
    });
  }

  // Built with the fixture object, before SetUp runs, so full_key() must not rely on what SetUp
  // prepares.
  agents::StoredKey key = full_key();
  std::vector<agents::ToolChange> changes;
};

}  // namespace norvo::test
