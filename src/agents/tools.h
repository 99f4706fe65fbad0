// The agent tool table, the one list of what an agent can do, in the order
// tools/list answers it; and what every tool family shares: the schema
// pieces, the argument readers, the space and notebook lookups, reading a
// note document and recording a change.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agents/tool_host.h"
#include "core/json.h"
#include "store/workspaces.h"

namespace norvo::agents {

enum class AgentToolAccess : std::uint8_t { Read = 0, Write = 1, Delete = 2, Admin = 3 };

// A tool's work: its answer, or a ToolError with the text for the agent.
using ToolHandler = json::Value (*)(ToolContext& context, const json::Value& arguments);

struct AgentTool {
  std::string_view name;
  std::string_view title;
  std::string_view description;
  json::Value (*schema)();
  ToolHandler handler;  // null: not built in this version
  AgentToolAccess access;
};

std::span<const AgentTool> agent_tool_table();
// Exact name, first in table order.
const AgentTool* find_agent_tool(std::string_view name);

// {type "object", properties, required (in the given order), additionalProperties false}.
json::Value agent_tool_schema_object(json::Value properties, std::initializer_list<std::string_view> required);
// The `space` property most tools take.
json::Value space_property_schema();

// The member as a JSON string, trimmed; missing, not a string or blank:
// ToolError "Falta o parâmetro \"name\".".
std::string required_text_argument(const json::Value& arguments, std::string_view name);
// The member as sent when it is a JSON string.
std::optional<std::string> optional_text_argument(const json::Value& arguments, std::string_view name);
// `tags`: absent or null nothing; an array its strings as sent; else a ToolError.
std::optional<std::vector<std::string>> tags_argument(const json::Value& arguments);

// The current user's spaces the calling key reaches, in listing order.
std::vector<db::WorkspaceDto> accessible_spaces(ToolContext& context);
// The `space` argument among them: by id, then by lower-cased name.
db::WorkspaceDto lookup_space(ToolContext& context, const json::Value& arguments);
// A notebook of the space by id, then by lower-cased name: (id, name).
std::pair<std::string, std::string> lookup_notebook(ToolContext& context, std::string_view space_id,
                                                    std::string_view text);
// The note as db_get_note answers it.
json::Value fetch_note_document(ToolContext& context, std::string_view space_id, std::string_view note_id);
void record_tool_change(ToolContext& context, std::string_view space_id, std::string_view kind,
                        std::optional<std::string> note_id = std::nullopt);

}  // namespace norvo::agents
