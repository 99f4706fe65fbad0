/*
 * Answers JSON-RPC messages that let an agent holding a key list and call the app's tools. A
 * message is split into id, method and params, goes through the host's request handler, and comes
 * back wrapped as a result or an error; a message without an id gets no reply. A tool call runs
 * its table handler with a context that gathers the changes made, then logs a refusal, records
 * non-read calls as activity, announces the changes and shapes the answer. The permission test
 * that decides whether a call may run also filters the tool list. Key verification stands apart,
 * and each way it can fail gives an empty result.
 */
#include "agents/mcp.h"

#include <algorithm>
#include <map>

#include "agents/activity.h"
#include "core/log.h"
#include "dispatch/dispatcher.h"

namespace norvo::agents {
namespace {

using json::Value;

// The first entry is the fallback in initialize_result, so the preferred version must stay in
// front.
constexpr std::string_view kProtocolVersions[] = {"2025-06-18", "2025-03-26", "2024-11-05"};

// A requested version is echoed only on an exact match: "2024-11-05" comes back as asked, while an
// unknown "2023-01-01", a non-string or missing params gives "2025-06-18".
Value initialize_result(const std::string& version, const Value& params) {
  std::string protocol(kProtocolVersions[0]);
  if (params.is_object()) {
    auto it = params.find("protocolVersion");
    if (it != params.end() && it->is_string()) {
      const auto& asked = it->get_ref<const std::string&>();
      if (std::find(std::begin(kProtocolVersions), std::end(kProtocolVersions), asked) !=
          std::end(kProtocolVersions)) {
        protocol = asked;
      }
    }
  }
  Value r = Value::object();
  r["protocolVersion"] = protocol;
  r["capabilities"] = Value{{"tools", Value{{"listChanged", false}}}};
  r["serverInfo"] = Value{{"name", "norvo"}, {"title", "Norvo"}, {"version", version}};
  r["instructions"] = kInstructions;
  return r;
}

Value tool_list(const StoredKey& key) {
  Value tools = Value::array();
  for (const auto& row : agent_tool_table()) {
    if (!agent_key_allows(row.access, key)) continue;
    Value t = Value::object();
    t["name"] = row.name;
    t["title"] = row.title;
    t["description"] = row.description;
    t["inputSchema"] = row.schema();
    t["annotations"] = Value{{"title", row.title},
                             {"readOnlyHint", row.access == AgentToolAccess::Read},
                             {"destructiveHint", row.access == AgentToolAccess::Delete}};
    tools.push_back(std::move(t));
  }
  return Value{{"tools", std::move(tools)}};
}

// Gives the words that complete the permission refusal in call_tool. Read breaks out to the final
// return, which also covers a value outside the enum.
std::string_view access_word(AgentToolAccess access) {
  switch (access) {
    case AgentToolAccess::Write: return "mudar o conteúdo";
    case AgentToolAccess::Delete: return "apagar de vez";
    case AgentToolAccess::Admin: return "administrar espaços";
    case AgentToolAccess::Read: break;
  }
  return "ler";
}

// The ids in first-seen order, without repeats.
void add_once(Value& list, const std::string& item) {
  // get_ref throws on a non-string element, so the list must hold strings only. The scan is
  // linear, which suits the short lists of one call.
  for (const auto& v : list) {
    if (v.get_ref<const std::string&>() == item) return;
  }
  list.push_back(item);
}

}  // namespace

void announce_tool_changes(const ToolHost& host, const std::vector<ToolChange>& changes) {
  std::map<std::string, std::vector<const ToolChange*>> by_space;  // ascending space id
  bool spaces_changed = false;
  for (const auto& c : changes) {
    by_space[c.space_id].push_back(&c);
    spaces_changed = spaces_changed || c.kind == "WORKSPACE";
  }
  for (const auto& [space, list] : by_space) {
    json::Ordered applied;
    Value notes = Value::array(), kinds = Value::array();
    for (const ToolChange* c : list) {
      if (c->note_id) add_once(notes, *c->note_id);
      add_once(kinds, c->kind);
    }
    applied["workspaceId"] = space;
    applied["notes"] = notes;
    applied["kinds"] = kinds;
    host.emit("sync://applied", json::write(applied));
  }
  if (spaces_changed) host.emit("agents://spaces", "null");
  host.wake_sync();
}

// The variant's alternative decides success: a bare std::string is a failure text, while a Value
// is a success even when it holds a JSON string. That string is sent as it is, without JSON
// quotes.
Value mcp_tool_result(const std::variant<Value, std::string>& outcome) {
  Value r = Value::object();
  if (const auto* text = std::get_if<std::string>(&outcome)) {
    r["content"] = Value::array({Value{{"type", "text"}, {"text", *text}}});
    r["isError"] = true;
    return r;
  }
  const Value& value = std::get<Value>(outcome);
  const std::string text = value.is_string() ? value.get<std::string>() : json::write_pretty(value);
  r["content"] = Value::array({Value{{"type", "text"}, {"text", text}}});
  r["isError"] = false;
  // Only an object is repeated in structured form; an array or scalar result travels as text
  // alone.
  if (value.is_object()) r["structuredContent"] = value;
  return r;
}

namespace {

// A missing name or unknown tool is a JSON-RPC error and leaves no activity entry. Once the tool
// is found, a refusal or handler failure becomes a normal result with isError set, so the agent
// can read the reason.
McpOutcome call_tool(const ToolHost& host, const StoredKey& key, const Value& params, const AbandonCheck& abandoned) {
  if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) {
    return JsonRpcError{-32602, "Falta o nome da ferramenta."};
  }
  const std::string name = params["name"].get<std::string>();
  Value arguments = params.contains("arguments") ? params["arguments"] : Value();

