// The agents' activity log: one entry per call of a tool that may change
// something (also refused and failed ones), newest first, the 300 newest
// kept as one JSON array in app_settings under "agents_activity".
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/json.h"

namespace norvo::agents {

inline constexpr std::size_t kMaxActivityEntries = 300;
inline constexpr std::size_t kMaxTitleChars = 80;
// An agent's texts reach an entry only clipped: `space` as a title is, the
// refusal text (which may quote the agent's arguments) to this many bytes,
// so neither an entry nor the stored row grows with what an agent sends.
inline constexpr std::size_t kMaxErrorBytes = 300;

struct ActivityEntry {
  std::string at;  // empty: the time of the append
  std::string key_id;
  std::string key_name;
  std::string tool;
  std::string title;
  std::optional<std::string> space;
  std::optional<std::string> detail;
  bool ok = false;
  std::optional<std::string> error;

  json::Ordered to_json() const;
};

// No row, or a row that does not read as a list of entries: the empty log
// (an unreadable row logs one AVISO line). SQLite failures are logged and
// thrown as STORAGE_ERROR.
std::vector<ActivityEntry> load_agent_activity(sqlite3* conn);
// Puts the entry first and keeps the 300 newest.
void append_agent_activity(sqlite3* conn, ActivityEntry entry, const Clock& clock = system_clock());
void clear_agent_activity(sqlite3* conn);

// The item a call is about: the joined `titles`, else the first text of
// title, name, who, person, notebook, note_id, event_id, poll_id,
// invite_id; clipped and resolved.
std::optional<std::string> activity_detail_from_arguments(sqlite3* conn, const json::Value& arguments);
// A text that reads as a UUID naming a note, event or poll becomes that
// item's clipped title; anything else comes back unchanged.
std::string resolve_activity_title(sqlite3* conn, const std::string& text);
// Trimmed; past 80 characters, the first 79 and "…".
std::string clip_activity_title(std::string_view text);
// Past 300 bytes, the longest run of whole characters that leaves room for
// "…", and "…".
std::string clip_activity_error(std::string_view text);

}  // namespace norvo::agents
