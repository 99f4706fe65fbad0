// The work behind each row of the agent tool table, one function per tool,
// grouped by family in their own files; and the pieces of them that are
// worth pinning on their own (time readers, argument mappings, the member
// search).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <date/date.h>

#include "agents/tool_host.h"
#include "core/json.h"

namespace date {
class time_zone;
}

namespace norvo::agents {

using json::Value;

// Notes: reading.
Value list_spaces_tool(ToolContext& context, const Value& arguments);
Value list_notebooks_tool(ToolContext& context, const Value& arguments);
Value list_notes_tool(ToolContext& context, const Value& arguments);
Value read_note_tool(ToolContext& context, const Value& arguments);
Value search_notes_tool(ToolContext& context, const Value& arguments);
Value list_tags_tool(ToolContext& context, const Value& arguments);
// Notes: writing.
Value create_note_tool(ToolContext& context, const Value& arguments);
Value create_notes_tool(ToolContext& context, const Value& arguments);
Value update_note_tool(ToolContext& context, const Value& arguments);
Value append_to_note_tool(ToolContext& context, const Value& arguments);
Value edit_block_tool(ToolContext& context, const Value& arguments);
Value move_note_tool(ToolContext& context, const Value& arguments);
Value set_favorite_tool(ToolContext& context, const Value& arguments);
// Notebooks and the trash.
Value trash_note_tool(ToolContext& context, const Value& arguments);
Value restore_note_tool(ToolContext& context, const Value& arguments);
Value delete_note_forever_tool(ToolContext& context, const Value& arguments);
Value empty_trash_tool(ToolContext& context, const Value& arguments);
Value create_notebook_tool(ToolContext& context, const Value& arguments);
Value rename_notebook_tool(ToolContext& context, const Value& arguments);
Value trash_notebook_tool(ToolContext& context, const Value& arguments);
// The calendar.
Value list_events_tool(ToolContext& context, const Value& arguments);
Value create_event_tool(ToolContext& context, const Value& arguments);
Value update_event_tool(ToolContext& context, const Value& arguments);
Value cancel_occurrence_tool(ToolContext& context, const Value& arguments);
Value trash_event_tool(ToolContext& context, const Value& arguments);
Value delete_event_forever_tool(ToolContext& context, const Value& arguments);
// Polls.
Value list_polls_tool(ToolContext& context, const Value& arguments);
Value create_poll_tool(ToolContext& context, const Value& arguments);
Value vote_poll_tool(ToolContext& context, const Value& arguments);
Value close_poll_tool(ToolContext& context, const Value& arguments);
Value delete_poll_tool(ToolContext& context, const Value& arguments);
// Spaces and people.
Value set_note_access_tool(ToolContext& context, const Value& arguments);
Value create_space_tool(ToolContext& context, const Value& arguments);
Value rename_space_tool(ToolContext& context, const Value& arguments);
Value list_members_tool(ToolContext& context, const Value& arguments);
Value invite_tool(ToolContext& context, const Value& arguments);
Value list_invites_tool(ToolContext& context, const Value& arguments);
Value cancel_invite_tool(ToolContext& context, const Value& arguments);
Value set_role_tool(ToolContext& context, const Value& arguments);
Value remove_member_tool(ToolContext& context, const Value& arguments);
Value set_space_permissions_tool(ToolContext& context, const Value& arguments);
Value leave_space_tool(ToolContext& context, const Value& arguments);
Value delete_space_tool(ToolContext& context, const Value& arguments);

// Runs between a writing tool's read of a note and its save (tests make a
// change there); empty by default.
void set_note_save_hook(std::function<void()> hook);

// ---- times as agents write them ----------------------------------------
using LocalTime = date::local_time<std::chrono::seconds>;

// "AAAA-MM-DD", trimmed, whole.
std::optional<date::year_month_day> read_agent_day(std::string_view text);
// Trimmed, trailing "Z"s dropped, then "%Y-%m-%dT%H:%M:%S", "%Y-%m-%dT%H:%M"
// or "%Y-%m-%d %H:%M".
std::optional<LocalTime> read_agent_local_time(std::string_view text);
// The offset east of UTC in seconds; ToolError for an unreadable one.
std::chrono::seconds read_utc_offset(std::string_view text);
// The instant of a wall-clock time: by the offset when one is given
// (not blank), else in `zone` (the computer's when null), the earlier of a
// repeated time; ToolError for a skipped one.
std::chrono::sys_seconds local_time_to_instant(LocalTime local, const std::optional<std::string>& utc_offset,
                                               const date::time_zone* zone = nullptr);
// The zone taken for "this computer"; null restores the system's.
void set_computer_zone_for_tests(const date::time_zone* zone);

// ---- spaces and people -------------------------------------------------
struct SpaceMember {
  std::string account_id;
  std::string display_name;
  std::string username;
  std::string role;
  bool owner = false;
  std::string joined_at;
};

std::string parse_role_argument(const Value& arguments);
std::string role_label(std::string_view role);
const SpaceMember& find_space_member(const std::vector<SpaceMember>& members, std::string_view person);

}  // namespace norvo::agents
