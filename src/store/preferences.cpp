/*
 * Moves the calendar preferences between JSON, the struct and the stored setting. JSON from a
 * caller and JSON from the setting go through one shared reader, which only decodes; trimming,
 * validation and removal of duplicates are a separate step that the stored text passes through as
 * well. A failed query is thrown on, while a std::exception from decoding or normalising the
 * stored text ends in a warning and empty preferences.
 */
#include "store/preferences.h"
#include "store/app_settings.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/errors.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/text.h"
#include "core/validators.h"
#include "store/mod.h"
#include "store/store_failures.h"

namespace norvo::db {

namespace {

constexpr std::size_t kMaxHiddenSpaces = 500;

// Blank text counts as absent, so a string that is present after normalisation has at least one
// character.
std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = trim_white_space(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

json::Ordered nullable(const std::optional<std::string>& text) {
  return text ? json::Ordered(*text) : json::Ordered(nullptr);
}

}  // namespace

json::Ordered CalendarPreferencesDto::to_json() const {
  json::Ordered o = json::Ordered::object();
  o["timezoneId"] = nullable(timezone_id);
  // An absent list is written as null and an empty one as [], so the two states stay apart in the
  // JSON.
  if (hidden_space_ids) {
    json::Ordered list = json::Ordered::array();
    for (const std::string& id : *hidden_space_ids) list.push_back(id);
    o["hiddenSpaceIds"] = std::move(list);
  } else {
    o["hiddenSpaceIds"] = nullptr;
  }
  o["personalSpaceId"] = nullable(personal_space_id);
  return o;
}

namespace {

CalendarPreferencesDto read_preferences(json::Node node) {
  CalendarPreferencesDto p;
  json::Fields(node, "struct CalendarPreferencesDto")
      .optional("timezoneId", p.timezone_id)
      .optional("hiddenSpaceIds",
                [&](json::Node v) {
                  p.hidden_space_ids =
                      v.list<std::string>([](json::Node item) { return item.string(); });
                })
      .optional("personalSpaceId", p.personal_space_id)
      .read();
  return p;
}

}  // namespace

CalendarPreferencesDto CalendarPreferencesDto::from_json(const json::Value& value) {
  return read_preferences(value);
}

void validate_timezone_id(std::string_view id) {
  // The size is in bytes, which equals characters for an accepted id because the loop admits ASCII
  // only. "Etc/GMT+3" passes, since a sign is refused only at the front.
  bool ok = !id.empty() && id.size() <= 64 && id.front() != '+' && id.front() != '-';
  for (char c : id) {
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '+' || c == '-' || c == '/' || c == '_');
  }
  if (!ok) throw validation_error(fmt::format("Fuso horário inválido: \"{}\".", id));
}

CalendarPreferencesDto normalize_calendar_preferences(const CalendarPreferencesDto& prefs) {
  CalendarPreferencesDto out;
  out.timezone_id = trimmed_or_absent(prefs.timezone_id);
  if (out.timezone_id) validate_timezone_id(*out.timezone_id);

  std::vector<std::string> kept;
  if (prefs.hidden_space_ids) {
    for (const std::string& id : *prefs.hidden_space_ids) {
      parse_uuid_v4(id);
      if (std::find(kept.begin(), kept.end(), id) == kept.end()) kept.push_back(id);
    }
  }
  // Counted after duplicates are dropped: 501 entries with one id repeated leave 500 and pass.
  if (kept.size() > kMaxHiddenSpaces) throw validation_error("Espaços demais na lista.");
  // Set even when the input had no list, so a normalised result holds an empty list and not an
  // absent one.
  out.hidden_space_ids = std::move(kept);

  out.personal_space_id = trimmed_or_absent(prefs.personal_space_id);
  if (out.personal_space_id) parse_uuid_v4(*out.personal_space_id);
  return out;
}

CalendarPreferencesDto read_calendar_preferences(sqlite3* conn) {
  std::optional<std::string> stored;
  try {
    stored = read_app_setting(conn, settings::kCalendarPreferences);
  } catch (const SqliteError& f) {
    throw log_sqlite_storage_failure(f);
  }
  if (!stored) return {};
  try {
    // Both steps share this try, so one bad field discards all three preferences.
    return normalize_calendar_preferences(json::read_text(*stored, read_preferences));
  } catch (const std::exception&) {
    write_log(LogLevel::Aviso,
              "[Norvo Calendário] Preferência de fuso ilegível; usando o do sistema.");
    return {};
  }
}

}  // namespace norvo::db