  // Read before the handler runs, because a delete may remove the rows that the arguments point
  // to. A failure here only leaves the detail empty; the call goes on.
  std::optional<std::string> detail;
  try {
    if (host.db()) {
      detail = host.db()->with_conn([&](sqlite3* conn) { return activity_detail_from_arguments(conn, arguments); });
    }
  } catch (const std::exception&) {
    detail.reset();
  }

  const AgentTool* row = find_agent_tool(name);
  if (row == nullptr) return JsonRpcError{-32602, "Ferramenta desconhecida: " + name};

  ToolContext context{host, key, {}, abandoned};
  std::variant<Value, std::string> outcome;
  if (!agent_key_allows(row->access, key)) {
    outcome = "Esta chave não tem permissão para " + std::string(access_word(row->access)) +
              ". A pessoa pode mudar isso em Configurações → Agentes.";
  } else {
    // Absent and explicit null arguments both reach the handler as an empty object.
    const Value given = arguments.is_null() ? Value(Value::object()) : arguments;
    try {
      if (row->handler == nullptr) throw ToolError(unavailable_command_text(row->name));
      outcome = row->handler(context, given);
    } catch (const ToolError& e) {
      outcome = e.text();
    } catch (const std::exception& e) {
      outcome = log_app_storage_failure(e.what()).message;
    }
  }

  if (const auto* text = std::get_if<std::string>(&outcome)) {
    write_log(LogLevel::Info, "[Norvo Agentes] " + name + " (" + key.name + ") recusado: " + *text);
  }

  // Refused and failed calls are recorded too, with ok false and the error text; reads leave no
  // entry.
  if (row->access != AgentToolAccess::Read) {
    ActivityEntry entry;
    entry.key_id = key.id;
    entry.key_name = key.name;
    entry.tool = name;
    entry.title = std::string(row->title);
    if (arguments.is_object() && arguments.contains("space") && arguments["space"].is_string()) {
      entry.space = arguments["space"].get<std::string>();
    }
    entry.detail = detail;
    entry.ok = std::holds_alternative<Value>(outcome);
    if (!entry.ok) entry.error = std::get<std::string>(outcome);
    try {
      // Thrown to reach the DbError catch below, so a closed database is logged like other storage
      // failures and the tool's answer is kept.
      if (!host.db()) throw DbError(DbError::ConnectionClosed{});
      host.db()->with_conn([&](sqlite3* conn) { append_agent_activity(conn, std::move(entry), host.clock()); });
    } catch (const CommandError&) {
      // Logged where it failed; the call's answer stands.
    } catch (const DbError& e) {
      log_storage_failure(e);
    } catch (const std::exception& e) {
      log_app_storage_failure(e.what());
    }
    host.emit("agents://activity", "null");
  }

