/*
 * Keeps the agents' log as one JSON text in a settings row and words the details its entries show.
 * An append fills a missing time, clips the entry, loads the whole list, puts the entry in front,
 * cuts the tail and writes everything back. Loading and writing are separate steps on the caller's
 * connection, with no transaction opened here. The detail helpers pick a text from a call's
 * arguments, clip it and, when it is an id, look up the item's title.
 */
#include "agents/activity.h"

#include "core/db_error.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"
#include "core/time.h"
#include "store/rows.h"
#include "store/app_settings.h"

namespace norvo::agents {
namespace {

// An absent text becomes JSON null, so the member is still written and the entry keeps its shape.
json::Ordered optional_text(const std::optional<std::string>& s) {
  if (!s) return nullptr;
  return *s;
}

// What an agent could make long, clipped; entries stored before the clips
// existed are clipped as they are read, and so shrink at the next append.
void bound_entry(ActivityEntry& e) {
  // Clipping twice changes nothing: a clipped title has 79 characters plus the ellipsis, which is
  // 80 and passes. That is why both the append and the read may call this.
  if (e.space) e.space = clip_activity_title(*e.space);
  if (e.detail) e.detail = clip_activity_title(*e.detail);
  if (e.error) e.error = clip_activity_error(*e.error);
}

ActivityEntry read_entry(json::Node n) {
  ActivityEntry e;
  // One entry that fails here fails the whole list, and load_agent_activity then answers an empty
  // log.
  json::Fields(n, "struct ActivityEntry")
      .required("at", e.at)
      .required("keyId", e.key_id)
      .required("keyName", e.key_name)
      .required("tool", e.tool)
      .required("title", e.title)
      .optional("space", e.space)
      .optional("detail", e.detail)
      .required("ok", e.ok)
      .optional("error", e.error)
      .read();
  bound_entry(e);
  return e;
}

std::vector<ActivityEntry> read_log(json::Node n) { return n.list<ActivityEntry>(read_entry); }

// The members whose text names the item a call is about, in the order they
// are tried.
constexpr std::string_view kDetailMembers[] = {"title",    "name",     "who",     "person",   "notebook",
                                               "note_id",  "event_id", "poll_id", "invite_id"};
// Constants: spliced into the statement below.
constexpr const char* kTitledTables[] = {"notes", "events", "polls"};

}  // namespace

json::Ordered ActivityEntry::to_json() const {
  json::Ordered o;
  o["at"] = at;
  o["keyId"] = key_id;
  o["keyName"] = key_name;
  o["tool"] = tool;
  o["title"] = title;
  o["space"] = optional_text(space);
  o["detail"] = optional_text(detail);
  o["ok"] = ok;
  o["error"] = optional_text(error);
  return o;
}

std::vector<ActivityEntry> load_agent_activity(sqlite3* conn) {
  std::optional<std::string> stored;
  try {
    stored = db::read_app_setting(conn, db::settings::kAgentsActivity);
  } catch (const SqliteError& e) {
    throw log_sqlite_storage_failure(e);
  }
  if (!stored) return {};
  // After an unreadable row the next append starts from the empty list and replaces that row.
  try {
    return json::read_text(*stored, read_log);
  } catch (const std::exception&) {
    write_log(LogLevel::Aviso, "[Norvo Agentes] Configuração \"agents_activity\" ilegível; usando o padrão.");
    return {};
  }
}

void append_agent_activity(sqlite3* conn, ActivityEntry entry, const Clock& clock) {
  if (entry.at.empty()) entry.at = now_text(clock);
  bound_entry(entry);
  // A storage failure throws here, before anything is written, so the stored row stays as it was.
  std::vector<ActivityEntry> log = load_agent_activity(conn);
  log.insert(log.begin(), std::move(entry));
  if (log.size() > kMaxActivityEntries) log.resize(kMaxActivityEntries);
  std::string text;
  try {
    json::Ordered list = json::Ordered::array();
    for (const auto& e : log) list.push_back(e.to_json());
    text = json::write(list);
  } catch (const std::exception& e) {
    throw log_json_storage_failure(e);
  }
  try {
    db::write_app_setting(conn, db::settings::kAgentsActivity, text, now_text(clock));
  } catch (const SqliteError& e) {
    throw log_sqlite_storage_failure(e);
  }
}

void clear_agent_activity(sqlite3* conn) {
  try {
    db::forget_app_setting(conn, db::settings::kAgentsActivity);
  } catch (const SqliteError& e) {
    throw log_sqlite_storage_failure(e);
  }
}

std::string clip_activity_title(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  // Counted in Unicode scalars, not bytes, so an accented letter that takes two bytes counts once.
  if (scalar_count(t) <= kMaxTitleChars) return std::string(t);
  return std::string(first_scalars(t, kMaxTitleChars - 1)) + "…";
}

std::string clip_activity_error(std::string_view text) {
  if (text.size() <= kMaxErrorBytes) return std::string(text);
  constexpr std::string_view kEllipsis = "…";
  std::size_t cut = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    next_scalar(text, pos);
    // The ellipsis takes 3 bytes in UTF-8, so the kept text ends at byte 297 at the latest. A
    // two-byte character starting at 296 would end at 298: the loop stops and cut stays at 296.
    if (pos > kMaxErrorBytes - kEllipsis.size()) break;
    cut = pos;
  }
  return std::string(text.substr(0, cut)) + std::string(kEllipsis);
}

std::string resolve_activity_title(sqlite3* conn, const std::string& text) {
  // Ordinary text returns before any query is made.
  if (!parse_uuid_text(text)) return text;
  for (const char* table : kTitledTables) {
    try {
      db::Statement st(conn, std::string("SELECT title FROM ") + table + " WHERE id = ?1");
      st.bind(1, text);
      if (!st.step()) continue;
      // A row whose title is NULL also leaves the search to the next table.
      if (auto title = st.optional_text(0)) return clip_activity_title(*title);
    } catch (const SqliteError&) {
      // A table that cannot answer just leaves the next one to try.
    }
  }
  return text;
}

std::optional<std::string> activity_detail_from_arguments(sqlite3* conn, const json::Value& arguments) {
  if (!arguments.is_object()) return std::nullopt;
  auto found = arguments.find("titles");
  if (found != arguments.end() && found->is_array()) {
    std::string joined;
    bool any = false;
    for (const auto& item : *found) {
      if (!item.is_string()) continue;
      if (any) joined += ", ";
      joined += item.get_ref<const std::string&>();
      any = true;
    }
    // An array without any text falls through to the single members. Clipping before resolving
    // cannot damage an id, since a UUID's 36 characters are under the limit.
    if (any) return resolve_activity_title(conn, clip_activity_title(joined));
  }
  for (std::string_view member : kDetailMembers) {
    auto it = arguments.find(std::string(member));
    if (it != arguments.end() && it->is_string()) {
      return resolve_activity_title(conn, clip_activity_title(it->get_ref<const std::string&>()));
    }
  }
  return std::nullopt;
}

}  // namespace norvo::agents
