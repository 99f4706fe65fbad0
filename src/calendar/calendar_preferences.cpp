/*
 * Completes the given record with the stored values of the fields left out, cleans it and writes
 * it as one JSON text. The setting is replaced whole, so the merge has to come before the write.
 */
#include "calendar/calendar_preferences.h"

#include "core/json.h"
#include "core/time.h"
#include "store/block_sql.h"
#include "store/rows.h"
#include "store/app_settings.h"

namespace norvo::calendar {

db::CalendarPreferencesDto set_calendar_preferences(sqlite3* conn, const db::CalendarPreferencesDto& given,
                                                    const Clock& clock) {
  db::CalendarPreferencesDto merged = given;
  if (!merged.hidden_space_ids || !merged.personal_space_id) {
    const db::CalendarPreferencesDto stored = db::read_calendar_preferences(conn);
    if (!merged.hidden_space_ids) merged.hidden_space_ids = stored.hidden_space_ids;
    if (!merged.personal_space_id) merged.personal_space_id = stored.personal_space_id;
  }
  db::CalendarPreferencesDto clean = db::normalize_calendar_preferences(merged);
  // When neither the caller nor the store has a list of hidden spaces, an empty one is saved and
  // answered.
  if (!clean.hidden_space_ids) clean.hidden_space_ids.emplace();
  const std::string text = json::write(clean.to_json());
  db::with_storage_errors([&] {
    db::write_app_setting(conn, db::settings::kCalendarPreferences, text, now_text(clock));
  });
  return clean;
}

}  // namespace norvo::calendar