  // Runs whatever the outcome, so changes a handler noted before it failed are still announced.
  if (!context.changes.empty()) announce_tool_changes(host, context.changes);
  return mcp_tool_result(outcome);
}

}  // namespace

JsonRpcError invalid_jsonrpc_request() { return {-32600, "Pedido JSON-RPC inválido."}; }

Value jsonrpc_error_response(const Value& id, const JsonRpcError& error) {
  Value r = Value::object();
  r["error"] = Value{{"code", error.code}, {"message", error.message}};
  r["id"] = id;
  r["jsonrpc"] = "2.0";
  return r;
}

bool agent_key_allows(AgentToolAccess access, const StoredKey& key) {
  switch (access) {
    case AgentToolAccess::Read: return true;
    case AgentToolAccess::Write: return key.permissions.write;
    case AgentToolAccess::Delete: return key.permissions.del;
    case AgentToolAccess::Admin: return key.permissions.admin;
  }
  return false;
}

// Returns nullopt when nothing is to be sent back. The presence of "id" is what counts: an
// explicit null id still gets a reply, carrying null.
std::optional<Value> dispatch_jsonrpc_message(const Value& message, AgentHost& host, const StoredKey& key,
                                              const AbandonCheck& abandoned) {
  if (!message.is_object()) return jsonrpc_error_response(nullptr, invalid_jsonrpc_request());
  auto id_it = message.find("id");
  const bool has_id = id_it != message.end();
  const Value id = has_id ? *id_it : Value();
  auto method_it = message.find("method");
  const bool has_method = method_it != message.end() && method_it->is_string();
  const Value params = message.contains("params") ? message["params"] : Value();
  if (!has_method) {
    if (!has_id) return std::nullopt;
    return jsonrpc_error_response(id, invalid_jsonrpc_request());
  }
  const std::string method = method_it->get<std::string>();
  if (!has_id) {
    // Position 0 anchors the search, making it a prefix test. Other methods sent without an id
    // still run and only their outcome is dropped, so a "tools/call" without an id can change
    // notes.
    if (method.rfind("notifications/", 0) != 0) host.handle_mcp_request(key, method, params, abandoned);
    return std::nullopt;
  }
  McpOutcome outcome = host.handle_mcp_request(key, method, params, abandoned);
  if (const auto* error = std::get_if<JsonRpcError>(&outcome)) return jsonrpc_error_response(id, *error);
  Value r = Value::object();
  r["id"] = id;
  r["jsonrpc"] = "2.0";
  r["result"] = std::move(std::get<Value>(outcome));
  return r;
}

McpOutcome handle_mcp_method(const ToolHost& host, const std::string& version, const StoredKey& key,
                             std::string_view method, const Value& params, const AbandonCheck& abandoned) {
  if (method == "initialize") return initialize_result(version, params);
  if (method == "ping") return Value::object();
  if (method == "tools/list") return tool_list(key);
  // Resources and prompts get empty lists rather than an unknown-method error, although initialize
  // announces only tools.
  if (method == "resources/list") return Value{{"resources", Value::array()}};
  if (method == "resources/templates/list") return Value{{"resourceTemplates", Value::array()}};
  if (method == "prompts/list") return Value{{"prompts", Value::array()}};
  if (method == "tools/call") return call_tool(host, key, params, abandoned);
  return JsonRpcError{-32601, "Método desconhecido: " + std::string(method)};
}

// A text shorter than the prefix simply fails the comparison, since substr from 0 does not throw.
// A closed database or an exception during the lookup also yields nullopt, so a storage failure
// never admits a key.
std::optional<StoredKey> AppAgentHost::verify_agent_key(std::string_view key_text) {
  // Checked before the lock is taken: a key of the wrong form reads nothing.
  if (key_text.substr(0, kKeyPrefix.size()) != kKeyPrefix || key_text.size() > kMaxKeyTextBytes) return std::nullopt;
  if (!host_.db()) return std::nullopt;
  try {
    return host_.db()->with_conn(
        [&](sqlite3* conn) { return verify_agent_key_on(conn, key_text, host_.clock()); });
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace norvo::agents
